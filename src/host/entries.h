// Every routine R calls through .Call, registered in init.cpp: the positional
// fits, prediction, importance and gradients, then the entries of the R
// functions (named settings, leaf indices, contributions, link scores,
// incidences).
#pragma once

#include <Rinternals.h>

extern "C" {
// Gives the entry points C linkage, so they can be looked up by their plain names. Every argument
// and result is a SEXP, so the compiler cannot notice two swapped arguments: the order here, in
// the definition and in the R call must agree.
SEXP quoria_fit_cpp(SEXP x, SEXP time, SEXP status, SEXP objective, SEXP ntrees,
                    SEXP learning_rate, SEXP max_depth, SEXP min_node_size, SEXP max_bins,
                    SEXP subsample, SEXP colsample, SEXP lambda, SEXP gamma, SEXP min_hess,
                    SEXP seed, SEXP n_threads, SEXP verbose, SEXP x_valid, SEXP time_valid,
                    SEXP status_valid, SEXP early_stopping_rounds, SEXP fg_weight,
                    SEXP fg_weight_valid);
SEXP quoria_fit_ccsh_cpp(SEXP x, SEXP time, SEXP status, SEXP n_causes, SEXP ntrees,
                         SEXP learning_rate, SEXP max_depth, SEXP min_node_size, SEXP max_bins,
                         SEXP subsample, SEXP colsample, SEXP lambda, SEXP gamma, SEXP min_hess,
                         SEXP seed, SEXP n_threads, SEXP verbose, SEXP x_valid, SEXP time_valid,
                         SEXP status_valid, SEXP early_stopping_rounds);
SEXP quoria_predict_cpp(SEXP model, SEXP x, SEXP unused);
SEXP quoria_importance_cpp(SEXP model);
SEXP quoria_grad_hess_cpp(SEXP score, SEXP time, SEXP status, SEXP objective, SEXP fg_weight);
SEXP quoria_leaf_index_cpp(SEXP model, SEXP x, SEXP n_threads);
// covers is a separate list, such as the node_covers that quoria_boost_cpp returns beside the
// model.
SEXP quoria_contrib_cpp(SEXP models, SEXP x, SEXP covers, SEXP n_threads);
// A NULL valid turns validation off; otherwise it is a list holding x and the response.
SEXP quoria_boost_cpp(SEXP x, SEXP response, SEXP params, SEXP valid);
// Takes no x, because the starting scores depend on the response and its offsets, not on features.
SEXP quoria_first_gradients_cpp(SEXP response, SEXP params);
SEXP quoria_link_cpp(SEXP models, SEXP x, SEXP offset, SEXP n_threads);
SEXP quoria_cif_cpp(SEXP eta, SEXP increments, SEXP steps, SEXP n_threads);
}
