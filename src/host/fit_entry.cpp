// quoria_fit_cpp: converts and checks the 23 arguments, bins the data, runs the
// boosting loop and returns the fitted-model list.
#include <Rcpp.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "binning/binning.h"
#include "boosting/fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/model_list.h"

extern "C" SEXP quoria_fit_cpp(SEXP x_s, SEXP time_s, SEXP status_s, SEXP objective_s,
                               SEXP ntrees_s, SEXP learning_rate_s, SEXP max_depth_s,
                               SEXP min_node_size_s, SEXP max_bins_s, SEXP subsample_s,
                               SEXP colsample_s, SEXP lambda_s, SEXP gamma_s, SEXP min_hess_s,
                               SEXP seed_s, SEXP n_threads_s, SEXP verbose_s, SEXP x_valid_s,
                               SEXP time_valid_s, SEXP status_valid_s,
                               SEXP early_stopping_rounds_s, SEXP fg_weight_s,
                               SEXP fg_weight_valid_s) {
  BEGIN_RCPP
  // Conversions in the documented order: the first failing one names the error.
  const Rcpp::NumericMatrix x(x_s);
  const std::size_t n = static_cast<std::size_t>(x.nrow());
  const Rcpp::NumericVector time(time_s);
  const Rcpp::IntegerVector status(status_s);
  const std::string objective = Rcpp::as<std::string>(objective_s);
  const int ntrees = Rcpp::as<int>(ntrees_s);
  const double learning_rate = Rcpp::as<double>(learning_rate_s);
  const int max_depth = Rcpp::as<int>(max_depth_s);
  const int min_node_size = Rcpp::as<int>(min_node_size_s);
  const int max_bins = Rcpp::as<int>(max_bins_s);
  const double subsample = Rcpp::as<double>(subsample_s);
  const double colsample = Rcpp::as<double>(colsample_s);
  const double lambda = Rcpp::as<double>(lambda_s);
  const double gamma = Rcpp::as<double>(gamma_s);
  const double min_hess = Rcpp::as<double>(min_hess_s);
  const int seed = Rcpp::as<int>(seed_s);
  int n_threads = Rcpp::as<int>(n_threads_s);
  const bool verbose = Rcpp::as<bool>(verbose_s);
  const int early_stopping_rounds = Rcpp::as<int>(early_stopping_rounds_s);
  const Rcpp::NumericMatrix x_valid(x_valid_s);
  const std::size_t n_valid = static_cast<std::size_t>(x_valid.nrow());
  const Rcpp::NumericVector time_valid(time_valid_s);
  const Rcpp::IntegerVector status_valid(status_valid_s);
  const Rcpp::NumericVector fg_weight(fg_weight_s);
  const Rcpp::NumericVector fg_weight_valid(fg_weight_valid_s);

  const bool validation = n_valid > 0 && early_stopping_rounds > 0;
  if (n_threads < 1) n_threads = -1;
  const int p = x.ncol();
  if (static_cast<std::size_t>(time.size()) != n ||
      static_cast<std::size_t>(status.size()) != n) {
    throw std::invalid_argument("`time` and `status` must match `nrow(x)`.");
  }
  const ObjectiveKind kind = select_objective(objective);
  // Everything the loop reads must be there: nothing is read past a vector.
  if (validation) {
    check_validation_inputs(static_cast<std::size_t>(p), static_cast<std::size_t>(x_valid.ncol()),
                            n_valid,
                            {{"time_valid", static_cast<std::size_t>(time_valid.size())},
                             {"status_valid", static_cast<std::size_t>(status_valid.size())}});
  }
  if (kind == ObjectiveKind::finegray) {
    if (static_cast<std::size_t>(fg_weight.size()) < n) {
      throw std::invalid_argument("`fg_weight` must have at least `nrow(x)` elements.");
    }
    if (validation && static_cast<std::size_t>(fg_weight_valid.size()) < n_valid) {
      throw std::invalid_argument(
          "`fg_weight_valid` must have at least `nrow(x_valid)` elements.");
    }
  }

  std::vector<std::vector<double>> cuts;
  std::vector<int> max_bin_by_feature;
  const BinnedMatrix bins = build_cuts(as_view(x), max_bins, cuts, max_bin_by_feature, n_threads);
  BinnedMatrix valid_bins;
  if (validation) valid_bins = bin_matrix(as_view(x_valid), cuts, n_threads);

  FitSettings settings;
  settings.objective = kind;
  settings.ntrees = ntrees;
  settings.learning_rate = learning_rate;
  settings.subsample = subsample;
  settings.seed = seed;
  settings.verbose = verbose;
  settings.early_stopping_rounds = early_stopping_rounds;
  settings.grow.max_depth = max_depth;
  settings.grow.min_node_size = min_node_size;
  settings.grow.lambda = lambda;
  settings.grow.gamma = gamma;
  settings.grow.min_hess = min_hess;
  settings.grow.colsample = colsample;
  settings.grow.n_threads = n_threads;

  FitData data;
  data.bins = &bins;
  data.max_bin_by_feature = &max_bin_by_feature;
  data.time = as_span(time);
  data.status = as_span(status);
  data.fg_weight = as_span(fg_weight);
  data.validation = validation;
  data.valid_bins = &valid_bins;
  data.n_valid = validation ? n_valid : 0;
  data.time_valid = as_span(time_valid);
  data.status_valid = as_span(status_valid);
  data.fg_weight_valid = as_span(fg_weight_valid);

  const FitResult fit = run_fit(settings, data, Rcpp::Rcout);

  const int n_trees = static_cast<int>(fit.trees.size());
  const ValidationState& v = fit.validation;
  Rcpp::List trees = trees_to_list(fit.trees);
  Rcpp::CharacterVector names = feature_names(x, p);
  Rcpp::NumericVector importance(fit.importance.begin(), fit.importance.end());
  Rcpp::NumericVector history(v.history.begin(), v.history.end());
  // The objective goes back as received, encoding included.
  const Rcpp::CharacterVector objective_out =
      TYPEOF(objective_s) == STRSXP
          ? Rcpp::CharacterVector(Rf_ScalarString(STRING_ELT(objective_s, 0)))
          : Rcpp::CharacterVector::create(objective);
  return Rcpp::List::create(
      Rcpp::Named("objective") = objective_out, Rcpp::Named("init_score") = fit.init_score,
      Rcpp::Named("trees") = trees, Rcpp::Named("feature_names") = names,
      Rcpp::Named("feature_importance") = importance, Rcpp::Named("cuts") = cuts_to_list(cuts),
      Rcpp::Named("max_bin_by_feature") =
          Rcpp::IntegerVector(max_bin_by_feature.begin(), max_bin_by_feature.end()),
      Rcpp::Named("learning_rate") = learning_rate, Rcpp::Named("max_depth") = max_depth,
      Rcpp::Named("min_node_size") = min_node_size, Rcpp::Named("max_bins") = max_bins,
      Rcpp::Named("survival_sigma") = 1.0,
      Rcpp::Named("best_iteration") = v.reported_best_iteration(n_trees),
      Rcpp::Named("validation_history") = history,
      Rcpp::Named("stopping_reason") = v.stopping_reason);
  END_RCPP
}
