// Competing risks: the cause-specific Cox hazards of K causes, boosted
// together on multi-output trees.
#pragma once

#include <ostream>
#include <vector>

#include "boosting/boost.h"
#include "common/views.h"

// The rows of one fit, checked by the caller: the training rows' time and
// status hold one element per training row; with validation on, the
// validation rows' hold at least one per validation row. Status c in 1 ... K
// is an event of cause c, anything else censored. Offsets add to every
// cause's score; fg_weight is not read.
struct CompetingData {
  int n_causes = 2;
  FitRows train;
  bool validation = false;
  FitRows valid;
};

// Runs the boosting loop on the binned data: K Cox gradients per iteration,
// one K-output tree, and the summed Cox validation loss of the causes.
BoostResult fit_competing(const BoostSettings& settings, const FitBins& bins,
                          const CompetingData& data, std::ostream& progress);

// The all-cause event indicator of each row: 1 for status 1 ... n_causes, 0
// otherwise.
std::vector<int> any_cause(Span<const int> status, int n_causes);

// Fails, before anything is allocated, when the storage of n_causes causes
// cannot be had: per cause a score, gradient and hessian per row, a score and
// a leaf per validation row, room for its first trees and its model list.
// More causes than rows is regular input.
void check_competing_memory(int n_causes, double n, double n_valid, double n_features,
                            const BoostSettings& settings);
