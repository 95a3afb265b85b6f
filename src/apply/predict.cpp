// Prediction: bin the new rows with the model's cut points, walk every tree.
#include "apply/predict.h"

#include <algorithm>

#include "binning/binning.h"

namespace {

// Adds lr * (leaf value) of one tree to out[begin .. end). Rows are walked a
// few at a time in lock step: one row's walk is a chain of dependent loads,
// and interleaving independent rows lets those loads overlap.
template <class Bin>
void add_tree(const TreeModel& tree, RowMatrixView<Bin> bins, std::size_t begin, std::size_t end,
              double lr, Span<double> out) {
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
    for (std::size_t l = 0; l < lanes; ++l) out[i + l] = nodes[k[l]].value * lr + out[i + l];
  }
  for (; i < end; ++i) out[i] = predict_row(tree, bins, i) * lr + out[i];
}

}  // namespace

void predict_scores(const PredictionModel& model, MatrixView<double> x, Span<double> out) {
  std::fill(out.begin(), out.end(), model.init_score);
  if (x.nrow == 0 || model.trees.empty()) return;
  // Each entry is binned once; the walks then read only small integers, and
  // routing by bin sends a value exactly where the training rows of its bin went.
  const BinnedMatrix bins = bin_matrix(x, model.cuts);
  const double lr = model.learning_rate;
  // Rows go in blocks so that a block's bins stay in cache while every tree
  // walks it; each row still adds its trees in model order.
  constexpr std::size_t block = 4096;
  visit_bins(bins, [&](auto view) {
    for (std::size_t begin = 0; begin < x.nrow; begin += block) {
      const std::size_t end = std::min(x.nrow, begin + block);
      for (const TreeModel& tree : model.trees) add_tree(tree, view, begin, end, lr, out);
    }
  });
}
