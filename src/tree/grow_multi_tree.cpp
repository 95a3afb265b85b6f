// Level-wise growth of a tree with K outputs: one shared structure, K sets of
// Newton leaf values, delivered as K trees that differ only in `value`.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "tree/grow.h"
#include "tree/grow_common.h"
#include "tree/multi_split_finder.h"

namespace {

// A node that may still be split: its positions in the level's rows and the
// offset of its 2K sums (G[K] then H[K]) in the frontier's sum array.
struct MultiFrontierNode {
  int index = 0;
  RowRange range;
  std::size_t sums = 0;
};

// Appends the K values -G_k / (H_k + lambda) of a new node.
void append_values(std::vector<double>& values, const double* g, const double* h,
                   std::size_t K, double lambda) {
  for (std::size_t k = 0; k < K; ++k) values.push_back(-g[k] / (h[k] + lambda));
}

}  // namespace

template <class Bin>
std::vector<TreeModel> grow_multi_tree(MatrixView<Bin> bins, MatrixView<double> grad,
                                       MatrixView<double> hess, int n_outputs,
                                       const std::vector<std::uint32_t>& rows,
                                       const GrowParams& params, int p, std::mt19937& rng,
                                       std::vector<double>& importance,
                                       const std::vector<int>& max_bin_by_feature,
                                       std::vector<int>* row_leaf, GrowWorkspace& workspace) {
  const std::size_t K = static_cast<std::size_t>(n_outputs);
  const std::size_t width = 2 * K;  // per row: K gradients, then K hessians
  const std::size_t n_sampled = rows.size();
  int* leaf_of = row_leaf != nullptr ? row_leaf->data() : nullptr;

  std::vector<TreeNode> nodes;  // the shared structure; `value` stays 0 here
  reserve_nodes(nodes, n_sampled, params.max_depth);
  std::vector<double> values;  // value of output k of node j at j * K + k
  values.reserve(nodes.capacity() * K);

  // The sample's gradients and hessians, gathered row-major once per tree; each
  // level's partition carries them along with the rows.
  int cur = 0;
  workspace.level[cur].resize(n_sampled, width);
  for (std::size_t i = 0; i < n_sampled; ++i) {
    const std::uint32_t r = rows[i];
    workspace.level[cur].rows[i] = r;
    double* dst = workspace.level[cur].payload.data() + i * width;
    for (std::size_t k = 0; k < K; ++k) {
      dst[k] = grad.data[r + k * grad.nrow];
      dst[K + k] = hess.data[r + k * hess.nrow];
    }
  }

  // Root sums over the sample in row order, one running sum per output.
  std::vector<double> sums(width, 0.0), next_sums;
  for (std::size_t i = 0; i < n_sampled; ++i) {
    const double* src = workspace.level[cur].payload.data() + i * width;
    for (std::size_t j = 0; j < width; ++j) sums[j] += src[j];
  }
  append_leaf(nodes, 0.0);
  append_values(values, sums.data(), sums.data() + K, K, params.lambda);
  set_row_leaf(workspace.level[cur], RowRange{0, n_sampled}, 0, leaf_of);

  std::vector<MultiFrontierNode> frontier{MultiFrontierNode{0, RowRange{0, n_sampled}, 0}};
  std::vector<MultiFrontierNode> next_frontier;
  std::vector<int> candidates;
  WorkItems items;
  std::vector<MultiNodeView> views;
  std::vector<MultiNodeSplit> results;
  std::vector<double> child_sums;

  for (int depth = 0; depth < params.max_depth; ++depth) {
    if (frontier.empty()) break;
    const LevelRows& level = workspace.level[cur];

    // Candidates in frontier order; each draws its features from the fit's engine.
    candidates.clear();
    items.clear();
    for (std::size_t j = 0; j < frontier.size(); ++j) {
      const MultiFrontierNode& node = frontier[j];
      const double* h = sums.data() + node.sums + K;
      double h_total = 0.0;
      for (std::size_t k = 0; k < K; ++k) h_total += h[k];
      if (!is_candidate(node.range.size(), params.min_node_size, params.min_hess, h_total)) {
        continue;
      }
      candidates.push_back(static_cast<int>(j));
      items.add_candidate(p, params.colsample, rng);
    }
    if (candidates.empty()) break;

    views.clear();
    for (const int j : candidates) {
      const MultiFrontierNode& node = frontier[static_cast<std::size_t>(j)];
      MultiNodeView v;
      v.rows = level.rows.data() + node.range.begin;
      v.n_rows = node.range.size();
      v.g_sum = sums.data() + node.sums;
      v.h_sum = sums.data() + node.sums + K;
      v.gh = level.payload.data() + node.range.begin * width;
      views.push_back(v);
    }
    const std::size_t n_items = items.size();
    results.assign(n_items, MultiNodeSplit());
    if (child_sums.size() < n_items * 4 * K) child_sums.resize(n_items * 4 * K);
    MultiLevelSplitFinder<Bin> finder(bins, n_outputs, max_bin_by_feature, params, views,
                                      items.item_node, items.item_feature, results,
                                      child_sums.data());
    run_split_search(finder, n_items, params.n_threads);

    // Children at the last level are never searched: their rows need not move.
    const bool last_level = depth + 1 >= params.max_depth;
    LevelRows* next_level = last_level ? nullptr : &workspace.level[1 - cur];
    if (next_level != nullptr) next_level->resize(n_sampled, width);
    next_frontier.clear();
    next_frontier.reserve(2 * candidates.size());
    next_sums.clear();

    for (int c = 0; c < items.n_candidates(); ++c) {
      const MultiFrontierNode& node = frontier[static_cast<std::size_t>(candidates[c])];
      // The best score wins; among equal scores the first item, i.e. the lowest feature.
      const MultiNodeSplit* best = nullptr;
      std::size_t best_item = 0;
      for (std::size_t a = items.first[c]; a < items.first[c + 1]; ++a) {
        if (results[a].feature < 0) continue;
        if (best == nullptr || results[a].score > best->score) {
          best = &results[a];
          best_item = a;
        }
      }
      // Ranked by score, accepted on the summed gain.
      if (best == nullptr || !std::isfinite(best->gain) || !(best->gain > 0.0)) continue;

      const int left = static_cast<int>(nodes.size());
      const std::size_t n_left = partition_rows(
          bins.column(static_cast<std::size_t>(best->feature)), best->threshold,
          best->missing_left, level, node.range, width, next_level, leaf_of, left);
      if (n_left == 0 || n_left == node.range.size()) {
        set_row_leaf(level, node.range, node.index, leaf_of);
        continue;
      }

      const double* cs = child_sums.data() + best_item * 4 * K;  // GL, HL, GR, HR
      append_leaf(nodes, 0.0);
      append_leaf(nodes, 0.0);
      append_values(values, cs, cs + K, K, params.lambda);
      append_values(values, cs + 2 * K, cs + 3 * K, K, params.lambda);
      set_split(nodes, node.index, best->feature, best->threshold, best->missing_left, left);
      importance[static_cast<std::size_t>(best->feature)] += best->gain;

      if (last_level) continue;
      const std::size_t split_at = node.range.begin + n_left;
      next_frontier.push_back(
          MultiFrontierNode{left, RowRange{node.range.begin, split_at}, next_sums.size()});
      next_sums.insert(next_sums.end(), cs, cs + 2 * K);
      next_frontier.push_back(
          MultiFrontierNode{left + 1, RowRange{split_at, node.range.end}, next_sums.size()});
      next_sums.insert(next_sums.end(), cs + 2 * K, cs + 4 * K);
    }

    frontier.swap(next_frontier);
    sums.swap(next_sums);
    cur = 1 - cur;
  }

  std::vector<TreeModel> trees(K);
  for (std::size_t k = 0; k < K; ++k) {
    trees[k].nodes = nodes;
    for (std::size_t j = 0; j < nodes.size(); ++j) trees[k].nodes[j].value = values[j * K + k];
  }
  return trees;
}

template std::vector<TreeModel> grow_multi_tree<std::uint8_t>(
    MatrixView<std::uint8_t>, MatrixView<double>, MatrixView<double>, int,
    const std::vector<std::uint32_t>&, const GrowParams&, int, std::mt19937&,
    std::vector<double>&, const std::vector<int>&, std::vector<int>*, GrowWorkspace&);
template std::vector<TreeModel> grow_multi_tree<std::uint16_t>(
    MatrixView<std::uint16_t>, MatrixView<double>, MatrixView<double>, int,
    const std::vector<std::uint32_t>&, const GrowParams&, int, std::mt19937&,
    std::vector<double>&, const std::vector<int>&, std::vector<int>*, GrowWorkspace&);
template std::vector<TreeModel> grow_multi_tree<std::uint32_t>(
    MatrixView<std::uint32_t>, MatrixView<double>, MatrixView<double>, int,
    const std::vector<std::uint32_t>&, const GrowParams&, int, std::mt19937&,
    std::vector<double>&, const std::vector<int>&, std::vector<int>*, GrowWorkspace&);
