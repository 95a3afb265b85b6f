// The record through which the grower hands a tree level to either split
// search: LevelSplitFinder (tree/level_split_finder.h) for single-output
// trees, MultiOutputSplitFinder (tree/multi_split_finder.h) for K outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/grow.h"
#include "tree/split.h"

// Everything a level's search reads and writes, owned by the grower and valid
// for one dispatch: the candidate nodes (their rows' bins bin_stride apart),
// the work items (item a searches node item_node[a] on feature
// item_feature[a]), one result and 4K child sums per item. Items come in groups of one node's features,
// group g holding items group_first[g] ... group_first[g + 1] - 1: one pass
// over the node's rows builds the histograms of a whole group, each bin
// still summed in row order.
// How a level's histograms are had in "subtract" mode (tree/subtract.h): the
// items are worked in three dispatches. Groups of items are filled from the
// nodes' rows (group g: items group_items[group_first[g]] ...
// group_items[group_first[g + 1] - 1], all of one node). Phase 0 works the
// fill tasks: task k fills group task_group[k], from all of its node's rows
// when task_partial[k] is npos, else from block task_block[k] of its rows
// (node_block_rows()) into the partial histograms at task_partial[k] of
// `partial_hist` (and `partial_counts` at task_partial[k] / width), laid out
// one feature after the other. Phase 1 adds up, for each group of
// `merge_groups`, its blocks' partial histograms in block order (block b at
// merge_partial[m] + b * merge_size[m]). Phase 2 forms each item of
// `derived` as its parent's histogram minus its sibling's. An item's
// histogram of feature f takes max_bin + 1 bins from bin `item_slot[a]` of
// the level store on (npos: a thread's scratch, not kept); a bin holds `width`
// doubles in `hist` and one row count in `counts`. A derived item reads bin
// item_parent[a] on of the parent level's store and bin item_sibling[a] on of
// this level's. Items from n_scan on only serve a sibling and are not searched.
// With `hessian_counts` (one output, and every row's hessian exactly 1) a
// bin's hessian sum is its row count, exactly in any order of summation, and
// `counts` is neither filled nor read.
struct SubtractPlan {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  int phase = 0;
  const std::size_t* group_items = nullptr;
  const std::size_t* group_first = nullptr;
  const std::size_t* task_group = nullptr;
  const std::size_t* task_block = nullptr;
  const std::size_t* task_partial = nullptr;
  const std::size_t* merge_groups = nullptr;
  const std::size_t* merge_partial = nullptr;
  const std::size_t* merge_size = nullptr;
  double* partial_hist = nullptr;
  std::uint32_t* partial_counts = nullptr;
  const std::size_t* derived = nullptr;
  const std::size_t* item_slot = nullptr;
  const std::size_t* item_parent = nullptr;
  const std::size_t* item_sibling = nullptr;
  std::size_t n_scan = 0;
  double* hist = nullptr;
  std::uint32_t* counts = nullptr;
  const double* parent_hist = nullptr;
  const std::uint32_t* parent_counts = nullptr;
  bool hessian_counts = false;
};

template <class Bin>
struct LevelSearch {
  std::size_t bin_stride = 0;  // bins between consecutive rows of a node's bins
  const int* max_bin_by_feature = nullptr;
  const GrowParams* params = nullptr;
  std::size_t n_outputs = 1;
  const NodeView* nodes = nullptr;
  const int* item_node = nullptr;
  const int* item_feature = nullptr;
  const std::size_t* group_first = nullptr;
  SplitResult* results = nullptr;
  double* child_sums = nullptr;
  const SubtractPlan* subtract = nullptr;  // null: every histogram from the node's rows
};
