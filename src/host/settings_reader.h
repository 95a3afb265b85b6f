// The settings of the named fit entry, read by name from R's `params` list.
#pragma once

#include <Rcpp.h>

#include <string>
#include <vector>

#include "boosting/boost.h"
#include "objectives/objectives.h"

struct FitParams {
  const ObjectiveTraits* objective = nullptr;  // never null once read
  int n_causes = 0;                            // the competing fit's causes
  double aft_sigma = 1.0;                      // the AFT error scale, or the start of its estimate
  bool estimate_aft_sigma = false;
  bool progress = false;        // the progress line of long fits
  double progress_after = 0.0;  // seconds a fit runs before the line appears
  int interrupt_after = 0;      // > 0: an interrupt after this many trees (for tests)
  BoostSettings settings;
};

// Reads `params`. Every setting must be given: the reader keeps no defaults,
// since the R package's settings table is the one place where defaults live
// (a default here would be a second one, and could disagree). A missing,
// unknown or repeated name is an error naming it. Only what protects the core
// is checked (type, length and the ranges the core cannot take); R gives
// users its own messages before calling.
FitParams read_fit_params(SEXP params);

// The objectives with `trait` quoted and listed in table order, after
// "objective " or "objectives "; with none, every objective, bare.
std::string quoted_objectives(bool ObjectiveTraits::*trait = nullptr);

// The names of a list, "" where it has none; `what` names the list in messages.
std::vector<std::string> element_names(SEXP list, const std::string& what);
