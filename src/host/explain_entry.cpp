// quoria_leaf_index_cpp and quoria_contrib_cpp: leaf indices and per-feature
// contributions of a fitted model on new data.
#include <Rcpp.h>

#include <climits>
#include <stdexcept>

#include "apply/explain.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/model_reader.h"

// An integer matrix nrow(x) x trees: the 0-based position, in each tree's
// node vectors, of the leaf each row reaches.
extern "C" SEXP quoria_leaf_index_cpp(SEXP model_s, SEXP x_s, SEXP n_threads_s) {
  BEGIN_RCPP
  if (TYPEOF(model_s) != VECSXP) throw std::invalid_argument("`model` must be a model list.");
  const Rcpp::List model_list(model_s);
  const Rcpp::NumericMatrix x(x_s);
  const int n_threads = Rcpp::as<int>(n_threads_s);
  // Everything is read and checked before the first tree is walked.
  const PredictionModel model =
      read_output_model(model_list, static_cast<std::size_t>(x.ncol()));
  if (model.trees.size() > static_cast<std::size_t>(INT_MAX)) {
    throw std::invalid_argument("`model$trees` has too many trees for a matrix.");
  }
  Rcpp::IntegerMatrix out(x.nrow(), static_cast<int>(model.trees.size()));
  leaf_indices(model, as_view(x), Span<int>(out.begin(), static_cast<std::size_t>(out.size())),
               n_threads);
  return out;
  END_RCPP
}

// A double array nrow(x) x (ncol(x) + 1) x K: per output of the model list,
// the contributions of the features and, last, the bias.
extern "C" SEXP quoria_contrib_cpp(SEXP model_s, SEXP x_s, SEXP covers_s, SEXP n_threads_s) {
  BEGIN_RCPP
  if (TYPEOF(model_s) != VECSXP) throw std::invalid_argument("`model` must be a model list.");
  const Rcpp::List model_list(model_s);
  const Rcpp::NumericMatrix x(x_s);
  const Rcpp::List covers(covers_s);
  const int n_threads = Rcpp::as<int>(n_threads_s);
  const ExplainModel model =
      read_explain_model(model_list, covers, static_cast<std::size_t>(x.ncol()));
  const R_xlen_t n = x.nrow();
  const R_xlen_t width = static_cast<R_xlen_t>(x.ncol()) + 1;
  const R_xlen_t n_outputs = static_cast<R_xlen_t>(model.n_outputs);
  // tree_shap fills every cell.
  Rcpp::NumericVector out = result_vector(
      static_cast<double>(n) * static_cast<double>(width) * static_cast<double>(n_outputs),
      "the contributions");
  out.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(n), static_cast<int>(width),
                                                static_cast<int>(n_outputs));
  tree_shap(model, as_view(x), as_mut_span(out), n_threads);
  return out;
  END_RCPP
}
