// The one place that knows both worlds: argument conversion and views over
// Rcpp vectors and matrices. Keep the Rcpp objects alive while a view is in use.
#pragma once

#include <Rcpp.h>

#include <string>

#include "common/views.h"

// Argument conversion with R's coercion rules and Rcpp's messages. An R error
// raised while R coerces a value (a coercion warning turned into an error by
// options(warn = 2), say) unwinds the C++ frames of the routine first and
// then reaches the caller as that same error, so no native object is skipped.
SEXP coerce_arg(SEXP s, SEXPTYPE type);
int int_arg(SEXP s);
double double_arg(SEXP s);
bool bool_arg(SEXP s);
std::string string_arg(SEXP s);
Rcpp::NumericVector numeric_arg(SEXP s);
Rcpp::IntegerVector integer_arg(SEXP s);
Rcpp::NumericMatrix matrix_arg(SEXP s);

// A double vector of `cells` elements, left unfilled, for a result whose size
// comes from the caller's data. More cells than an R vector can hold fail
// with std::invalid_argument "<what> would have more cells than an R array
// can hold."; when R cannot find the memory, its error unwinds the C++ frames
// first, as in coerce_arg.
Rcpp::NumericVector result_vector(double cells, const std::string& what);

inline Span<const double> as_span(const Rcpp::NumericVector& v) {
  return Span<const double>(v.begin(), static_cast<std::size_t>(v.size()));
}
inline Span<const int> as_span(const Rcpp::IntegerVector& v) {
  return Span<const int>(v.begin(), static_cast<std::size_t>(v.size()));
}
inline Span<double> as_mut_span(Rcpp::NumericVector& v) {
  return Span<double>(v.begin(), static_cast<std::size_t>(v.size()));
}
inline MatrixView<double> as_view(const Rcpp::NumericMatrix& m) {
  return MatrixView<double>{m.begin(), static_cast<std::size_t>(m.nrow()),
                            static_cast<std::size_t>(m.ncol())};
}
