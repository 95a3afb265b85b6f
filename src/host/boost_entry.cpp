// quoria_boost_cpp: every fit through one entry, its settings given by name.
// quoria_first_gradients_cpp: the gradients and hessians of a fit's first
// iteration, from the problem the fit builds.
//
// The settings (settings_reader.h) and the responses (response_reader.h) are
// read by name; validation data must have the training columns. Validation
// is on exactly when `valid` is given.
//
// Between trees, on the calling thread, a fit checks for a user interrupt and
// keeps the progress line of long fits (fit_monitor.h). An interrupt ends the
// fit: its C++ frames unwind first (releasing everything the fit holds), then
// R's interrupt is signalled from the entry's own frame.
#include <Rcpp.h>

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "boosting/fit.h"
#include "competing_risks/competing_fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/fit_monitor.h"
#include "host/model_list.h"
#include "host/response_reader.h"
#include "host/settings_reader.h"

// R's interrupt, as R_ext/GraphicsDevice.h declares it.
extern "C" void Rf_onintr(void);

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

// A numeric matrix with at least one row and column; `what` names it.
Rcpp::NumericMatrix feature_matrix(SEXP s, const std::string& what) {
  const SEXP dim = Rf_getAttrib(s, R_DimSymbol);
  const int type = TYPEOF(s);
  if ((type != REALSXP && type != INTSXP && type != LGLSXP) || Rf_length(dim) != 2) {
    fail(what + " must be a numeric matrix.");
  }
  Rcpp::NumericMatrix x = matrix_arg(s);
  if (x.nrow() == 0) fail(what + " must have at least one row.");
  if (x.ncol() == 0) fail(what + " must have at least one column.");
  return x;
}

// Element `name` of `valid`, which must be there.
SEXP valid_element(SEXP valid, const char* name) {
  const std::vector<std::string> names = element_names(valid, "`valid`");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return VECTOR_ELT(valid, static_cast<R_xlen_t>(i));
  }
  fail(std::string("`valid` lacks the element `") + name + "`.");
}

// The fit itself, for boost_fit() below.
SEXP boost_fit_body(const Rcpp::NumericMatrix& x, FitParams& p, SEXP response_s, SEXP valid_s,
                    FitMonitor& monitor) {
  if (x.nrow() > INT_MAX) fail("`x` must have fewer than 2^31 rows.");
  const ResponseArgs response = read_response(response_s, "response", p, x.nrow());
  const bool validation = !Rf_isNull(valid_s);
  Rcpp::NumericMatrix x_valid(0, x.ncol());
  ResponseArgs valid_response;
  if (validation) {
    if (TYPEOF(valid_s) != VECSXP) {
      fail("`valid` must be NULL or a list with `x` and the response.");
    }
    x_valid = feature_matrix(valid_element(valid_s, "x"), "`valid$x`");
    if (x_valid.ncol() != x.ncol()) {
      fail("`valid$x` must have the " + std::to_string(x.ncol()) + " columns of `x`; it has " +
           std::to_string(x_valid.ncol()) + ".");
    }
    if (x_valid.nrow() > INT_MAX) fail("`valid$x` must have fewer than 2^31 rows.");
    valid_response = read_response(valid_s, "valid", p, x_valid.nrow(), "x");
  }
  BoostSettings& settings = p.settings;
  settings.keep_covers = true;
  settings.subject = Span<const int>(response.subject);
  settings.n_subjects = response.n_subjects;
  const Rcpp::CharacterVector names = feature_names(x, x.ncol());
  const ObjectiveTraits& objective = *p.objective;

  if (objective.competing) {
    check_competing_memory(p.n_causes, static_cast<double>(x.nrow()),
                           static_cast<double>(x_valid.nrow()), static_cast<double>(x.ncol()),
                           settings);
  }
  const FitBins bins = bin_fit_data(as_view(x), as_view(x_valid), validation, settings.max_bins,
                                    settings.grow.n_threads);
  if (objective.competing) {
    CompetingData data;
    data.n_causes = p.n_causes;
    data.train = fit_rows(response);
    data.validation = validation;
    data.valid = fit_rows(valid_response);
    BoostResult fit = fit_competing(settings, bins, data, Rcpp::Rcout);
    monitor.finish(fit.n_iterations);
    const Rcpp::List covers = covers_to_list(fit.covers);
    return concat_lists(competing_result(fit, names, bins, settings),
                        Rcpp::List::create(Rcpp::Named("node_covers") = covers));
  }
  ObjectiveFitData data;
  data.objective = objective.kind;
  data.train = fit_rows(response);
  data.validation = validation;
  data.valid = fit_rows(valid_response);
  data.aft_sigma = p.aft_sigma;
  data.estimate_aft_sigma = p.estimate_aft_sigma;
  const ObjectiveFit fit = run_fit(settings, bins, data, Rcpp::Rcout);
  monitor.finish(fit.boost.n_iterations);
  return concat_lists(
      single_model_list(Rcpp::CharacterVector::create(objective.name), fit.init_score, fit.boost,
                        names, bins, settings, fit.aft_sigma),
      Rcpp::List::create(Rcpp::Named("node_covers") = covers_to_list(fit.boost.covers)));
}

