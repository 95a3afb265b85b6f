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
  const Rcpp::NumericVector score = numeric_arg(score_s);
  const Rcpp::NumericVector time = numeric_arg(time_s);
  const Rcpp::IntegerVector status = integer_arg(status_s);
  const std::string objective = string_arg(objective_s);
  const Rcpp::NumericVector fg_weight = numeric_arg(fg_weight_s);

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
  // Longer response vectors are read over their first n elements only.
  Response response;
  response.outcome = as_span(time).first(rows);
  if (reads_status) response.status = as_span(status).first(rows);
  if (kind == ObjectiveKind::finegray) response.fg_weight = as_span(fg_weight).first(rows);
  const TimeBlocks blocks =
      uses_time_order(kind) ? group_time_blocks(response.outcome) : TimeBlocks();
  ObjectiveScratch scratch;
  objective_grad_hess(kind, as_span(score), response, blocks, scratch, as_mut_span(grad),
                      as_mut_span(hess));
  return Rcpp::List::create(Rcpp::Named("grad") = grad, Rcpp::Named("hess") = hess);
  END_RCPP
}
