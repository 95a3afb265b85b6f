// The single-objective fit: one objective's gradients and validation loss
// plugged into the shared boosting loop.
#pragma once

#include <ostream>

#include "boosting/boost.h"
#include "objectives/objectives.h"

// The responses of the training rows (n elements each where the objective
// reads them) and, with validation on, of the validation rows; with each, its
// strata (codes, for the partial likelihoods) and offsets (added to every
// score), empty when there are none. With estimate_aft_sigma, the AFT scale
// follows the maximum likelihood estimate at the training scores: estimated
// (from train.aft_sigma) before the first tree, then moved by one Newton step
// before each later tree, which the small change of the scores between trees
// leaves close to the estimate; the validation loss is taken at the scale of
// the latest tree. Otherwise the scale is train.aft_sigma and valid.aft_sigma
// throughout.
struct ObjectiveFitData {
  ObjectiveKind objective = ObjectiveKind::cox;
  Response train;
  bool estimate_aft_sigma = false;
  StatusSpan strata;
  Span<const double> entry;  // counting-process data: each row at risk on (entry, time]
  Span<const double> offset;
  bool validation = false;
  Response valid;
  StatusSpan valid_strata;
  Span<const double> valid_entry;
  Span<const double> valid_offset;
};

struct ObjectiveFit {
  double init_score = 0.0;
  BoostResult boost;
  double aft_sigma = 1.0;  // the AFT scale of the last tree grown
};

// Runs the boosting loop on the binned data; progress lines go to `progress`.
ObjectiveFit run_fit(const BoostSettings& settings, const FitBins& bins,
                     const ObjectiveFitData& data, std::ostream& progress);
