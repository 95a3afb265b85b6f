// The single-objective fit: one objective's gradients and validation loss
// plugged into the shared boosting loop.
#pragma once

#include <ostream>

#include "boosting/boost.h"
#include "objectives/objectives.h"

// The responses of the training rows (n elements each where the objective
// reads them) and, with validation on, of the validation rows; with each, its
// strata (codes, for the partial likelihoods) and offsets (added to every
// score), empty when there are none.
struct ObjectiveFitData {
  ObjectiveKind objective = ObjectiveKind::cox;
  Response train;
  StatusSpan strata;
  Span<const double> offset;
  bool validation = false;
  Response valid;
  StatusSpan valid_strata;
  Span<const double> valid_offset;
};

struct ObjectiveFit {
  double init_score = 0.0;
  BoostResult boost;
};

// Runs the boosting loop on the binned data; progress lines go to `progress`.
ObjectiveFit run_fit(const BoostSettings& settings, const FitBins& bins,
                     const ObjectiveFitData& data, std::ostream& progress);
