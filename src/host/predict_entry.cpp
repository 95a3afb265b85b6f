// quoria_predict_cpp: raw scores of a fitted model on new data;
// quoria_link_cpp: the link scores of every output of a model in one pass;
// quoria_cif_cpp: cumulative incidences of competing causes from the scores.
#include <Rcpp.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "apply/incidence.h"
#include "apply/predict.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/model_reader.h"

// The third argument is part of the registered signature and never read.
extern "C" SEXP quoria_predict_cpp(SEXP model_s, SEXP x_s, SEXP) {
  BEGIN_RCPP
  const Rcpp::List model_list(model_s);
  const Rcpp::NumericMatrix x(x_s);
  // Everything is read and checked before the first tree is walked.
  const PredictionModel model =
      read_prediction_model(model_list, static_cast<std::size_t>(x.ncol()));
  Rcpp::NumericVector score(x.nrow());
  predict_links(model, as_view(x), Span<const double>(), score.begin(), 1);
  return score;
  END_RCPP
}

// A double matrix nrow(x) x K: column k holds the link scores of output k of
// the model list (K = 1, or the causes of a competing-risks fit), each row's
// offset included when `offset` is not NULL.
extern "C" SEXP quoria_link_cpp(SEXP model_s, SEXP x_s, SEXP offset_s, SEXP n_threads_s) {
  BEGIN_RCPP
  if (TYPEOF(model_s) != VECSXP) throw std::invalid_argument("`model` must be a model list.");
  const Rcpp::List model_list(model_s);
  const Rcpp::NumericMatrix x = matrix_arg(x_s);
  const Rcpp::NumericVector offset =
      Rf_isNull(offset_s) ? Rcpp::NumericVector(0) : numeric_arg(offset_s);
  const int n_threads = int_arg(n_threads_s);
  if (!Rf_isNull(offset_s) && offset.size() != x.nrow()) {
    throw std::invalid_argument("`offset` must have one element per row of `x`.");
  }
  const PredictionModel model =
      read_output_model(model_list, static_cast<std::size_t>(x.ncol()));
  // Every cell is written by predict_links: no zero fill first.
  Rcpp::NumericVector out = result_vector(
      static_cast<double>(x.nrow()) * static_cast<double>(model.n_outputs), "the link scores");
  out.attr("dim") = Rcpp::IntegerVector::create(x.nrow(), static_cast<int>(model.n_outputs));
  predict_links(model, as_view(x), as_span(offset), out.begin(), n_threads);
  return out;
  END_RCPP
}

// A double array nrow(eta) x length(steps) x ncol(eta) of Aalen-Johansen
// incidences (see aalen_johansen): eta holds clamped link scores, one column
// per cause; increments one row per grid time and one column per cause;
// steps, per output time, the number of grid times at or before it.
extern "C" SEXP quoria_cif_cpp(SEXP eta_s, SEXP increments_s, SEXP steps_s, SEXP n_threads_s) {
  BEGIN_RCPP
  const Rcpp::NumericMatrix eta = matrix_arg(eta_s);
  const Rcpp::NumericMatrix increments = matrix_arg(increments_s);
  const Rcpp::IntegerVector steps_r = integer_arg(steps_s);
  const int n_threads = int_arg(n_threads_s);
  if (increments.ncol() != eta.ncol()) {
    throw std::invalid_argument("`increments` must have one column per column of `eta`.");
  }
  std::vector<int> steps(steps_r.begin(), steps_r.end());
  for (const int s : steps) {
    if (s == NA_INTEGER || s < 0 || s > increments.nrow()) {
      throw std::invalid_argument("`steps` must lie in 0 ... nrow(increments).");
    }
  }
  const double cells = static_cast<double>(eta.nrow()) * static_cast<double>(steps.size()) *
                       static_cast<double>(eta.ncol());
  // Every cell is written by aalen_johansen: no zero fill first.
  Rcpp::NumericVector out = result_vector(cells, "the incidences");
  out.attr("dim") = Rcpp::IntegerVector::create(eta.nrow(), static_cast<int>(steps.size()),
                                                eta.ncol());
  aalen_johansen(as_view(eta), as_view(increments), steps, out.begin(), n_threads);
  return out;
  END_RCPP
}
