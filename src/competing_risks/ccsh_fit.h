// Cause-specific Cox hazards for K competing causes, boosted together on
// multi-output trees.
#pragma once

#include <ostream>

#include "boosting/boost.h"
#include "common/views.h"

// The responses of one fit, checked by the caller: time and status hold one
// element per training row; with validation on, time_valid and status_valid
// hold at least one per validation row.
// Case weights, strata codes and offsets (the same offset for every cause)
// are optional: empty spans mean unit weights, one stratum and no offset.
struct CcshData {
  Span<const double> time;
  Span<const int> status;  // c in 1 ... K: event of cause c; anything else: censored
  Span<const double> weight;
  Span<const int> strata;
  Span<const double> offset;
  Span<const double> entry;  // counting-process data: each row at risk on (entry, time]
  int n_causes = 2;
  bool validation = false;
  Span<const double> time_valid;
  Span<const int> status_valid;
  Span<const double> weight_valid;
  Span<const int> strata_valid;
  Span<const double> offset_valid;
  Span<const double> entry_valid;
};

// Runs the boosting loop on the binned data: K Cox gradients per iteration,
// one K-output tree, and the summed Cox validation loss of the causes.
BoostResult fit_ccsh(const BoostSettings& settings, const FitBins& bins, const CcshData& data,
                     std::ostream& progress);

// Fails, before anything is allocated, when the storage of n_causes causes
// cannot be had: per cause a score, gradient and hessian per row, a score and
// a leaf per validation row, room for its first trees and its model list.
// More causes than rows is regular input.
void check_ccsh_memory(int n_causes, double n, double n_valid, double n_features,
                       const BoostSettings& settings);
