// Cause-specific Cox hazards for K competing causes, boosted together on
// multi-output trees.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "common/views.h"
#include "boosting/fit_common.h"
#include "tree/grow.h"
#include "tree/tree_model.h"

// The data of one fit, checked by the caller: time and status hold nrow(x)
// elements; with validation on, x_valid has ncol(x) columns and time_valid,
// status_valid hold at least nrow(x_valid) elements.
struct CcshData {
  MatrixView<double> x;
  Span<const double> time;
  Span<const int> status;  // c in 1 ... K: event of cause c; anything else: censored
  int n_causes = 2;
  MatrixView<double> x_valid;
  Span<const double> time_valid;
  Span<const int> status_valid;
};

struct CcshSettings {
  int ntrees = 0;
  double learning_rate = 0.1;
  int max_bins = 255;
  double subsample = 1.0;
  int seed = 0;
  bool verbose = false;
  int early_stopping_rounds = 0;
  GrowParams grow;  // n_threads already mapped: below 1 is -1
};

struct CcshFit {
  std::vector<std::vector<double>> cuts;
  std::vector<int> max_bin_by_feature;
  std::vector<std::vector<TreeModel>> trees;  // trees[c - 1]: the trees of cause c
  std::vector<double> importance;
  ValidationState validation;
  int n_iterations = 0;

  CcshFit(bool validation_on, int ntrees) : validation(validation_on, ntrees) {}
};

// Bins x (and x_valid when validation is on), then runs the boosting loop.
// Progress lines go to `progress`.
CcshFit fit_ccsh(const CcshData& data, const CcshSettings& settings, std::ostream& progress);
