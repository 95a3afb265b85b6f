// Leaf indices and path-dependent TreeSHAP over binned rows.
#include "apply/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "binning/binning.h"
#include "common/parallel.h"

void leaf_indices(const PredictionModel& model, MatrixView<double> x, Span<int> out,
                  int n_threads) {
  const std::size_t n = x.nrow;
  if (n == 0 || model.trees.empty()) return;
  const BinnedMatrix bins = bin_matrix(x, model.cuts, n_threads);
  visit_bins(bins, [&](auto view) {
    parallel_ranges(
        0, n, n_threads,
        [&](std::size_t begin, std::size_t end) {
          // A block of rows keeps its bins in cache while every tree walks it.
          constexpr std::size_t block = 4096;
          for (std::size_t b = begin; b < end; b += block) {
            const std::size_t e = std::min(end, b + block);
            for (std::size_t t = 0; t < model.trees.size(); ++t) {
              int* col = out.data + t * n;
              for (std::size_t i = b; i < e; ++i) col[i] = leaf_index(model.trees[t], view, i);
            }
          }
        },
        1024);
  });
}

namespace {

// A feature on the path from the root to a leaf, all splits on it merged:
// the fraction of the training rows that pass every one of them (zero), 0 or
// 1 for the row being explained (one), and the weight of the feature subsets
// of each size (Algorithm 2's m).
struct PathElement {
  int feature;
  double zero;
  double one;
  double weight;
};

// Distinct features on one path are bit positions of a 64-bit word.
constexpr int max_path_features = 64;
// Leaves with at most this many distinct features on their path can have the
// coefficients of every pattern of followed and unfollowed splits tabulated.
constexpr int max_tabulated_features = 16;
// Largest table of one tree, in doubles (32 MB).
constexpr std::size_t max_table_size = std::size_t{1} << 22;

// EXTEND: adds the element at position `depth` and updates the subset weights.
void extend_path(PathElement* path, int depth, double zero, double one, int feature) {
  path[depth] = {feature, zero, one, depth == 0 ? 1.0 : 0.0};
  const double d1 = depth + 1;
  for (int i = depth - 1; i >= 0; --i) {
    path[i + 1].weight += one * path[i].weight * (i + 1) / d1;
    path[i].weight = zero * path[i].weight * (depth - i) / d1;
  }
}

// UNWOUND_SUM: the total weight of the path with element `index` taken out,
// without changing the path. An element with zero == one == 0 contributes
// nothing (every weight of its path is 0), so it is skipped, not divided by.
double unwound_sum(const PathElement* path, int depth, int index) {
  const double one = path[index].one;
  const double zero = path[index].zero;
  const double d1 = depth + 1;
  double next = path[depth].weight;
  double total = 0;
  for (int i = depth - 1; i >= 0; --i) {
    if (one != 0) {
      const double w = next * d1 / ((i + 1) * one);
      total += w;
      next = path[i].weight - w * zero * (depth - i) / d1;
    } else if (zero != 0) {
      total += path[i].weight * d1 / (zero * (depth - i));
    }
  }
  return total;
}

// The coefficients of one leaf: for the u features on its path, with zero
// fractions `zero` and the row following the path's splits on feature e when
// bit e of `ones` is set, coef[e] = UNWOUND_SUM(e) * (one_e - zero_e), so that
// feature e's contribution is coef[e] times the leaf value. This is
// Algorithm 2 at one leaf, with the path's elements extended in the order of
// their first split. Tabulated or not, a coefficient is always computed here,
// so the two ways give the same bits.
void leaf_coefficients(const double* zero, int u, std::uint64_t ones, double* coef) {
  PathElement path[max_path_features + 1];
  extend_path(path, 0, 1.0, 1.0, -1);
  for (int e = 0; e < u; ++e) {
    extend_path(path, e + 1, zero[e], static_cast<double>((ones >> e) & 1u), e);
  }
  for (int e = 0; e < u; ++e) {
    coef[e] = unwound_sum(path, u, e + 1) * (path[e + 1].one - path[e + 1].zero);
  }
}

// What a tree's explanation needs besides the row: every leaf with the
// distinct features of its path (in the order of their first split) and
// their zero fractions, and for every split node the bit of its feature in
// the paths through it.
struct TreePaths {
  std::vector<int> leaf_node;
  std::vector<int> leaf_size;             // u: distinct features on the path
  std::vector<std::size_t> leaf_offset;   // into feature and zero
  std::vector<int> feature;
  std::vector<double> zero;
  std::vector<int> slot;                  // per node; -1 on leaves
  std::vector<int> used;                  // the features the tree splits on, ascending
  int max_size = 0;
  // Coefficients of every pattern of every leaf: leaf l, pattern m (bit e set
  // when the row follows the path's splits on feature e) at
  // table_offset[l] + m * u_l. Empty when the tree is not tabulated.
  std::vector<std::size_t> table_offset;
  std::vector<double> table;
};

// One depth-first pass keeps the current path's features and zero fractions,
// undoing each step on the way back up; an explicit stack, so that no depth
// exhausts the call stack.
TreePaths tree_paths(const TreeModel& tree, const std::vector<double>& cover) {
  struct Step {
    int node;
    int next_child;     // 0: left next, 1: right next, 2: done
    bool added;         // the step into this node added its feature to the path
    double saved_zero;  // otherwise the zero fraction it replaced
    int slot;           // the slot it changed; -1 at the root
  };
  const std::vector<TreeNode>& nodes = tree.nodes;
  TreePaths out;
  out.slot.assign(nodes.size(), -1);
  std::vector<int> feature;
  std::vector<double> zero;
  std::vector<Step> stack;
  stack.push_back({0, 0, false, 0.0, -1});
  while (!stack.empty()) {
    Step& s = stack.back();
    const TreeNode& node = nodes[static_cast<std::size_t>(s.node)];
    if (node.feature < 0 || s.next_child == 2) {
      if (node.feature < 0) {
        out.leaf_node.push_back(s.node);
        out.leaf_size.push_back(static_cast<int>(feature.size()));
        out.leaf_offset.push_back(out.feature.size());
        out.feature.insert(out.feature.end(), feature.begin(), feature.end());
        out.zero.insert(out.zero.end(), zero.begin(), zero.end());
        out.max_size = std::max(out.max_size, static_cast<int>(feature.size()));
      }
      if (s.slot >= 0) {
        if (s.added) {
          feature.pop_back();
          zero.pop_back();
        } else {
          zero[static_cast<std::size_t>(s.slot)] = s.saved_zero;
        }
      }
      stack.pop_back();
      continue;
    }
    const int child = s.next_child == 0 ? node.left : node.right;
    ++s.next_child;
    const double fraction =
        cover[static_cast<std::size_t>(child)] / cover[static_cast<std::size_t>(s.node)];
    int slot = 0;
    while (slot < static_cast<int>(feature.size()) && feature[slot] != node.feature) ++slot;
    out.slot[static_cast<std::size_t>(s.node)] = slot;
    Step next{child, 0, false, 0.0, slot};
    if (slot == static_cast<int>(feature.size())) {
      next.added = true;
      feature.push_back(node.feature);
      zero.push_back(fraction);
    } else {
      next.saved_zero = zero[static_cast<std::size_t>(slot)];
      zero[static_cast<std::size_t>(slot)] *= fraction;
    }
    stack.push_back(next);  // `s` is not used after this
  }
  for (const TreeNode& node : nodes) {
    if (node.feature >= 0) out.used.push_back(node.feature);
  }
  std::sort(out.used.begin(), out.used.end());
  out.used.erase(std::unique(out.used.begin(), out.used.end()), out.used.end());
  return out;
}

// Tabulates a tree when that is cheaper than computing its leaves' coefficients
// row by row and its table is not too large; the leaves are done in parallel.
void tabulate(TreePaths& paths, std::size_t n_rows, int n_threads) {
  if (paths.max_size > max_tabulated_features) return;
  double table_cost = 0, row_cost = 0;
  std::size_t size = 0;
  for (const int u : paths.leaf_size) {
    const double per_pattern = static_cast<double>(u) * u + 1;
    table_cost += std::ldexp(per_pattern, u);
    row_cost += per_pattern;
    size += (std::size_t{1} << u) * static_cast<std::size_t>(u);
  }
  if (size > max_table_size || table_cost > row_cost * static_cast<double>(n_rows)) return;
  const std::size_t n_leaves = paths.leaf_node.size();
  paths.table_offset.resize(n_leaves);
  std::size_t offset = 0;
  for (std::size_t l = 0; l < n_leaves; ++l) {
    paths.table_offset[l] = offset;
    offset += (std::size_t{1} << paths.leaf_size[l]) * static_cast<std::size_t>(paths.leaf_size[l]);
  }
  paths.table.resize(offset);
  parallel_ranges(0, n_leaves, n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t l = begin; l < end; ++l) {
      const int u = paths.leaf_size[l];
      const double* zero = paths.zero.data() + paths.leaf_offset[l];
      double* coef = paths.table.data() + paths.table_offset[l];
      for (std::uint64_t m = 0; m < (std::uint64_t{1} << u); ++m) {
        leaf_coefficients(zero, u, m, coef + m * static_cast<std::uint64_t>(u));
      }
    }
  });
}

