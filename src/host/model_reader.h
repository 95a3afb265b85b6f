// Reads a fitted-model list into the records prediction and explanation
// walk, checking it against the new data first so that no walk can leave its
// vectors.
#pragma once

#include <Rcpp.h>

#include <cstddef>
#include <vector>

#include "apply/explain.h"
#include "apply/predict.h"

// The first element of `list` named `key`. A list without names fails with
// "Object was created without names." and an absent key with
// "Index out of bounds: [index='key']." (std::invalid_argument).
SEXP list_element(const Rcpp::List& list, const char* key);

// Reads "init_score", "cuts", "trees" and "learning_rate" (in that order) and
// checks the cut vectors of the first n_columns features and every tree.
// Missing keys fail as list_element says; anything that would make the walk
// read outside a vector fails with std::invalid_argument naming the tree.
PredictionModel read_prediction_model(const Rcpp::List& model, std::size_t n_columns);

// Reads one model list per output, each as read_prediction_model does. The
// outputs must share their cut vectors and their trees' splits, node for
// node; only leaf values, learning rates and initial scores may differ.
std::vector<PredictionModel> read_output_models(const Rcpp::List& models,
                                                std::size_t n_columns);

// Reads the outputs as read_output_models does, and the node covers of their
// trees. `covers` holds at least one vector per tree,
// each with one count per node: finite and non-negative, positive on split
// nodes, and on every split node the sum of its children's. Each tree must be
// a tree: every node but the root the child of exactly one split node.
ExplainModel read_explain_model(const Rcpp::List& models, const Rcpp::List& covers,
                                std::size_t n_columns);
