// quoria_predict_cpp: raw scores of a fitted model on new data.
#include <Rcpp.h>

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
  predict_scores(model, as_view(x), as_mut_span(score));
  return score;
  END_RCPP
}
