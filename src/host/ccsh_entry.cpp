// quoria_fit_ccsh_cpp: the cause-specific hazards fit and its result list.
#include <Rcpp.h>

#include <stdexcept>

#include "competing_risks/ccsh_fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/model_list.h"

namespace {

// One cause's model: the keys and types of a single-objective model list, cut
// short after "max_bins", so prediction and importance take it unchanged. The
// names and the importance are the very R vectors every cause shares.
Rcpp::List cause_model(const std::vector<TreeModel>& trees, const CcshFit& fit,
                       const Rcpp::CharacterVector& names, const Rcpp::NumericVector& importance,
                       double learning_rate, int max_depth, int min_node_size, int max_bins) {
  return Rcpp::List::create(
      Rcpp::Named("objective") = "cox", Rcpp::Named("init_score") = 0.0,
      Rcpp::Named("trees") = trees_to_list(trees), Rcpp::Named("feature_names") = names,
      Rcpp::Named("feature_importance") = importance,
      Rcpp::Named("cuts") = cuts_to_list(fit.cuts),
      Rcpp::Named("max_bin_by_feature") =
          Rcpp::IntegerVector(fit.max_bin_by_feature.begin(), fit.max_bin_by_feature.end()),
      Rcpp::Named("learning_rate") = learning_rate, Rcpp::Named("max_depth") = max_depth,
      Rcpp::Named("min_node_size") = min_node_size, Rcpp::Named("max_bins") = max_bins);
}

}  // namespace

extern "C" SEXP quoria_fit_ccsh_cpp(SEXP x_s, SEXP time_s, SEXP status_s, SEXP n_causes_s,
                                    SEXP ntrees_s, SEXP learning_rate_s, SEXP max_depth_s,
                                    SEXP min_node_size_s, SEXP max_bins_s, SEXP subsample_s,
                                    SEXP colsample_s, SEXP lambda_s, SEXP gamma_s,
                                    SEXP min_hess_s, SEXP seed_s, SEXP n_threads_s,
                                    SEXP verbose_s, SEXP x_valid_s, SEXP time_valid_s,
                                    SEXP status_valid_s, SEXP early_stopping_rounds_s) {
  BEGIN_RCPP
  // Convert in parameter order: the first failing conversion names the error.
  const Rcpp::NumericMatrix x(x_s);
  const Rcpp::NumericVector time(time_s);
  const Rcpp::IntegerVector status(status_s);
  const int n_causes = Rcpp::as<int>(n_causes_s);
  CcshSettings settings;
  settings.ntrees = Rcpp::as<int>(ntrees_s);
  settings.learning_rate = Rcpp::as<double>(learning_rate_s);
  settings.grow.max_depth = Rcpp::as<int>(max_depth_s);
  settings.grow.min_node_size = Rcpp::as<int>(min_node_size_s);
  settings.max_bins = Rcpp::as<int>(max_bins_s);
  settings.subsample = Rcpp::as<double>(subsample_s);
  settings.grow.colsample = Rcpp::as<double>(colsample_s);
  settings.grow.lambda = Rcpp::as<double>(lambda_s);
  settings.grow.gamma = Rcpp::as<double>(gamma_s);
  settings.grow.min_hess = Rcpp::as<double>(min_hess_s);
  settings.seed = Rcpp::as<int>(seed_s);
  const int n_threads = Rcpp::as<int>(n_threads_s);
  settings.verbose = Rcpp::as<bool>(verbose_s);
  settings.early_stopping_rounds = Rcpp::as<int>(early_stopping_rounds_s);
  const Rcpp::NumericMatrix x_valid(x_valid_s);
  const Rcpp::NumericVector time_valid(time_valid_s);
  const Rcpp::IntegerVector status_valid(status_valid_s);

  const std::size_t n = static_cast<std::size_t>(x.nrow());
  const std::size_t n_valid = static_cast<std::size_t>(x_valid.nrow());
  const bool valid_on = n_valid > 0 && settings.early_stopping_rounds > 0;
  settings.grow.n_threads = n_threads < 1 ? -1 : n_threads;
  const int p = x.ncol();

  if (static_cast<std::size_t>(time.size()) != n || static_cast<std::size_t>(status.size()) != n) {
    throw std::invalid_argument("`time` and `status` must match `nrow(x)`.");
  }
  if (n_causes < 2) throw std::invalid_argument("`ccsh` needs at least two causes.");
  // Every cause keeps n scores, gradients and hessians: more causes than rows
  // cannot all be observed, and a mistyped count must not exhaust memory.
  // Two causes are always allowed, so empty and one-row data stay regular input.
  if (n_causes > 2 && static_cast<std::size_t>(n_causes) > n) {
    throw std::invalid_argument("`n_causes` must not exceed `nrow(x)`.");
  }
  if (valid_on) {
    check_validation_inputs(static_cast<std::size_t>(p), static_cast<std::size_t>(x_valid.ncol()),
                            n_valid,
                            {{"time_valid", static_cast<std::size_t>(time_valid.size())},
                             {"status_valid", static_cast<std::size_t>(status_valid.size())}});
  }

  CcshData data;
  data.x = as_view(x);
  data.time = as_span(time);
  data.status = as_span(status);
  data.n_causes = n_causes;
  data.x_valid = as_view(x_valid);
  data.time_valid = as_span(time_valid);
  data.status_valid = as_span(status_valid);
  CcshFit fit = fit_ccsh(data, settings, Rcpp::Rcout);

  const Rcpp::CharacterVector names = feature_names(x_s, p);
  const Rcpp::NumericVector importance(fit.importance.begin(), fit.importance.end());
  Rcpp::List fits(n_causes);
  for (int c = 0; c < n_causes; ++c) {
    std::vector<TreeModel>& trees = fit.trees[static_cast<std::size_t>(c)];
    fits[c] = cause_model(trees, fit, names, importance, settings.learning_rate,
                          settings.grow.max_depth, settings.grow.min_node_size,
                          settings.max_bins);
    std::vector<TreeModel>().swap(trees);  // its lists are built: release it early
  }
  const std::vector<double>& history = fit.validation.history;
  return Rcpp::List::create(
      Rcpp::Named("fits") = fits, Rcpp::Named("feature_importance") = importance,
      Rcpp::Named("best_iteration") = fit.validation.reported_best_iteration(fit.n_iterations),
      Rcpp::Named("validation_history") = Rcpp::NumericVector(history.begin(), history.end()),
      Rcpp::Named("stopping_reason") = fit.validation.stopping_reason);
  END_RCPP
}
