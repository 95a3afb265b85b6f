// quoria_fit_ccsh_cpp: the cause-specific hazards fit and its result list.
#include <Rcpp.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/memory.h"
#include "competing_risks/ccsh_fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/fit_args.h"
#include "host/model_list.h"

extern "C" SEXP quoria_fit_ccsh_cpp(SEXP x_s, SEXP time_s, SEXP status_s, SEXP n_causes_s,
                                    SEXP ntrees_s, SEXP learning_rate_s, SEXP max_depth_s,
                                    SEXP min_node_size_s, SEXP max_bins_s, SEXP subsample_s,
                                    SEXP colsample_s, SEXP lambda_s, SEXP gamma_s,
                                    SEXP min_hess_s, SEXP seed_s, SEXP n_threads_s,
                                    SEXP verbose_s, SEXP x_valid_s, SEXP time_valid_s,
                                    SEXP status_valid_s, SEXP early_stopping_rounds_s) {
  BEGIN_RCPP
  // Conversions in parameter order: the first failing one names the error.
  const DataArgs data(x_s, time_s, status_s);
  const int n_causes = int_arg(n_causes_s);
  const SEXP settings_s[] = {ntrees_s,     learning_rate_s, max_depth_s,    min_node_size_s,
                             max_bins_s,   subsample_s,     colsample_s,    lambda_s,
                             gamma_s,      min_hess_s,      seed_s,         n_threads_s,
                             verbose_s,    x_valid_s,       time_valid_s,   status_valid_s,
                             early_stopping_rounds_s};
  const SettingsArgs args(settings_s);

  data.check_lengths();
  if (n_causes < 2) throw std::invalid_argument("`ccsh` needs at least two causes.");
  args.check_validation(data);
  // Every cause keeps a score, a gradient and a hessian per row, a score and
  // a leaf per validation row and room for its first trees, and its model
  // list repeats the cut table (at most min(n, max_bins) cut points of 8
  // bytes per feature, each vector with R's header). More causes than rows is
  // regular input; a count whose storage cannot be had fails here, before any
  // of it is allocated. The loop checks the trees it keeps as it goes.
  const double n = static_cast<double>(data.x.nrow());
  const double n_valid = args.validation ? static_cast<double>(args.x_valid.nrow()) : 0.0;
  const double reserved = static_cast<double>(reserve_count(args.settings.ntrees));
  constexpr double model_list_bytes = 2048.0;  // a cause's list without trees and cuts
  const double cuts = static_cast<double>(data.x.ncol()) *
                      (64.0 + 8.0 * std::min(n, std::max(0.0, args.settings.max_bins - 1.0)));
  check_memory(static_cast<double>(n_causes) *
               (24.0 * n + 12.0 * n_valid + sizeof(TreeModel) * (reserved + 1.0) +
                model_list_bytes + cuts));

  CcshData ccsh;
  ccsh.time = as_span(data.time);
  ccsh.status = as_span(data.status);
  ccsh.n_causes = n_causes;
  ccsh.validation = args.validation;
  ccsh.time_valid = as_span(args.time_valid);
  ccsh.status_valid = as_span(args.status_valid);
  const FitBins bins = bin_args(data, args);
  BoostResult fit = fit_ccsh(args.settings, bins, ccsh, Rcpp::Rcout);

  // One model list per cause, with the keys of a single-objective model list
  // up to "max_bins", so prediction and importance take it unchanged. The
  // names and the importance are the very R vectors every cause shares.
  const Rcpp::CharacterVector names = feature_names(data.x, data.x.ncol());
  const Rcpp::NumericVector importance(fit.importance.begin(), fit.importance.end());
  const Rcpp::CharacterVector cox = Rcpp::CharacterVector::create("cox");
  Rcpp::List fits(n_causes);
  for (int c = 0; c < n_causes; ++c) {
    std::vector<TreeModel>& trees = fit.trees[static_cast<std::size_t>(c)];
    fits[c] = model_list_head(cox, 0.0, trees, names, importance, bins, args.settings);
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
