// The grower's working data: the per-level row lists with their gathered
// gradients, the order-preserving partition, the work items of a level and
// the workspace that a fit keeps for all its trees.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "common/parallel.h"
#include "common/views.h"
#include "tree/grow.h"
#include "tree/histogram.h"
#include "tree/random.h"
#include "tree/split.h"

// A node is searched when it holds at least 2 * min_node_size rows (or
// subjects) and min_hess is not greater than its hessian sum (a NaN sum
// passes). The product is formed in 64 bits: min_node_size may sit at the
// integer limits.
inline bool is_candidate(std::size_t n_rows, int min_node_size, double min_hess,
                         double hess_sum) {
  if (min_hess > hess_sum) return false;
  return static_cast<long long>(n_rows) >= 2LL * static_cast<long long>(min_node_size);
}

// The number of distinct subjects among the n rows listed at `rows`: each
// subject met is marked with this count's stamp, so that the marks need no
// clearing between counts (only when the stamp wraps around).
inline std::size_t count_subjects(const std::uint32_t* rows, std::size_t n, const int* subject,
                                  std::vector<std::uint32_t>& mark, std::uint32_t& stamp) {
  if (++stamp == 0) {
    std::fill(mark.begin(), mark.end(), 0u);
    stamp = 1;
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t& m = mark[static_cast<std::size_t>(subject[rows[i]])];
    count += m != stamp;
    m = stamp;
  }
  return count;
}

// The work items of one level: one (candidate, feature) pair per item, the
// candidates in frontier order and each candidate's features ascending.
struct WorkItems {
  std::vector<int> item_node;
  std::vector<int> item_feature;
  std::vector<std::size_t> first;  // items of candidate c: first[c] ... first[c + 1] - 1
  std::vector<int> features;       // scratch for one candidate's feature list

  void clear() {
    item_node.clear();
    item_feature.clear();
    first.assign(1, 0);
  }
  std::size_t size() const { return item_node.size(); }
  int n_candidates() const { return static_cast<int>(first.size()) - 1; }

  // Draws the next candidate's feature list from the fit's engine (p draws
  // when colsample < 1, none otherwise) and appends its items.
  void add_candidate(int p, double colsample, std::mt19937& rng) {
    const int c = n_candidates();
    draw_features(p, colsample, rng, features);
    for (const int f : features) {
      item_node.push_back(c);
      item_feature.push_back(f);
    }
    first.push_back(item_node.size());
  }
};

// The sampled rows of one level grouped by node: a node owns the positions
// [begin, end) of `rows`, its row numbers in ascending order (the sample's
// order). Bins and gradients stay where they are and are read by row number.
// Children take the parent's positions in the next level's LevelRows, left
// child first.
struct LevelRows {
  std::vector<std::uint32_t> rows;

  void resize(std::size_t n) {
    if (rows.size() < n) rows.resize(n);
  }
};

// A range of positions of a LevelRows.
struct RowRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// A node that may still be split: its index in the tree, its positions in the
// level's rows and the offset of its 2K sums (G[K], then H[K]) in the level's
// sum array.
struct FrontierNode {
  int index = 0;
  RowRange range;
  std::size_t sums = 0;
  // Subtract mode: the parent's entry in the previous level's histogram
  // directory, or npos when the parent's histograms were not kept.
  std::size_t parent_dir = static_cast<std::size_t>(-1);
};

// One accepted split of a level, for the partition step: the split, the
// node's positions and the index its left child gets (the right child's is one
// more). n_left is filled in by the partition.
struct PartitionTask {
  int feature = 0;
  int threshold = 0;
  bool missing_left = true;
  RowRange range;
  int left_index = 0;
  std::size_t item = 0;          // the accepted search result
  std::size_t frontier_pos = 0;  // the node's place in the frontier
  std::size_t n_left = 0;
};

// A consecutive piece of one task's rows, counted and moved on its own.
struct PartitionPiece {
  std::size_t task = 0;
  RowRange range;
  std::size_t n_left = 0;
  std::size_t left_at = 0;
  std::size_t right_at = 0;
};

// Subtract mode: the histograms of one level that are kept, bin-major (see
// SubtractPlan), and the directory of the nodes kept as parents for the next
// level: entry d, feature f at dir[d * p + f] (npos: none).
struct HistogramStore {
  std::vector<double> hist;
  std::vector<std::uint32_t> counts;
  std::vector<std::size_t> dir;
};

