// The record through which the grower hands a tree level to either split
// search: LevelSplitFinder (tree/level_split_finder.h) for single-output
// trees, MultiOutputSplitFinder (tree/multi_split_finder.h) for K outputs.
#pragma once

#include <cstddef>

#include "tree/grow.h"
#include "tree/split.h"

// Everything a level's search reads and writes, owned by the grower and valid
// for one dispatch: the candidate nodes (their rows' bins bin_stride apart),
// the work items (item a searches node item_node[a] on feature
// item_feature[a]), one result and 4K child sums per item. Items come in groups of one node's features,
// group g holding items group_first[g] ... group_first[g + 1] - 1: one pass
// over the node's rows builds the histograms of a whole group, each bin
// still summed in row order.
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
};
