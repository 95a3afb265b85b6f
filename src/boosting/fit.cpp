// The single-objective fit: initial score, gradients and validation loss of
// one objective.
#include "boosting/fit.h"

#include <utility>

namespace {

class ObjectiveProblem : public BoostProblem {
 public:
  ObjectiveProblem(const ObjectiveFitData& data, std::size_t n, std::size_t n_valid,
                   int n_threads)
      : data_(data), train_(data.train), valid_(data.valid), n_(n), n_valid_(n_valid),
        n_threads_(n_threads) {
    // The time order of the rows depends on the times only: built once per fit.
    if (uses_time_order(data.objective)) {
      blocks_ = group_time_blocks(data.train.time, data.strata, data.entry);
      if (data.validation) {
        valid_blocks_ = group_time_blocks(data.valid.time, data.valid_strata, data.valid_entry);
      }
    }
  }

  std::size_t n_outputs() const override { return 1; }
  TreeKind tree_kind() const override { return TreeKind::single_output; }

  void gradients(const double* score, double* gh) override {
    if (data_.estimate_aft_sigma) {
      train_.aft_sigma =
          aft_sigma_estimate(ScoreSpan(score, n_), train_.time, train_.status, train_.weight,
                             train_.aft_sigma, sigma_estimated_ ? 1 : aft_sigma_full_steps,
                             train_.start);
      valid_.aft_sigma = train_.aft_sigma;
      sigma_estimated_ = true;
    }
    objective_grad_hess(data_.objective, ScoreSpan(score, n_), train_, blocks_, scratch_,
                        OutSpan(gh, n_, 2), OutSpan(gh + 1, n_, 2), n_threads_);
  }

  double validation_loss(const double* valid_score) override {
    return objective_loss(data_.objective, ScoreSpan(valid_score, n_valid_), valid_,
                          valid_blocks_, scratch_, n_threads_);
  }

  double aft_sigma() const { return train_.aft_sigma; }

 private:
  const ObjectiveFitData& data_;
  Response train_;  // the data's responses at the current AFT scale
  Response valid_;
  bool sigma_estimated_ = false;
  std::size_t n_;
  std::size_t n_valid_;
  int n_threads_;
  TimeBlocks blocks_;
  TimeBlocks valid_blocks_;
  ObjectiveScratch scratch_;
};

}  // namespace

ObjectiveFit run_fit(const BoostSettings& settings, const FitBins& bins,
                     const ObjectiveFitData& data, std::ostream& progress) {
  const std::size_t n = bins.bins.nrow;
  const std::size_t n_valid = data.validation ? bins.valid_bins.nrow : 0;
  const double init =
      initial_score(data.objective, data.train.time, data.train.status, data.train.weight);
  ObjectiveProblem problem(data, n, n_valid, settings.grow.n_threads);
  const StartScores start{init, data.offset, data.valid_offset};
  BoostResult boost = run_boosting(settings, bins, data.validation, start, problem, progress);
  return ObjectiveFit{init, std::move(boost), problem.aft_sigma()};
}
