// quoria_importance_cpp: not built yet; raises an R error.
#include <Rcpp.h>

#include "host/entries.h"

extern "C" SEXP quoria_importance_cpp(SEXP) {
  BEGIN_RCPP
  throw std::runtime_error("not implemented yet");
  END_RCPP
}
