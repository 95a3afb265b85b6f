// quoria_predict_cpp: not built yet; raises an R error.
#include <Rcpp.h>

#include "host/entries.h"

extern "C" SEXP quoria_predict_cpp(SEXP, SEXP, SEXP) {
  BEGIN_RCPP
  throw std::runtime_error("not implemented yet");
  END_RCPP
}
