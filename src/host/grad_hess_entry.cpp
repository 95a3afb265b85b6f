// quoria_grad_hess_cpp: one objective's gradient and hessian at given scores.
#include <Rcpp.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "host/convert.h"
#include "host/entries.h"
#include "objectives/objectives.h"

namespace {

// The objectives read the first n elements of each response vector they use;
// a shorter one would be read past its end.
void check_length(R_xlen_t size, R_xlen_t n, const char* message) {
  if (size < n) throw std::invalid_argument(message);
}

}  // namespace

extern "C" SEXP quoria_grad_hess_cpp(SEXP score_s, SEXP time_s, SEXP status_s,
                                     SEXP objective_s, SEXP fg_weight_s) {
  BEGIN_RCPP
  // Convert in parameter order, whatever the objective.
  const Rcpp::NumericVector score(score_s);
  const Rcpp::NumericVector time(time_s);
  const Rcpp::IntegerVector status(status_s);
  const std::string objective = Rcpp::as<std::string>(objective_s);
  const Rcpp::NumericVector fg_weight(fg_weight_s);

  const R_xlen_t n = score.size();
  // Rows are 32-bit indices in the sorted objectives.
  if (n > INT_MAX) throw std::invalid_argument("`score` must have at most 2^31 - 1 elements.");
  const ObjectiveKind kind = select_objective(objective);
  const bool reads_status = kind != ObjectiveKind::regression && kind != ObjectiveKind::binary;
  check_length(time.size(), n, "`time` must have one element per score.");
  if (reads_status) check_length(status.size(), n, "`status` must have one element per score.");
  if (kind == ObjectiveKind::finegray) {
    check_length(fg_weight.size(), n, "`fg_weight` must have one element per score.");
  }

  Rcpp::NumericVector grad(n);
  Rcpp::NumericVector hess(n);
  const std::size_t rows = static_cast<std::size_t>(n);
  const Span<const double> sc = as_span(score);
  // Longer response vectors are read over their first n elements only.
  const Span<const double> tm = as_span(time).first(rows);
  const Span<const int> st = reads_status ? as_span(status).first(rows) : Span<const int>();
  const Span<const double> fw =
      kind == ObjectiveKind::finegray ? as_span(fg_weight).first(rows) : Span<const double>();
  const Span<double> g = as_mut_span(grad);
  const Span<double> h = as_mut_span(hess);
  switch (kind) {
    case ObjectiveKind::finegray: finegray_grad_hess(sc, tm, st, fw, g, h); break;
    case ObjectiveKind::aft: aft_grad_hess(sc, tm, st, g, h); break;
    case ObjectiveKind::pexp: pexp_grad_hess(sc, tm, st, g, h); break;
    case ObjectiveKind::regression: regression_grad_hess(sc, tm, g, h); break;
    case ObjectiveKind::binary: binary_grad_hess(sc, tm, g, h); break;
    case ObjectiveKind::cox: cox_grad_hess(sc, tm, st, g, h); break;
  }
  return Rcpp::List::create(Rcpp::Named("grad") = grad, Rcpp::Named("hess") = hess);
  END_RCPP
}
