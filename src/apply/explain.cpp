// Leaf indices and path-dependent TreeSHAP over binned rows.
#include "apply/explain.h"

#include <algorithm>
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

// One feature on the path from the root to the current node, with every
// split on it merged: the fraction of the training rows (zero) and of the row
// being explained (one, 0 or 1) that pass all of them, and the weight of the
// subsets of path features of this size (Algorithm 2's m).
struct PathElement {
  int feature;
  double zero;
  double one;
  double weight;
};

// A node still to visit: its parent's path begins at `src` and has `depth`
// elements; the node's own path goes right after it, at src + depth, and ends
// with the element (feature, zero, one) of the split that led here.
struct Visit {
  int node;
  int depth;
  std::size_t src;
  double zero;
  double one;
  int feature;
};

// EXTEND: adds the element at position `depth` and updates the subset weights.
void extend_path(PathElement* path, int depth, double zero, double one, int feature) {
  path[depth] = {feature, zero, one, depth == 0 ? 1.0 : 0.0};
  const double d1 = depth + 1;
  for (int i = depth - 1; i >= 0; --i) {
    path[i + 1].weight += one * path[i].weight * (i + 1) / d1;
    path[i].weight = zero * path[i].weight * (depth - i) / d1;
  }
}

// UNWIND: removes element `index` of a path of depth + 1 elements, undoing
// its EXTEND. An element with zero == one == 0 is never on a path, so the
// division by zero below cannot happen when one == 0.
void unwind_path(PathElement* path, int depth, int index) {
  const double one = path[index].one;
  const double zero = path[index].zero;
  const double d1 = depth + 1;
  double next = path[depth].weight;
  for (int i = depth - 1; i >= 0; --i) {
    if (one != 0) {
      const double w = path[i].weight;
      path[i].weight = next * d1 / ((i + 1) * one);
      next = w - path[i].weight * zero * (depth - i) / d1;
    } else {
      path[i].weight = path[i].weight * d1 / (zero * (depth - i));
    }
  }
  for (int i = index; i < depth; ++i) {
    path[i].feature = path[i + 1].feature;
    path[i].zero = path[i + 1].zero;
    path[i].one = path[i + 1].one;
  }
}

// The total weight the path would have with element `index` unwound, without
// changing the path.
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

// Depth of the deepest leaf (the root has depth 0). Explained trees are
// checked to be trees: every node but the root has exactly one parent.
int tree_depth(const TreeModel& tree) {
  std::vector<int> depth(tree.nodes.size(), 0);
  int deepest = 0;
  for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
    const TreeNode& node = tree.nodes[k];
    deepest = std::max(deepest, depth[k]);
    if (node.feature < 0) continue;
    depth[static_cast<std::size_t>(node.left)] = depth[k] + 1;
    depth[static_cast<std::size_t>(node.right)] = depth[k] + 1;
  }
  return deepest;
}

// Working memory of one chunk of rows, sized for the deepest tree before any
// row is seen.
struct ShapScratch {
  std::vector<PathElement> path;
  std::vector<Visit> stack;
  std::vector<double> phi;  // n_outputs x (p + 1), one row's contributions

  ShapScratch(int max_depth, std::size_t p, std::size_t n_outputs) {
    // A path holds the root's placeholder and at most one element per
    // feature; the path of each level on the way down is kept for the
    // sibling still to be visited.
    const std::size_t d = static_cast<std::size_t>(max_depth);
    const std::size_t width = std::min(d, p) + 2;
    path.resize((d + 2) * width);
    stack.resize(d + 2);
    phi.resize(n_outputs * (p + 1));
  }
};

