// The single-objective fit: one objective's gradients and validation loss
// plugged into the shared boosting loop.
#pragma once

#include <cstddef>
#include <ostream>

#include "boosting/boost.h"
#include "objectives/objectives.h"

// The training rows (n = the training matrix's rows) and, with validation
// on, the validation rows of one objective. With estimate_aft_sigma, the AFT
// scale follows the maximum likelihood estimate at the training scores:
// estimated (from aft_sigma) before the first tree, then moved by one Newton
// step before each later tree, which the small change of the scores between
// trees leaves close to the estimate; the validation loss is taken at the
// scale of the latest tree. Otherwise the scale is aft_sigma throughout.
struct ObjectiveFitData {
  ObjectiveKind objective = ObjectiveKind::cox;
  FitRows train;
  bool validation = false;
  FitRows valid;
  double aft_sigma = 1.0;
  bool estimate_aft_sigma = false;
};

// The problem a single-objective fit boosts. Its construction is the start of
// the fit: the initial score of the training response and the time order
// (strata, entry times) of the training and validation rows; its first
// gradients(), at the start scores, estimates the AFT scale when asked. The
// first-gradients entry builds it as the fit does, so that it reports the
// fit's own first iteration.
class ObjectiveProblem : public BoostProblem {
 public:
  // n training rows and n_valid validation rows (0 without validation).
  ObjectiveProblem(const ObjectiveFitData& data, std::size_t n, std::size_t n_valid,
                   int n_threads);

  std::size_t n_outputs() const override { return 1; }
  TreeKind tree_kind() const override { return TreeKind::single_output; }
  void gradients(const double* score, double* gh) override;
  double validation_loss(const double* valid_score) override;
  // The loss of the training rows at their scores, at the current AFT scale.
  double training_loss(const double* score);

  double init_score() const { return init_; }
  // Where the loop starts: the initial score plus each row's offset.
  StartScores start() const {
    return StartScores{init_, train_rows_.offset, valid_rows_.offset};
  }
  double aft_sigma() const { return train_.aft_sigma; }

 private:
  ObjectiveKind objective_;
  bool estimate_aft_sigma_;
  FitRows train_rows_;
  FitRows valid_rows_;
  Response train_;  // the responses at the current AFT scale
  Response valid_;
  double init_ = 0.0;
  bool sigma_estimated_ = false;
  std::size_t n_;
  std::size_t n_valid_;
  int n_threads_;
  TimeBlocks blocks_;
  TimeBlocks valid_blocks_;
  ObjectiveScratch scratch_;
};

struct ObjectiveFit {
  double init_score = 0.0;
  BoostResult boost;
  double aft_sigma = 1.0;  // the AFT scale of the last tree grown
};

// Runs the boosting loop on the binned data; progress lines go to `progress`.
ObjectiveFit run_fit(const BoostSettings& settings, const FitBins& bins,
                     const ObjectiveFitData& data, std::ostream& progress);
