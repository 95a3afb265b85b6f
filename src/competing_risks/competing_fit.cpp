// The competing-risks fit: one Cox partial likelihood per cause (its
// cause-specific hazard), an event of any other cause counted as censoring.
#include "competing_risks/competing_fit.h"

#include <cstddef>
#include <vector>

#include "common/memory.h"
#include "objectives/objectives.h"

namespace {

// Cause indicators, one column of n per cause: 1 where status is c, else 0.
// Codes outside 1 ... K are censored for every cause.
std::vector<int> cause_indicators(Span<const int> status, std::size_t n, std::size_t n_causes) {
  std::vector<int> out(n * n_causes, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const int s = status[i];
    if (s >= 1 && static_cast<std::size_t>(s) <= n_causes) {
      out[static_cast<std::size_t>(s - 1) * n + i] = 1;
    }
  }
  return out;
}

class CompetingProblem : public BoostProblem {
 public:
  CompetingProblem(const CompetingData& data, std::size_t n, std::size_t n_valid, int n_threads)
      : n_(n), n_valid_(n_valid), k_(static_cast<std::size_t>(data.n_causes)),
        n_threads_(n_threads), weight_(data.train.weight), valid_weight_(data.valid.weight),
        status_(data.train.status.first(n)) {
    // The time order is the same for every cause; only the indicator differs.
    blocks_ = group_time_blocks(data.train.time.first(n), data.train.strata, data.train.entry);
    if (data.validation) {
      valid_events_ = cause_indicators(data.valid.status, n_valid, k_);
      valid_blocks_ =
          group_time_blocks(data.valid.time.first(n_valid), data.valid.strata, data.valid.entry);
    }
  }

  std::size_t n_outputs() const override { return k_; }
  TreeKind tree_kind() const override { return TreeKind::multi_output; }

  // The causes' partial likelihoods in passes over the time order shared
  // by the causes, with the rows of each pass shared among the threads.
  void gradients(const double* score, double* gh) override {
    const std::size_t width = 2 * k_;
    cause_specific_grad_hess(ScoreSpan(score, k_ * n_), k_, blocks_, status_, weight_,
                             OutSpan(gh, n_, width), OutSpan(gh + k_, n_, width), scratch_,
                             n_threads_);
  }

  // The sum of the causes' losses, added in cause order.
  double validation_loss(const double* valid_score) override {
    double loss = 0.0;
    for (std::size_t c = 0; c < k_; ++c) {
      loss += cox_loss(ScoreSpan(valid_score + c * n_valid_, n_valid_), valid_blocks_,
                       StatusSpan(valid_events_.data() + c * n_valid_, n_valid_), valid_weight_,
                       scratch_, n_threads_);
    }
    return loss;
  }

 private:
  std::size_t n_;
  std::size_t n_valid_;
  std::size_t k_;
  int n_threads_;
  WeightSpan weight_;
  WeightSpan valid_weight_;
  StatusSpan status_;
  std::vector<int> valid_events_;
  TimeBlocks blocks_;
  TimeBlocks valid_blocks_;
  ObjectiveScratch scratch_;  // shared by the causes, which run in turn
};

}  // namespace

BoostResult fit_competing(const BoostSettings& settings, const FitBins& bins,
                          const CompetingData& data, std::ostream& progress) {
  const std::size_t n = bins.bins.nrow;
  const std::size_t n_valid = data.validation ? bins.valid_bins.nrow : 0;
  CompetingProblem problem(data, n, n_valid, settings.grow.n_threads);
  const StartScores start{0.0, data.train.offset, data.valid.offset};
  return run_boosting(settings, bins, data.validation, start, problem, progress);
}

std::vector<int> any_cause(Span<const int> status, int n_causes) {
  std::vector<int> out(status.size);
  for (std::size_t i = 0; i < status.size; ++i) out[i] = status[i] >= 1 && status[i] <= n_causes;
  return out;
}

void check_competing_memory(int n_causes, double n, double n_valid, double n_features,
                            const BoostSettings& settings) {
  const double reserved = static_cast<double>(reserve_count(settings.ntrees));
  check_memory(static_cast<double>(n_causes) *
               (24.0 * n + 12.0 * n_valid + sizeof(TreeModel) * (reserved + 1.0) +
                model_list_bytes(n_features, n, settings.max_bins)));
}
