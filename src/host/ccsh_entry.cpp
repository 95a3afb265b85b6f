// quoria_fit_ccsh_cpp: not built yet; raises an R error.
#include <Rcpp.h>

#include "host/entries.h"

extern "C" SEXP quoria_fit_ccsh_cpp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                    SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                    SEXP) {
  BEGIN_RCPP
  throw std::runtime_error("not implemented yet");
  END_RCPP
}
