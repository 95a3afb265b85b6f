// Reads a fitted-model list into the records prediction walks, checking it
// against the new data first so that no walk can leave its vectors.
#pragma once

#include <Rcpp.h>

#include <cstddef>

#include "apply/predict.h"

// Reads "init_score", "cuts", "trees" and "learning_rate" (in that order) and
// checks the cut vectors of the first n_columns features and every tree.
// Missing keys fail with Rcpp's lookup messages; anything that would make the
// walk read outside a vector fails with std::invalid_argument naming the tree.
PredictionModel read_prediction_model(const Rcpp::List& model, std::size_t n_columns);
