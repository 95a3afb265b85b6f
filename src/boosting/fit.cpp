// The single-objective fit: initial score, gradients and validation loss of
// one objective.
#include "boosting/fit.h"

#include <utility>

namespace {

Response response_of(const FitRows& rows, double aft_sigma) {
  Response out;
  out.outcome = rows.time;
  out.status = rows.status;
  out.fg_weight = rows.fg_weight;
  out.weight = rows.weight;
  out.aft_sigma = aft_sigma;
  out.entry = rows.entry;
  return out;
}

}  // namespace

// The members initialise in declaration order, so valid_rows_ is ready when valid_ is built from
// it. Without validation it is an empty FitRows, whatever data.valid holds.
ObjectiveProblem::ObjectiveProblem(const ObjectiveFitData& data, std::size_t n,
                                   std::size_t n_valid, int n_threads)
    : objective_(data.objective), estimate_aft_sigma_(data.estimate_aft_sigma),
      train_rows_(data.train), valid_rows_(data.validation ? data.valid : FitRows()),
      train_(response_of(data.train, data.aft_sigma)),
      valid_(response_of(valid_rows_, data.aft_sigma)), n_(n), n_valid_(n_valid),
      n_threads_(n_threads) {
  // Offsets take no part in this value; start() hands them to the loop separately.
  init_ = initial_score(objective_, train_.outcome, train_.status, train_.weight);
  // The time order of the rows depends on the times only: built once per fit.
  if (uses_time_order(objective_)) {
    // Other objectives leave both block sets empty, and the calls below still pass them on.
    blocks_ = group_time_blocks(train_rows_.time, train_rows_.strata, train_rows_.entry);
    if (data.validation) {
      valid_blocks_ = group_time_blocks(valid_rows_.time, valid_rows_.strata, valid_rows_.entry);
    }
  }
}

void ObjectiveProblem::gradients(const double* score, double* gh) {
  if (estimate_aft_sigma_) {
    // Each estimate starts from the previous scale, so train_.aft_sigma carries state between
    // calls: the first call may take aft_sigma_full_steps steps, later ones a single step.
    train_.aft_sigma =
        aft_sigma_estimate(ScoreSpan(score, n_), train_.outcome, train_.status, train_.weight,
                           train_.aft_sigma, sigma_estimated_ ? 1 : aft_sigma_full_steps,
                           train_.entry);
    // Keeps validation_loss() on the scale that the next tree is fitted at.
    valid_.aft_sigma = train_.aft_sigma;
    sigma_estimated_ = true;
  }
  // Gradients and hessians interleave with stride 2: row 3 has its gradient in gh[6] and its
  // hessian in gh[7].
  objective_grad_hess(objective_, ScoreSpan(score, n_), train_, blocks_, scratch_,
                      OutSpan(gh, n_, 2), OutSpan(gh + 1, n_, 2), n_threads_);
}

double ObjectiveProblem::validation_loss(const double* valid_score) {
  // Uses the scale left by the latest gradients() call, so the order of the two calls matters when
  // the scale is estimated.
  return objective_loss(objective_, ScoreSpan(valid_score, n_valid_), valid_, valid_blocks_,
                        scratch_, n_threads_);
}

double ObjectiveProblem::training_loss(const double* score) {
  return objective_loss(objective_, ScoreSpan(score, n_), train_, blocks_, scratch_, n_threads_);
}

ObjectiveFit run_fit(const BoostSettings& settings, const FitBins& bins,
                     const ObjectiveFitData& data, std::ostream& progress) {
  const std::size_t n = bins.bins.nrow;
  const std::size_t n_valid = data.validation ? bins.valid_bins.nrow : 0;
  ObjectiveProblem problem(data, n, n_valid, settings.grow.n_threads);
  BoostResult boost =
      run_boosting(settings, bins, data.validation, problem.start(), problem, progress);
  // The scale is read only after boosting, since gradients() may have moved it; without estimation
  // it is still data.aft_sigma.
  return ObjectiveFit{problem.init_score(), std::move(boost), problem.aft_sigma()};
}
