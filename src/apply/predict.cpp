// Prediction: bin the new rows with the model's cut points, walk every tree.
#include "apply/predict.h"

#include <algorithm>

#include "binning/binning.h"
#include "common/parallel.h"

namespace {

// Leaves of rows [begin, end) in one tree. Rows are walked a few at a time in
// lock step: one row's walk is a chain of dependent loads, and interleaving
// independent rows lets those loads overlap.
template <class Bin>
void find_leaves(const TreeModel& tree, RowMatrixView<Bin> bins, std::size_t begin,
                 std::size_t end, int* leaf) {
  constexpr std::size_t lanes = 8;
  const TreeNode* nodes = tree.nodes.data();
  std::size_t i = begin;
  for (; i + lanes <= end; i += lanes) {
    int k[lanes] = {};
    bool moved = true;
    while (moved) {
      moved = false;
      for (std::size_t l = 0; l < lanes; ++l) {
        const TreeNode& node = nodes[k[l]];
        if (node.feature < 0) continue;
        moved = true;
        k[l] = child_for(node, bins(i + l, static_cast<std::size_t>(node.feature)));
      }
    }
    for (std::size_t l = 0; l < lanes; ++l) leaf[i + l - begin] = k[l];
  }
  for (; i < end; ++i) leaf[i - begin] = leaf_index(tree, bins, i);
}

}  // namespace

void predict_links(const PredictionModel& model, MatrixView<double> x,
                   Span<const double> offset, double* out, int n_threads) {
  const std::size_t n = x.nrow;
  const std::size_t n_outputs = model.n_outputs;
  if (n == 0) return;
  for (std::size_t k = 0; k < n_outputs; ++k) {
    double* o = out + k * n;
    if (offset.empty()) {
      std::fill(o, o + n, model.init_score);
    } else {
      for (std::size_t i = 0; i < n; ++i) o[i] = model.init_score + offset[i];
    }
  }
  if (model.trees.empty()) return;
  // Each entry is binned once; the walks then read only small integers, and
  // routing by bin sends a value exactly where the training rows of its bin went.
  const BinnedMatrix bins = bin_matrix(x, model.cuts, n_threads);
  const double lr = model.learning_rate;
  // Rows go in blocks so that a block's bins stay in cache while every tree
  // walks it; each row still adds its trees in model order.
  constexpr std::size_t block = 4096;
  visit_bins(bins, [&](auto view) {
    parallel_ranges(
        0, n, n_threads,
        [&](std::size_t begin, std::size_t end) {
          int leaf[block];
          for (std::size_t b = begin; b < end; b += block) {
            const std::size_t e = std::min(end, b + block);
            for (std::size_t t = 0; t < model.trees.size(); ++t) {
              find_leaves(model.trees[t], view, b, e, leaf);
              const double* values = model.values[t].data();
              for (std::size_t k = 0; k < n_outputs; ++k) {
                double* o = out + k * n;
                for (std::size_t i = b; i < e; ++i) {
                  o[i] = values[static_cast<std::size_t>(leaf[i - b]) * n_outputs + k] * lr + o[i];
                }
              }
            }
          }
        },
        block);
  });
}