// The fit of quoria_boost_cpp; `stopped` is set, and NULL returned, when the
// fit was stopped by an interrupt.
SEXP boost_fit(SEXP x_s, SEXP response_s, SEXP params_s, SEXP valid_s, bool& stopped) {
  BEGIN_RCPP
  const Rcpp::NumericMatrix x = feature_matrix(x_s, "`x`");
  FitParams p = read_fit_params(params_s);
  FitMonitor monitor(p.settings.ntrees, p.progress, p.progress_after, p.settings.verbose,
                     p.interrupt_after);
  p.settings.after_tree = [&monitor](int trees_done) { return monitor.after_tree(trees_done); };
  try {
    return boost_fit_body(x, p, response_s, valid_s, monitor);
  } catch (const FitStopped&) {
    stopped = true;
    return R_NilValue;
  }
  END_RCPP
}

}  // namespace

extern "C" SEXP quoria_boost_cpp(SEXP x_s, SEXP response_s, SEXP params_s, SEXP valid_s) {
  bool stopped = false;
  const SEXP out = boost_fit(x_s, response_s, params_s, valid_s, stopped);
  if (stopped) {
    // No C++ object lives in this frame: R's interrupt may jump from here.
    // It returns only if a handler resumed, or interrupts are suspended.
    Rf_onintr();
    Rf_error("the fit was interrupted.");
  }
  return out;
}

// The gradients and hessians of the first iteration and the training loss
// there, at the objective's initial score plus the offsets, from the
// problem run_fit() builds: weights, strata and entry times count as in the
// fit and, with `estimate_aft_sigma`, the AFT scale is the one estimated at
// those scores, as the fit's first tree has it. For "competing", of the
// all-cause Cox hazard (an event of any cause 1 ... n_causes as the event)
// at 0 plus the offsets. `params` is the fit's.
extern "C" SEXP quoria_first_gradients_cpp(SEXP response_s, SEXP params_s) {
  BEGIN_RCPP
  const FitParams p = read_fit_params(params_s);
  const ResponseArgs r = read_response(response_s, "response", p, -1);
  if (r.time.size() > INT_MAX) fail("`response$time` must have fewer than 2^31 elements.");
  const std::size_t n = static_cast<std::size_t>(r.time.size());
  ObjectiveFitData data;
  data.objective = p.objective->kind;
  data.train = fit_rows(r);
  data.aft_sigma = p.aft_sigma;
  data.estimate_aft_sigma = p.estimate_aft_sigma;
  std::vector<int> any_event;
  if (p.objective->competing) {
    any_event = any_cause(data.train.status, p.n_causes);
    data.train.status = Span<const int>(any_event);
  }
  ObjectiveProblem problem(data, n, 0, p.settings.grow.n_threads);
  const std::vector<double> score = start_scores(n, 1, problem.init_score(), data.train.offset);
  std::vector<double> gh(2 * n);  // row by row: gradient, hessian
  problem.gradients(score.data(), gh.data());
  const double loss = problem.training_loss(score.data());
  Rcpp::NumericVector grad(static_cast<R_xlen_t>(n));
  Rcpp::NumericVector hess(static_cast<R_xlen_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    grad[static_cast<R_xlen_t>(i)] = gh[2 * i];
    hess[static_cast<R_xlen_t>(i)] = gh[2 * i + 1];
  }
  return Rcpp::List::create(Rcpp::Named("grad") = grad, Rcpp::Named("hess") = hess,
                            Rcpp::Named("init_score") = problem.init_score(),
                            Rcpp::Named("loss") = loss);
  END_RCPP
}
