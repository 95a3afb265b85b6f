// Explaining predictions: the leaf each row reaches, and exact per-feature
// contributions (path-dependent TreeSHAP) computed from the node covers.
#pragma once

#include <cstddef>
#include <vector>

#include "apply/predict.h"
#include "common/views.h"
#include "tree/tree_model.h"

// out (nrow(x) x number of trees, column-major) gets the 0-based position of
// the leaf that row i reaches in tree t: the walk of prediction, over the same
// bins. The model is checked as for prediction.
void leaf_indices(const PredictionModel& model, MatrixView<double> x, Span<int> out,
                  int n_threads);

// What contributions need, already checked against the data: the splits of
// every tree (shared by the outputs), the node covers, and each output's leaf
// values; the initial score is that of every output.
struct ExplainModel {
  std::size_t n_outputs = 1;
  double init_score = 0.0;                  // of every output
  std::vector<std::vector<double>> cuts;    // at least one vector per column of x
  std::vector<TreeModel> trees;             // splits checked as for prediction
  // Per tree and node: the training rows that reached the node. Finite and
  // non-negative; a split node's cover is positive and is the sum of its
  // children's.
  std::vector<std::vector<double>> covers;
  // Per tree: leaf value times the learning rate, n_outputs per node, the
  // outputs of a node side by side (zero on split nodes).
  std::vector<std::vector<double>> values;
};

// Path-dependent TreeSHAP (Lundberg, Erion and Lee 2018) for every row of x.
// out holds nrow(x) x (ncol(x) + 1) x n_outputs doubles, column-major: the
// contributions of the features, then the bias (the initial score plus every
// tree's expected value under its covers). For each row and output the
// contributions and the bias add up to the prediction of the trees.
//
// Each leaf adds, for every distinct feature on its path, the leaf value times
// a coefficient computed with Algorithm 2's EXTEND and UNWOUND_SUM over the
// path's features. The coefficient depends only on which of the path's splits
// the row follows, so when rows outnumber those patterns a tree's coefficients
// are tabulated for every pattern first (as in Yang 2021, "Fast TreeSHAP");
// table or not, they are computed by the same code and give the same bits.
// Rows are independent and each adds its trees in model order, so the result
// depends neither on n_threads nor on the other rows of x. Throws
// std::invalid_argument for a tree with more than 64 distinct features on one
// path.
void tree_shap(const ExplainModel& model, MatrixView<double> x, Span<double> out, int n_threads);
