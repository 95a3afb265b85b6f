// Writing fitted models as R lists: tree lists, cut tables, feature names.
#pragma once

#include <Rcpp.h>

#include <vector>

#include "boosting/boost.h"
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

// The eleven elements every fitted-model list starts with: "objective",
// "init_score", "trees", "feature_names", "feature_importance", "cuts",
// "max_bin_by_feature", "learning_rate", "max_depth", "min_node_size",
// "max_bins".
Rcpp::List model_list_head(const Rcpp::CharacterVector& objective, double init_score,
                           const std::vector<TreeModel>& trees,
                           const Rcpp::CharacterVector& names,
                           const Rcpp::NumericVector& importance, const FitBins& bins,
                           const BoostSettings& settings);

// The fitted-model list of a single-objective fit (objective as received):
// the eleven elements above, then "survival_sigma" (the AFT error scale the
// trees were fitted at, 1 for every other objective), "best_iteration",
// "validation_history" and "stopping_reason".
Rcpp::List single_model_list(const Rcpp::CharacterVector& objective, double init_score,
                             const BoostResult& fit, const Rcpp::CharacterVector& names,
                             const FitBins& bins, const BoostSettings& settings,
                             double survival_sigma = 1.0);

// The fitted-model list of the cause-specific hazards fit of K causes, whose
// trees share their splits: one tree list per iteration, its "value" a double
// matrix with one row per node and one column per cause (column k: cause k's
// leaf values). The eleven elements above with objective "competing" and
// init_score 0, then "n_outputs" (K), "best_iteration", "validation_history"
// and "stopping_reason". Each tree is released once its list exists.
Rcpp::List competing_result(BoostResult& fit, const Rcpp::CharacterVector& names,
                            const FitBins& bins, const BoostSettings& settings);

// The result of the positional cause-specific hazards routine: "fits" (one
// list per cause, the eleven elements above with objective "cox" and
// init_score 0, each with its own copy of every tree), "feature_importance",
// "best_iteration", "validation_history", "stopping_reason". The names and the
// importance are the very R vectors every cause shares. Each cause's trees
// are released once its lists exist.
Rcpp::List per_cause_result(BoostResult& fit, const Rcpp::CharacterVector& names,
                            const FitBins& bins, const BoostSettings& settings);

// The node covers of a fit: one double vector per tree.
Rcpp::List covers_to_list(const std::vector<std::vector<double>>& covers);

// The elements of a followed by those of b, with their names.
Rcpp::List concat_lists(const Rcpp::List& a, const Rcpp::List& b);
