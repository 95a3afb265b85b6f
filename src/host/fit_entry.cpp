// quoria_fit_cpp: converts and checks the 23 arguments, bins the data, runs the
// boosting loop and returns the fitted-model list.
#include <Rcpp.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "boosting/fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/fit_args.h"
#include "host/model_list.h"

// Turns the R arguments into typed C++ values, checks that their lengths and settings agree, and
// passes the result through binning and the boosting loop to the model list. The response data
// reaches the loop as spans over the R vectors, so the converted vectors must stay alive until the
// loop returns. With validation off, the validation half of the fit data keeps its defaults and
// its row count is 0.
extern "C" SEXP quoria_fit_cpp(SEXP x_s, SEXP time_s, SEXP status_s, SEXP objective_s,
                               SEXP ntrees_s, SEXP learning_rate_s, SEXP max_depth_s,
                               SEXP min_node_size_s, SEXP max_bins_s, SEXP subsample_s,
                               SEXP colsample_s, SEXP lambda_s, SEXP gamma_s, SEXP min_hess_s,
                               SEXP seed_s, SEXP n_threads_s, SEXP verbose_s, SEXP x_valid_s,
                               SEXP time_valid_s, SEXP status_valid_s,
                               SEXP early_stopping_rounds_s, SEXP fg_weight_s,
                               SEXP fg_weight_valid_s) {
  // This macro and END_RCPP catch C++ exceptions and raise them as R errors, so the throws below
  // never unwind into R's C code.
  BEGIN_RCPP
  // Conversions in parameter order: the first failing one names the error.
  const DataArgs data(x_s, time_s, status_s);
  const std::string objective = string_arg(objective_s);
  // SettingsArgs receives a bare pointer and cannot see the array's length, so these 17 entries
  // must keep exactly this order. Note that the early stopping rounds come after the validation
  // data here.
  const SEXP settings_s[] = {ntrees_s,     learning_rate_s, max_depth_s,    min_node_size_s,
                             max_bins_s,   subsample_s,     colsample_s,    lambda_s,
                             gamma_s,      min_hess_s,      seed_s,         n_threads_s,
                             verbose_s,    x_valid_s,       time_valid_s,   status_valid_s,
                             early_stopping_rounds_s};
  const SettingsArgs args(settings_s);
  // Both weight vectors are converted for every objective, but their lengths matter only for
  // finegray.
  const Rcpp::NumericVector fg_weight = numeric_arg(fg_weight_s);
  const Rcpp::NumericVector fg_weight_valid = numeric_arg(fg_weight_valid_s);

  const std::size_t n = static_cast<std::size_t>(data.x.nrow());
  const std::size_t n_valid = args.validation ? static_cast<std::size_t>(args.x_valid.nrow()) : 0;
  // The order of these checks decides which message a call with several faults gets, so moving one
  // changes what users see.
  data.check_lengths();
  const ObjectiveKind kind = select_objective(objective);
  args.check_validation(data);
  if (kind == ObjectiveKind::finegray) {
    // Longer weights are accepted and cut to the first n below: for 100 rows, 120 weights pass and
    // 99 throw.
    if (static_cast<std::size_t>(fg_weight.size()) < n) {
      throw std::invalid_argument("`fg_weight` must have at least `nrow(x)` elements.");
    }
    if (args.validation && static_cast<std::size_t>(fg_weight_valid.size()) < n_valid) {
      throw std::invalid_argument(
          "`fg_weight_valid` must have at least `nrow(x_valid)` elements.");
    }
  }
  // The storage of a negative number of trees cannot be reserved; the message
  // is the one the fit has always given.
  if (args.settings.ntrees < 0) throw std::length_error("vector::reserve");

  // These fields are views, not copies. first() requires at least that many elements, which is why
  // the length checks come before it.
  ObjectiveFitData fit_data;
  fit_data.objective = kind;
  fit_data.train.time = as_span(data.time).first(n);
  fit_data.train.status = as_span(data.status).first(n);
  if (kind == ObjectiveKind::finegray) fit_data.train.fg_weight = as_span(fg_weight).first(n);
  fit_data.validation = args.validation;
  if (args.validation) {
    fit_data.valid.time = as_span(args.time_valid).first(n_valid);
    fit_data.valid.status = as_span(args.status_valid).first(n_valid);
    if (kind == ObjectiveKind::finegray) {
      fit_data.valid.fg_weight = as_span(fg_weight_valid).first(n_valid);
    }
  }

  // The bins are kept beyond the fit because the model list also stores their cut points and bin
  // limits.
  const FitBins bins = bin_args(data, args);
  const ObjectiveFit fit = run_fit(args.settings, bins, fit_data, Rcpp::Rcout);

  // The objective goes back as received, encoding included.
  const Rcpp::CharacterVector objective_out =
      TYPEOF(objective_s) == STRSXP
          ? Rcpp::CharacterVector(Rf_ScalarString(STRING_ELT(objective_s, 0)))
          : Rcpp::CharacterVector::create(objective);
  // The last parameter, survival_sigma, is left at its default of 1.
  return single_model_list(objective_out, fit.init_score, fit.boost,
                           feature_names(data.x, data.x.ncol()), bins, args.settings);
  END_RCPP
}
