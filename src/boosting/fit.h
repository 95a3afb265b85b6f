// The boosting loop of the single-objective fit, on binned data.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "binning/binning.h"
#include "common/views.h"
#include "boosting/fit_common.h"
#include "objectives/objectives.h"
#include "tree/grow.h"
#include "tree/tree_model.h"

struct FitSettings {
  ObjectiveKind objective = ObjectiveKind::cox;
  int ntrees = 0;
  double learning_rate = 0.1;
  double subsample = 1.0;
  int seed = 0;
  bool verbose = false;
  int early_stopping_rounds = 0;
  GrowParams grow;  // n_threads already mapped: below 1 is -1
};

// The training data (n rows) and, when validation is on, the validation data
// (n_valid rows). Response vectors hold at least as many elements as rows.
struct FitData {
  const BinnedMatrix* bins = nullptr;
  const std::vector<int>* max_bin_by_feature = nullptr;
  Span<const double> time;
  Span<const int> status;
  Span<const double> fg_weight;
  bool validation = false;
  const BinnedMatrix* valid_bins = nullptr;  // only read with validation on
  std::size_t n_valid = 0;
  Span<const double> time_valid;
  Span<const int> status_valid;
  Span<const double> fg_weight_valid;
};

struct FitResult {
  double init_score = 0.0;
  std::vector<TreeModel> trees;
  std::vector<double> importance;
  ValidationState validation;
  FitResult(bool validation_on, int ntrees) : validation(validation_on, ntrees) {}
};

// The start value of every score: a mean response, a log rate or log odds, or
// 0 for the partial likelihoods. Sums run over all rows in row order.
double initial_score(ObjectiveKind objective, Span<const double> time, Span<const int> status);

// Validation loss of the objective at the scores (a sum over rows). blocks is
// the time order of the rows, used by "cox" and "finegray".
double validation_loss(ObjectiveKind objective, Span<const double> score,
                       Span<const double> time, Span<const int> status,
                       Span<const double> fg_weight, const TimeBlocks& blocks,
                       ObjectiveScratch& scratch);

// Runs the boosting loop; progress lines go to `progress`.
FitResult run_fit(const FitSettings& settings, const FitData& data, std::ostream& progress);