// Working memory of one chunk of rows, made before any worker runs.
struct ShapScratch {
  std::vector<std::uint64_t> mask;  // per node: bit e set while the row follows feature e's splits
  std::vector<double> coef;         // one leaf's coefficients
  std::vector<double> phi;          // one row's contributions of one tree, p per output; kept 0

  ShapScratch(std::size_t max_nodes, std::size_t p, std::size_t n_outputs)
      : mask(max_nodes), coef(max_path_features), phi(p * n_outputs) {}
};

// Adds one tree's contributions to rows [begin, end) of out. The splits a row
// follows are found with the routing rule of prediction, once per split node;
// every leaf then takes the row's pattern from the word of its node. A row's
// sums are kept in a small dense buffer and added to out (whose entries of a
// row lie nrow(x) apart) once per feature the tree uses.
template <class Bin>
void add_tree_shap(const TreeModel& tree, const TreePaths& paths, const double* values,
                   std::size_t n_outputs, RowMatrixView<Bin> bins, std::size_t begin,
                   std::size_t end, Span<double> out, ShapScratch& s) {
  const std::size_t n = bins.nrow;
  const std::size_t p = bins.ncol;
  const std::size_t output_stride = n * (p + 1);
  const TreeNode* nodes = tree.nodes.data();
  const std::size_t n_nodes = tree.nodes.size();
  const std::size_t n_leaves = paths.leaf_node.size();
  const bool tabulated = !paths.table.empty();
  std::uint64_t* mask = s.mask.data();
  double* phi = s.phi.data();
  for (std::size_t i = begin; i < end; ++i) {
    mask[0] = ~std::uint64_t{0};
    for (std::size_t k = 0; k < n_nodes; ++k) {
      const TreeNode& node = nodes[k];
      if (node.feature < 0) continue;
      const int hot = child_for(node, bins(i, static_cast<std::size_t>(node.feature)));
      const int cold = hot == node.left ? node.right : node.left;
      mask[hot] = mask[k];
      mask[cold] = mask[k] & ~(std::uint64_t{1} << paths.slot[k]);
    }
    for (std::size_t l = 0; l < n_leaves; ++l) {
      const int u = paths.leaf_size[l];
      if (u == 0) continue;
      const int leaf = paths.leaf_node[l];
      const std::uint64_t pattern =
          u == max_path_features ? mask[leaf] : mask[leaf] & ((std::uint64_t{1} << u) - 1);
      const double* coef;
      if (tabulated) {
        coef = paths.table.data() + paths.table_offset[l] + pattern * static_cast<std::uint64_t>(u);
      } else {
        leaf_coefficients(paths.zero.data() + paths.leaf_offset[l], u, pattern, s.coef.data());
        coef = s.coef.data();
      }
      const int* feature = paths.feature.data() + paths.leaf_offset[l];
      const double* value = values + static_cast<std::size_t>(leaf) * n_outputs;
      for (int e = 0; e < u; ++e) {
        double* dst = phi + feature[e];
        for (std::size_t c = 0; c < n_outputs; ++c) dst[c * p] += coef[e] * value[c];
      }
    }
    for (const int f : paths.used) {
      for (std::size_t c = 0; c < n_outputs; ++c) {
        double& sum = phi[c * p + static_cast<std::size_t>(f)];
        out[i + static_cast<std::size_t>(f) * n + c * output_stride] += sum;
        sum = 0;
      }
    }
  }
}

