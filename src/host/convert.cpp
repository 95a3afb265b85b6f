// Argument conversion that lets R's own errors unwind the C++ frames.
#include "host/convert.h"

#include <stdexcept>

namespace {

// The types Rcpp converts between numbers by R's coercion; anything else is
// refused by Rcpp with its own message and never reaches R's coercion.
bool coercible(SEXP s) {
  switch (TYPEOF(s)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

}  // namespace

SEXP coerce_arg(SEXP s, SEXPTYPE type) {
  if (static_cast<SEXPTYPE>(TYPEOF(s)) == type || !coercible(s)) return s;
  // R_UnwindProtect turns a longjmp out of the coercion into a C++ exception
  // that Rcpp's routine guard resumes once every frame is unwound.
  return Rcpp::unwindProtect([&] { return Rf_coerceVector(s, type); });
}

int int_arg(SEXP s) {
  if (Rf_length(s) != 1) return Rcpp::as<int>(s);  // Rcpp's length message
  Rcpp::Shield<SEXP> v(coerce_arg(s, INTSXP));
  return Rcpp::as<int>(v);
}

double double_arg(SEXP s) {
  if (Rf_length(s) != 1) return Rcpp::as<double>(s);
  Rcpp::Shield<SEXP> v(coerce_arg(s, REALSXP));
  return Rcpp::as<double>(v);
}

bool bool_arg(SEXP s) {
  if (Rf_length(s) != 1) return Rcpp::as<bool>(s);
  Rcpp::Shield<SEXP> v(coerce_arg(s, LGLSXP));
  return Rcpp::as<bool>(v);
}

std::string string_arg(SEXP s) { return Rcpp::as<std::string>(s); }

Rcpp::NumericVector numeric_arg(SEXP s) {
  Rcpp::Shield<SEXP> v(coerce_arg(s, REALSXP));
  return Rcpp::NumericVector(static_cast<SEXP>(v));
}

Rcpp::IntegerVector integer_arg(SEXP s) {
  Rcpp::Shield<SEXP> v(coerce_arg(s, INTSXP));
  return Rcpp::IntegerVector(static_cast<SEXP>(v));
}

Rcpp::NumericMatrix matrix_arg(SEXP s) {
  Rcpp::Shield<SEXP> v(coerce_arg(s, REALSXP));
  return Rcpp::NumericMatrix(static_cast<SEXP>(v));
}

Rcpp::NumericVector result_vector(double cells, const std::string& what) {
  if (cells > static_cast<double>(R_XLEN_T_MAX)) {
    throw std::invalid_argument(what + " would have more cells than an R array can hold.");
  }
  const R_xlen_t n = static_cast<R_xlen_t>(cells);
  return Rcpp::unwindProtect([&] { return Rf_allocVector(REALSXP, n); });
}
