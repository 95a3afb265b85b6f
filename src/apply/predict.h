// Raw scores of a fitted ensemble on new data.
#pragma once

#include <cstddef>
#include <vector>

#include "common/views.h"
#include "tree/tree_model.h"

// What prediction needs from a model list, already checked against the data:
// at least one cut vector per column of x, every split feature below ncol(x),
// every child after its parent and inside its tree, thresholds >= 0. The K
// outputs of a model (one, or the causes of a competing-risks fit) share
// the splits of every tree and have one leaf value each.
struct PredictionModel {
  double init_score = 0.0;  // of every output
  double learning_rate = 0.0;
  std::size_t n_outputs = 1;
  std::vector<std::vector<double>> cuts;
  std::vector<TreeModel> trees;  // the splits; their nodes' values are not read
  // Per tree: n_outputs values per node, the outputs of a node side by side.
  std::vector<std::vector<double>> values;
};

// Link scores of every output: out (nrow(x) x n_outputs, column-major) gets,
// for output k and row i, init_score (plus offset[i] when offsets are
// given), then for every tree in order out = value(leaf of row i, k) *
// learning_rate + out. Rows are binned once and each tree is walked once per
// row. Rows are independent, so the result does not depend on n_threads.
void predict_links(const PredictionModel& model, MatrixView<double> x,
                   Span<const double> offset, double* out, int n_threads);