// Expected value of every output of one tree: leaf values weighted by their
// covers, summed bottom-up (children come after their parents).
std::vector<double> expected_values(const TreeModel& tree, const std::vector<double>& cover,
                                    const std::vector<double>& values, std::size_t n_outputs) {
  std::vector<double> ev(values);
  for (std::size_t k = tree.nodes.size(); k-- > 0;) {
    const TreeNode& node = tree.nodes[k];
    if (node.feature < 0) continue;
    const std::size_t l = static_cast<std::size_t>(node.left);
    const std::size_t r = static_cast<std::size_t>(node.right);
    for (std::size_t c = 0; c < n_outputs; ++c) {
      ev[k * n_outputs + c] =
          (cover[l] * ev[l * n_outputs + c] + cover[r] * ev[r * n_outputs + c]) / cover[k];
    }
  }
  ev.resize(n_outputs);
  return ev;
}

}  // namespace

void tree_shap(const ExplainModel& model, MatrixView<double> x, Span<double> out, int n_threads) {
  const std::size_t n = x.nrow;
  const std::size_t p = x.ncol;
  const std::size_t n_out = model.n_outputs;
  std::fill(out.begin(), out.end(), 0.0);
  if (n == 0) return;
  // The bias: the initial score plus every tree's expected value, in tree order.
  std::vector<double> bias(n_out, model.init_score);
  std::size_t max_nodes = 1;
  for (std::size_t t = 0; t < model.trees.size(); ++t) {
    const std::vector<double> ev =
        expected_values(model.trees[t], model.covers[t], model.values[t], n_out);
    for (std::size_t c = 0; c < n_out; ++c) bias[c] += ev[c];
    max_nodes = std::max(max_nodes, model.trees[t].nodes.size());
  }
  for (std::size_t c = 0; c < n_out; ++c) {
    std::fill_n(out.data + c * n * (p + 1) + p * n, n, bias[c]);
  }
  const BinnedMatrix bins = bin_matrix(x, model.cuts, n_threads);
  // Rows go in one contiguous chunk per thread, each with working memory
  // made here, on the calling thread, so that no worker allocates.
  const int threads = dispatch_threads(n_threads);
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t n_chunks = std::min(n, threads > 0 ? static_cast<std::size_t>(threads) : hw);
  std::vector<ShapScratch> scratch(n_chunks, ShapScratch(max_nodes, p, n_out));
  // Tree by tree, so that only one tree's table exists at a time; each row
  // still adds its trees in model order.
  for (std::size_t t = 0; t < model.trees.size(); ++t) {
    TreePaths paths = tree_paths(model.trees[t], model.covers[t]);
    if (paths.max_size > max_path_features) {
      throw std::invalid_argument("`model$trees[[" + std::to_string(t + 1) + "]]` splits on " +
                                  std::to_string(paths.max_size) +
                                  " distinct features along one path; contributions are " +
                                  "computed for at most " + std::to_string(max_path_features) +
                                  ".");
    }
    tabulate(paths, n, n_threads);
    visit_bins(bins, [&](auto view) {
      parallel_ranges(0, n_chunks, n_threads, [&](std::size_t first, std::size_t last) {
        for (std::size_t chunk = first; chunk < last; ++chunk) {
          add_tree_shap(model.trees[t], paths, model.values[t].data(), n_out, view,
                        n * chunk / n_chunks, n * (chunk + 1) / n_chunks, out, scratch[chunk]);
        }
      });
    });
  }
}