// Adds the contributions of one tree to row `row`: Algorithm 2 walked with an
// explicit stack (hot child first, as the recursion would), so that no tree
// depth can exhaust the call stack.
template <class Bin>
void tree_row_shap(const TreeModel& tree, const double* cover, const double* values,
                   std::size_t n_outputs, std::size_t stride, MatrixView<Bin> bins,
                   std::size_t row, ShapScratch& s) {
  const TreeNode* nodes = tree.nodes.data();
  PathElement* buf = s.path.data();
  Visit* stack = s.stack.data();
  double* phi = s.phi.data();
  std::size_t top = 0;
  stack[top++] = {0, 0, 0, 1.0, 1.0, -1};
  while (top > 0) {
    const Visit v = stack[--top];
    PathElement* path = buf + v.src + static_cast<std::size_t>(v.depth);
    std::copy(buf + v.src, buf + v.src + v.depth, path);
    int depth = v.depth;
    extend_path(path, depth, v.zero, v.one, v.feature);
    const TreeNode& node = nodes[v.node];
    if (node.feature < 0) {
      const double* value = values + static_cast<std::size_t>(v.node) * n_outputs;
      for (int i = 1; i <= depth; ++i) {
        const PathElement& el = path[i];
        const double scale = unwound_sum(path, depth, i) * (el.one - el.zero);
        const std::size_t f = static_cast<std::size_t>(el.feature);
        for (std::size_t c = 0; c < n_outputs; ++c) phi[c * stride + f] += scale * value[c];
      }
      continue;
    }
    const int hot = child_for(node, bins(row, static_cast<std::size_t>(node.feature)));
    const int cold = hot == node.left ? node.right : node.left;
    const double w = cover[v.node];
    double incoming_zero = 1.0;
    double incoming_one = 1.0;
    // A feature already on the path is taken off and put back with this
    // split's fractions multiplied in.
    int index = 1;
    while (index <= depth && path[index].feature != node.feature) ++index;
    if (index <= depth) {
      incoming_zero = path[index].zero;
      incoming_one = path[index].one;
      unwind_path(path, depth, index);
      --depth;
    }
    const std::size_t src = v.src + static_cast<std::size_t>(v.depth);
    const double cold_zero = cover[cold] / w * incoming_zero;
    const double hot_zero = cover[hot] / w * incoming_zero;
    // A child that neither the training rows nor this row reach adds nothing.
    if (cold_zero != 0) stack[top++] = {cold, depth + 1, src, cold_zero, 0.0, node.feature};
    if (hot_zero != 0 || incoming_one != 0) {
      stack[top++] = {hot, depth + 1, src, hot_zero, incoming_one, node.feature};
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
  const std::size_t stride = p + 1;
  // The bias: the initial score plus every tree's expected value, in tree order.
  std::vector<double> bias(model.init_score);
  int max_depth = 0;
  for (std::size_t t = 0; t < model.trees.size(); ++t) {
    const std::vector<double> ev =
        expected_values(model.trees[t], model.covers[t], model.values[t], n_out);
    for (std::size_t c = 0; c < n_out; ++c) bias[c] += ev[c];
    max_depth = std::max(max_depth, tree_depth(model.trees[t]));
  }
  if (n == 0) return;
  const BinnedMatrix bins = bin_matrix(x, model.cuts, n_threads);
  // Rows go in one contiguous chunk per thread, each with working memory
  // made here, on the calling thread, so that no worker allocates.
  const int threads = dispatch_threads(n_threads);
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t n_chunks =
      std::min(n, threads > 0 ? static_cast<std::size_t>(threads) : hw);
  std::vector<ShapScratch> scratch;
  scratch.reserve(n_chunks);
  for (std::size_t c = 0; c < n_chunks; ++c) scratch.emplace_back(max_depth, p, n_out);
  visit_bins(bins, [&](auto view) {
    parallel_ranges(0, n_chunks, n_threads, [&](std::size_t first, std::size_t last) {
      for (std::size_t chunk = first; chunk < last; ++chunk) {
        ShapScratch& s = scratch[chunk];
        const std::size_t end = n * (chunk + 1) / n_chunks;
        for (std::size_t i = n * chunk / n_chunks; i < end; ++i) {
          std::fill(s.phi.begin(), s.phi.end(), 0.0);
          for (std::size_t t = 0; t < model.trees.size(); ++t) {
            tree_row_shap(model.trees[t], model.covers[t].data(), model.values[t].data(), n_out,
                          stride, view, i, s);
          }
          for (std::size_t c = 0; c < n_out; ++c) {
            const double* phi = s.phi.data() + c * stride;
            double* dst = out.data + c * n * stride;
            for (std::size_t j = 0; j < p; ++j) dst[i + j * n] = phi[j];
            dst[i + p * n] = bias[c];
          }
        }
      }
    });
  });
}
