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

// out[i] = init_score, then for every tree in order
// out[i] = value(leaf of row i) * learning_rate + out[i]. out holds nrow(x) doubles.
void predict_scores(const PredictionModel& model, MatrixView<double> x, Span<double> out);
