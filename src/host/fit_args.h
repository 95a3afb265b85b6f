// The arguments that the positional single-objective fit and competing-risks
// fit share, converted and checked in one place.
#pragma once

#include <Rcpp.h>

#include <vector>

#include "boosting/boost.h"

// The training data: arguments 1 to 3 of both fits (x, time, status).
struct DataArgs {
  Rcpp::NumericMatrix x;
  Rcpp::NumericVector time;
  Rcpp::IntegerVector status;
  DataArgs(SEXP x_s, SEXP time_s, SEXP status_s);
  // "`time` and `status` must match `nrow(x)`." unless both have nrow(x) elements.
  void check_lengths() const;
};

// Arguments 5 to 21 of both fits, from ntrees to early_stopping_rounds: the
// scalars in that order (early_stopping_rounds last), then x_valid,
// time_valid and status_valid. Validation is on when x_valid has rows and
// early_stopping_rounds > 0.
struct SettingsArgs {
  BoostSettings settings;
  Rcpp::NumericMatrix x_valid;
  Rcpp::NumericVector time_valid;
  Rcpp::IntegerVector status_valid;
  bool validation = false;
  explicit SettingsArgs(SEXP const* args);
  // With validation on: x_valid has ncol(x) columns and time_valid and
  // status_valid at least nrow(x_valid) elements.
  void check_validation(const DataArgs& data) const;
};

// Bins the training matrix and, with validation on, the validation matrix.
FitBins bin_args(const DataArgs& data, const SettingsArgs& args);
