// quoria_importance_cpp: the feature importance stored in a model list.
#include <Rcpp.h>

#include "host/entries.h"
#include "host/model_reader.h"

// A double vector is handed back as it is; other vector types are coerced.
extern "C" SEXP quoria_importance_cpp(SEXP model_s) {
  BEGIN_RCPP
  const Rcpp::List model(model_s);
  const Rcpp::NumericVector importance(list_element(model, "feature_importance"));
  return importance;
  END_RCPP
}
