// The response lists of the named fit entry: `response` (the training rows)
// and the response in `valid`.
#pragma once

#include <Rcpp.h>

#include <string>
#include <vector>

#include "boosting/fit_common.h"
#include "host/settings_reader.h"

// The response vectors of a fit, one element per row each: time and status,
// the censoring weights of the objectives that take them, and optionally
// case weights, offsets, strata codes, entry times (`start`) and the subject
// codes 1 ... S that the row sample keeps or drops together (training rows
// only). Empty optional vectors: not given.
struct ResponseArgs {
  Rcpp::NumericVector time;
  Rcpp::IntegerVector status;
  Rcpp::NumericVector fg_weight;
  Rcpp::NumericVector weight;
  Rcpp::NumericVector offset;
  Rcpp::IntegerVector strata;
  Rcpp::NumericVector start;
  // The subject of each row numbered 0, 1, ... in the order of the subjects'
  // first rows; empty: every row its own subject.
  std::vector<int> subject;
  int n_subjects = 0;
};

// Reads the list `list_name` ("response", "valid"). `rows` is the number of
// rows it must match, or -1 for the length of its `time`; `extra` names an
// element besides the response that the list may hold ("x" in `valid`).
// What the objective does not take (strata, entry times, censoring weights)
// is an error, as is an unknown element. Only what protects the core is
// checked: lengths, whole status codes (for the competing fit within
// 0 ... n_causes), strata codes >= 1, subject codes 1 ... n, entry times
// below the times, finite non-negative weights and finite offsets.
ResponseArgs read_response(SEXP list, const std::string& list_name, const FitParams& p,
                           R_xlen_t rows, const char* extra = nullptr);

// The rows of the fit as the core reads them; r must outlive them.
FitRows fit_rows(const ResponseArgs& r);
