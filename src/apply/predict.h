// Raw scores of a fitted ensemble on new data.
#pragma once

#include <vector>

#include "common/views.h"
#include "tree/tree_model.h"

// What prediction needs from a model list, already checked against the data:
// at least one cut vector per column of x, every split feature below ncol(x),
// every child after its parent and inside its tree, thresholds >= 0.
struct PredictionModel {
  double init_score = 0.0;
  double learning_rate = 0.0;
  std::vector<std::vector<double>> cuts;
  std::vector<TreeModel> trees;
};

// Link scores of K outputs that share their cut points and their trees'
// splits (a single model is K = 1; the causes of a competing-risks fit share
// their splits): out (nrow(x) x K, column-major) gets, for output k and row
// i, init_score (plus offset[i] when offsets are given), then for every tree
// in order out = value(leaf of row i) * learning_rate + out. Rows are binned once and
// each tree is walked once per row, with the splits of outputs[0]. Rows are
// independent, so the result does not depend on n_threads.
void predict_links(const std::vector<PredictionModel>& outputs, MatrixView<double> x,
                   Span<const double> offset, double* out, int n_threads);
