// quoria_fit_ccsh_cpp: the competing-risks fit (cause-specific hazards) and its
// result list.
#include <Rcpp.h>

#include <stdexcept>

#include "competing_risks/competing_fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/fit_args.h"
#include "host/model_list.h"

// Turns positional R arguments into one competing-risks fit and returns its result list.
// Conversion comes first, then the checks of lengths, cause count and validation shapes, then the
// memory estimate, so bad input fails before the rows are binned. The bins feed the boosting loop,
// which is given R's output stream for its progress. A C++ exception on the way reaches R as an
// error.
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
  // SettingsArgs reads this array by position, so the order is fixed: slot 13 is x_valid, slot 16
  // early_stopping_rounds.
  const SEXP settings_s[] = {ntrees_s,     learning_rate_s, max_depth_s,    min_node_size_s,
                             max_bins_s,   subsample_s,     colsample_s,    lambda_s,
                             gamma_s,      min_hess_s,      seed_s,         n_threads_s,
                             verbose_s,    x_valid_s,       time_valid_s,   status_valid_s,
                             early_stopping_rounds_s};
  const SettingsArgs args(settings_s);

  data.check_lengths();
  if (n_causes < 2) throw std::invalid_argument("`ccsh` needs at least two causes.");
  // With 50 validation rows but early_stopping_rounds at 0, validation is off and the shapes go
  // unchecked.
  args.check_validation(data);
  // For 3 causes, 1000 training and 200 validation rows, the per-row part is 3 * (24000 + 2400) =
  // 79200 bytes.
  check_competing_memory(n_causes, static_cast<double>(data.x.nrow()),
                         args.validation ? static_cast<double>(args.x_valid.nrow()) : 0.0,
                         static_cast<double>(data.x.ncol()), args.settings);

  // The spans set here view vectors owned by data and args, which must outlive the fit.
  CompetingData competing;
  competing.n_causes = n_causes;
  competing.train.time = as_span(data.time);
  competing.train.status = as_span(data.status);
  competing.validation = args.validation;
  competing.valid.time = as_span(args.time_valid);
  competing.valid.status = as_span(args.status_valid);
  const FitBins bins = bin_args(data, args);
  BoostResult fit = fit_competing(args.settings, bins, competing, Rcpp::Rcout);

  return per_cause_result(fit, feature_names(data.x, data.x.ncol()), bins, args.settings);
  END_RCPP
}
