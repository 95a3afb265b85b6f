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

// Reads "init_score", "cuts", "trees" and "learning_rate" (in that order) of
// a model list of one output and checks the cut vectors of the first
// n_columns features and every tree; each tree's "value" holds one element
// per node. Missing keys fail as list_element says; anything that would make
// the walk read outside a vector fails with std::invalid_argument naming the
// tree.
PredictionModel read_prediction_model(const Rcpp::List& model, std::size_t n_columns);

// Reads a model list of one or more outputs: "n_outputs" (K; a list without
// it has one output), then as read_prediction_model, except that with K > 1
// each tree's "value" is a matrix of one row per node and K columns, column
// k the leaf values of output k.
PredictionModel read_output_model(const Rcpp::List& model, std::size_t n_columns);

// Reads the model as read_output_model does, and the node covers of its
// trees. `covers` holds at least one vector per tree, each with one count per
// node: finite and non-negative, positive on split nodes, and on every split
// node the sum of its children's. Each tree must be a tree: every node but
// the root the child of exactly one split node.
ExplainModel read_explain_model(const Rcpp::List& model, const Rcpp::List& covers,
                                std::size_t n_columns);
