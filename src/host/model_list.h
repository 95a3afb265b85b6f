// Writing fitted models as R lists: tree lists, cut tables, feature names.
#pragma once

#include <Rcpp.h>

#include <vector>

#include "tree/tree_model.h"

// The six parallel node vectors "feature", "threshold", "missing_left", "left",
// "right", "value" of one tree.
Rcpp::List tree_to_list(const TreeModel& tree);

// One tree list per tree, in order, as an unnamed list.
Rcpp::List trees_to_list(const std::vector<TreeModel>& trees);

// The cut table as a list of double vectors, one per feature.
Rcpp::List cuts_to_list(const std::vector<std::vector<double>>& cuts);

// Column names of the matrix x (p columns) when it has exactly p of them,
// otherwise "V1" ... "Vp". Non-list dimnames go through as.list and
// non-character names through as.character; NA names stay NA.
Rcpp::CharacterVector feature_names(SEXP x, int p);
