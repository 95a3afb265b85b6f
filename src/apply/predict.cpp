// Prediction: bin the new rows with the model's cut points, walk every tree.
#include "apply/predict.h"

#include <algorithm>

#include "binning/binning.h"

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
      for (const TreeModel& tree : model.trees) {
        for (std::size_t i = begin; i < end; ++i) {
          out[i] = predict_row(tree, view, i) * lr + out[i];
        }
      }
    }
  });
}
