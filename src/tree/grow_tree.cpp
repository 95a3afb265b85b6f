// Level-wise growth of one single-output tree.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tree/grow.h"
#include "tree/grow_common.h"
#include "tree/level_split_finder.h"

namespace {

// A node that may still be split: its positions in the level's rows and its
// gradient and hessian sums.
struct FrontierNode {
  int index = 0;
  RowRange range;
  double G = 0.0;
  double H = 0.0;
};

// An accepted split and the frontier position of its node.
struct Accepted {
  std::size_t frontier_pos = 0;
  const NodeSplit* split = nullptr;
};

}  // namespace

template <class Bin>
TreeModel grow_tree(MatrixView<Bin> bins, const double* grad, const double* hess,
                    const std::vector<std::uint32_t>& rows, const GrowParams& params, int p,
                    std::mt19937& rng, std::vector<double>& importance,
                    const std::vector<int>& max_bin_by_feature, std::vector<int>* row_leaf,
                    GrowWorkspace& workspace) {
  constexpr std::size_t width = 2;  // gradient, hessian
  const std::size_t n = rows.size();
  TreeModel tree;
  std::vector<TreeNode>& nodes = tree.nodes;
  reserve_nodes(nodes, n, params.max_depth);

  // Gather the sample's gradients and hessians in row order; the root sums run
  // over the same order.
  LevelRows* level = workspace.level;
  level[0].resize(n, width);
  double G = 0.0;
  double H = 0.0;
  {
    std::uint32_t* dst = level[0].rows.data();
    double* gh = level[0].payload.data();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t r = rows[i];
      dst[i] = r;
      gh[2 * i] = grad[r];
      gh[2 * i + 1] = hess[r];
      G += grad[r];
      H += hess[r];
    }
  }
  append_leaf(nodes, -G / (params.lambda + H));
  int* leaf_of_row = row_leaf != nullptr ? row_leaf->data() : nullptr;
  if (leaf_of_row != nullptr) {
    for (const std::uint32_t r : rows) leaf_of_row[r] = 0;
  }

  std::vector<FrontierNode> frontier(1);
  frontier[0] = FrontierNode{0, RowRange{0, n}, G, H};
  std::vector<FrontierNode> next;
  std::vector<std::size_t> candidates;  // frontier positions
  std::vector<NodeView> views;
  std::vector<NodeSplit> results;
  std::vector<PartitionTask<Bin>> tasks;
  std::vector<Accepted> accepted;
  WorkItems items;
  int cur = 0;

  for (int depth = 0; depth < params.max_depth; ++depth) {
    if (frontier.empty()) break;
    const LevelRows& from = level[cur];
    items.clear();
    candidates.clear();
    views.clear();
    for (std::size_t c = 0; c < frontier.size(); ++c) {
      const FrontierNode& node = frontier[c];
      if (!is_candidate(node.range.size(), params.min_node_size, params.min_hess, node.H)) {
        continue;
      }
      items.add_candidate(p, params.colsample, rng);
      candidates.push_back(c);
      views.push_back(NodeView{from.rows.data() + node.range.begin,
                               from.payload.data() + node.range.begin * width,
                               node.range.size(), node.G, node.H});
    }
    if (candidates.empty()) break;

    results.assign(items.size(), NodeSplit());
    LevelSplitFinder<Bin> finder(bins, max_bin_by_feature, params, views, items.item_node,
                                 items.item_feature, results);
    run_split_search(finder, items.size(), params.n_threads);

    // Children of the deepest level are never searched: their rows are only
    // counted (and their leaves recorded), not moved.
    const bool last_level = depth + 1 >= params.max_depth;
    LevelRows* to = last_level ? nullptr : &level[1 - cur];
    if (to != nullptr) to->resize(n, width);

    // Accept each candidate's best split; children are numbered in candidate
    // order, two per accepted split.
    tasks.clear();
    accepted.clear();
    int left_index = static_cast<int>(nodes.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const NodeSplit* best = nullptr;
      double best_gain = -std::numeric_limits<double>::infinity();
      for (std::size_t a = items.first[c]; a < items.first[c + 1]; ++a) {
        if (results[a].feature < 0) continue;
        if (results[a].gain > best_gain) {
          best = &results[a];
          best_gain = results[a].gain;
        }
      }
      if (best == nullptr || !std::isfinite(best->gain) || !(best->gain > 0.0)) continue;
      PartitionTask<Bin> task;
      task.column = bins.column(static_cast<std::size_t>(best->feature));
      task.threshold = best->threshold;
      task.missing_left = best->missing_left;
      task.range = frontier[candidates[c]].range;
      task.left_index = left_index;
      left_index += 2;
      tasks.push_back(task);
      accepted.push_back(Accepted{candidates[c], best});
    }
    run_partitions(tasks, from, to, width, leaf_of_row, params.n_threads);

    next.clear();
    next.reserve(2 * tasks.size());
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      const PartitionTask<Bin>& task = tasks[t];
      const NodeSplit& best = *accepted[t].split;
      const FrontierNode node = frontier[accepted[t].frontier_pos];
      if (task.n_left == 0 || task.n_left == node.range.size()) {
        set_row_leaf(from, node.range, node.index, leaf_of_row);
        continue;
      }
      const int left = static_cast<int>(nodes.size());
      const std::size_t mid = node.range.begin + task.n_left;
      if (left != task.left_index && leaf_of_row != nullptr) {
        // An earlier node of this level stayed a leaf: the children moved down.
        if (to != nullptr) {
          set_row_leaf(*to, RowRange{node.range.begin, mid}, left, leaf_of_row);
          set_row_leaf(*to, RowRange{mid, node.range.end}, left + 1, leaf_of_row);
        } else {
          partition_rows(task.column, task.threshold, task.missing_left, from, node.range, width,
                         nullptr, leaf_of_row, left);
        }
      }
      append_leaf(nodes, -best.GL / (params.lambda + best.HL));
      append_leaf(nodes, -best.GR / (params.lambda + best.HR));
      set_split(nodes, node.index, best.feature, best.threshold, best.missing_left, left);
      importance[static_cast<std::size_t>(best.feature)] += std::max(best.gain, 0.0);
      next.push_back(FrontierNode{left, RowRange{node.range.begin, mid}, best.GL, best.HL});
      next.push_back(FrontierNode{left + 1, RowRange{mid, node.range.end}, best.GR, best.HR});
    }
    frontier.swap(next);
    cur = 1 - cur;
  }
  // The fit keeps every tree: hand it over without spare slots.
  nodes.shrink_to_fit();
  return tree;
}

template TreeModel grow_tree<std::uint8_t>(MatrixView<std::uint8_t>, const double*, const double*,
                                  const std::vector<std::uint32_t>&, const GrowParams&, int,
                                  std::mt19937&, std::vector<double>&, const std::vector<int>&,
                                  std::vector<int>*, GrowWorkspace&);
template TreeModel grow_tree<std::uint16_t>(MatrixView<std::uint16_t>, const double*, const double*,
                                  const std::vector<std::uint32_t>&, const GrowParams&, int,
                                  std::mt19937&, std::vector<double>&, const std::vector<int>&,
                                  std::vector<int>*, GrowWorkspace&);
template TreeModel grow_tree<std::uint32_t>(MatrixView<std::uint32_t>, const double*, const double*,
                                  const std::vector<std::uint32_t>&, const GrowParams&, int,
                                  std::mt19937&, std::vector<double>&, const std::vector<int>&,
                                  std::vector<int>*, GrowWorkspace&);
