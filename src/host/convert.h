// The one place that knows both worlds: views over Rcpp vectors and matrices.
// Keep the Rcpp objects alive while a view is in use.
#pragma once

#include <Rcpp.h>

#include "binning/binning.h"
#include "common/views.h"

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
