// The one place that knows both worlds: views over Rcpp vectors and matrices.
// Keep the Rcpp objects alive while a view is in use.
#pragma once

#include <Rcpp.h>

#include "binning/binning.h"
#include "binning/views.h"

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

// An R list of numeric vectors as a cut table (integer data is coerced).
inline std::vector<std::vector<double>> as_cut_table(const Rcpp::List& cuts) {
  std::vector<std::vector<double>> out(static_cast<std::size_t>(cuts.size()));
  for (R_xlen_t j = 0; j < cuts.size(); ++j) {
    const Rcpp::NumericVector c(cuts[j]);
    out[static_cast<std::size_t>(j)].assign(c.begin(), c.end());
  }
  return out;
}
