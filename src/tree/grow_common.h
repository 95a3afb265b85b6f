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
#include "tree/random.h"
#include "tree/split.h"

// A node is searched when it holds at least 2 * min_node_size rows and
// min_hess is not greater than its hessian sum (a NaN sum passes). The product
// is formed in 64 bits: min_node_size may sit at the integer limits.
inline bool is_candidate(std::size_t n_rows, int min_node_size, double min_hess,
                         double hess_sum) {
  if (min_hess > hess_sum) return false;
  return static_cast<long long>(n_rows) >= 2LL * static_cast<long long>(min_node_size);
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
// [begin, end) of `rows` and the matching `width` doubles per row of
// `payload` (the row's gradients then its hessians, gathered once so that the
// split search streams memory). Children take the parent's positions in the
// next level's LevelRows, left child first.
struct LevelRows {
  std::vector<std::uint32_t> rows;
  std::vector<double> payload;

  void resize(std::size_t n, std::size_t width) {
    if (rows.size() < n) rows.resize(n);
    if (payload.size() < n * width) payload.resize(n * width);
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

struct GrowWorkspace {
  LevelRows level[2];  // the current level's rows and the next one's
  std::vector<FrontierNode> frontier, next;
  std::vector<double> sums, next_sums;
  std::vector<std::size_t> candidates;  // frontier positions
  WorkItems items;
  std::vector<NodeView> views;
  std::vector<SplitResult> results;
  std::vector<double> child_sums;
  std::vector<PartitionTask> tasks;
  std::vector<TreeNode> nodes;  // the structure; values live in `values`
  std::vector<double> values;   // output k of node j at j * K + k
};

// Partitions the node's positions [r.begin, r.end) of `from` by the split
// (column, threshold, missing_left), keeping the order of the rows on each
// side. With `to` not null the rows and their payload are written to the same
// positions of *to, left rows first; with row_leaf not null, row_leaf[row] is
// set to left_index for left rows and left_index + 1 for right rows. Returns
// the number of left rows. Reads each row's bin once.
template <class Bin>
std::size_t partition_rows(const Bin* column, int threshold, bool missing_left,
                           const LevelRows& from, RowRange r, std::size_t width,
                           LevelRows* to, int* row_leaf, int left_index) {
  const std::uint32_t* src = from.rows.data();
  if (to == nullptr) {
    std::size_t n_left = 0;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const std::uint32_t row = src[i];
      const std::size_t left = goes_left(column[row], threshold, missing_left) ? 1 : 0;
      n_left += left;
      if (row_leaf != nullptr) row_leaf[row] = left_index + 1 - static_cast<int>(left);
    }
    return n_left;
  }
  // Left rows are written forward from r.begin, right rows backward from
  // r.end; the right block is then reversed back into row order. Each row is
  // written at both cursors and only one cursor moves: no branch to mispredict
  // (lo <= hi - 1 holds while rows remain, so the extra write lands on a slot
  // that a later row overwrites).
  std::uint32_t* dst = to->rows.data();
  const double* psrc = from.payload.data();
  double* pdst = to->payload.data();
  std::size_t lo = r.begin;
  std::size_t hi = r.end;
  for (std::size_t i = r.begin; i < r.end; ++i) {
    const std::uint32_t row = src[i];
    const std::size_t left = goes_left(column[row], threshold, missing_left) ? 1 : 0;
    dst[lo] = row;
    dst[hi - 1] = row;
    if (width == 2) {
      const double g = psrc[2 * i];
      const double h = psrc[2 * i + 1];
      pdst[2 * lo] = g;
      pdst[2 * lo + 1] = h;
      pdst[2 * (hi - 1)] = g;
      pdst[2 * (hi - 1) + 1] = h;
    } else {
      std::copy_n(psrc + i * width, width, pdst + lo * width);
      std::copy_n(psrc + i * width, width, pdst + (hi - 1) * width);
    }
    lo += left;
    hi -= 1 - left;
    if (row_leaf != nullptr) row_leaf[row] = left_index + 1 - static_cast<int>(left);
  }
  std::reverse(dst + hi, dst + r.end);
  for (std::size_t a = hi, b = r.end; a + 1 < b; ++a, --b) {
    std::swap_ranges(pdst + a * width, pdst + (a + 1) * width, pdst + (b - 1) * width);
  }
  return lo - r.begin;
}

// Sets row_leaf[row] = leaf for every row of the node's positions.
inline void set_row_leaf(const LevelRows& level, RowRange r, int leaf, int* row_leaf) {
  if (row_leaf == nullptr) return;
  for (std::size_t i = r.begin; i < r.end; ++i) row_leaf[level.rows[i]] = leaf;
}