// Subtract mode's per-level bookkeeping; `store[cur]` is filled by the level
// being searched, the other holds its parents'.
struct SubtractState {
  HistogramStore store[2];
  int cur = 0;
  std::vector<int> cand_of;            // frontier position -> candidate, or -1
  std::vector<unsigned char> kept;     // candidate's histograms kept for its children
  std::vector<unsigned char> stored;   // candidate's histograms kept within the level
  std::vector<std::size_t> dir_of;     // candidate -> directory entry, or npos
  std::vector<std::size_t> item_slot, item_parent, item_sibling;
  std::vector<std::size_t> derived;
  std::vector<std::size_t> group_items, group_first;
  std::vector<std::size_t> task_group, task_block, task_partial;  // fill tasks
  std::vector<std::size_t> merge_groups, merge_partial, merge_size;
  std::vector<double> partial_hist;  // block partial histograms of a level
  std::vector<std::uint32_t> partial_counts;
  std::vector<std::size_t> node_items;  // scratch: one node's filled items
  std::vector<std::size_t> feature_item;  // scratch: sibling's item of each feature
};

struct GrowWorkspace {
  LevelRows level[2];  // the current level's rows and the next one's
  // The bin matrix by feature (feature f's bins of all rows from
  // f * nrow on), made at the fit's first tree for the partitions: a
  // partition reads one bin of each of its rows, and a column holds them
  // 64 to a cache line where the rows hold one.
  std::vector<std::uint8_t> columns;
  const void* columns_of = nullptr;  // the bin matrix they were made from
  // The partition's record of each position's side (1: left).
  std::vector<std::uint8_t> side;
  std::vector<FrontierNode> frontier, next;
  std::vector<double> sums, next_sums;
  std::vector<std::size_t> candidates;  // frontier positions
  WorkItems items;
  std::vector<NodeView> views;
  std::vector<std::size_t> group_first;  // the search's feature groups
  std::vector<SplitResult> results;
  std::vector<double> child_sums;
  std::vector<PartitionTask> tasks;
  std::vector<PartitionPiece> pieces;
  std::vector<TreeNode> nodes;  // the structure; values live in `values`
  std::vector<double> values;   // output k of node j at j * K + k
  SubtractState sub;
  // count_subjects()'s marks, one per subject, and its last stamp.
  std::vector<std::uint32_t> subject_mark;
  std::uint32_t subject_stamp = 0;
};

// Rows ahead whose split bin count_left() asks the cache for. Below the
// first levels a node's rows are spread over the whole column, one line per
// row, and each row's test is a few instructions: a load must be issued long
// before the test reaches it.
constexpr std::size_t partition_prefetch_rows = 128;

// The partition of a node's rows by its split (threshold, missing_left) of
// the split feature's bins, row r's at split_bins[r * stride], keeping the
// order of the rows on each side: count_left() counts the rows
// of positions [r.begin, r.end) of `from` that go left, records each
// position's side in side[position], and with row_leaf not null sets
// row_leaf[row] to left_index for left rows and left_index + 1 for right
// rows; move_rows() then writes the row numbers to *to, left rows from
// position left_at on and right rows from right_at on. A node's rows may be
// cut into consecutive pieces, each counted and moved on its own, with the
// pieces' cursors following each other.
template <class Bin>
std::size_t count_left(const Bin* split_bins, std::size_t stride, int threshold,
                       bool missing_left, const LevelRows& from, RowRange r,
                       std::uint8_t* side, int* row_leaf, int left_index) {
  const std::uint32_t* src = from.rows.data();
  std::size_t n_left = 0;
  for (std::size_t i = r.begin; i < r.end; ++i) {
    if (i + partition_prefetch_rows < r.end) {
      __builtin_prefetch(split_bins + src[i + partition_prefetch_rows] * stride);
    }
    const std::size_t row = src[i];
    const std::size_t left = goes_left(split_bins[row * stride], threshold, missing_left) ? 1 : 0;
    side[i] = static_cast<std::uint8_t>(left);
    n_left += left;
    if (row_leaf != nullptr) row_leaf[row] = left_index + 1 - static_cast<int>(left);
  }
  return n_left;
}

inline void move_rows(const LevelRows& from, RowRange r, const std::uint8_t* side, LevelRows& to,
                      std::size_t left_at, std::size_t right_at) {
  const std::uint32_t* src = from.rows.data();
  std::uint32_t* dst = to.rows.data();
  std::size_t lo = left_at;
  std::size_t hi = right_at;
  for (std::size_t i = r.begin; i < r.end; ++i) {
    // The side is a conditional move, not a branch.
    const std::size_t left = side[i];
    dst[left != 0 ? lo : hi] = src[i];
    lo += left;
    hi += 1 - left;
  }
}

// Sets row_leaf[row] = leaf for every row of the node's positions.
inline void set_row_leaf(const LevelRows& level, RowRange r, int leaf, int* row_leaf) {
  if (row_leaf == nullptr) return;
  for (std::size_t i = r.begin; i < r.end; ++i) row_leaf[level.rows[i]] = leaf;
}
