// One dispatch over the six objectives. The switches list every objective and
// have no default branch, so the compiler flags one that a switch forgets.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/parallel.h"
#include "objectives/floors.h"
#include "objectives/objectives.h"

// Routes each objective kind to its own gradient, loss and start-value code, so that callers hold
// an ObjectiveKind and a Response rather than choosing kernels. Cox and Fine-Gray need the time
// blocks and the scratch space, which they overwrite on gradient and loss calls alike; the other
// four ignore both. Gradients of those four are computed over ranges of rows in parallel, while
// their losses are summed in a single pass. The start value comes from the response alone, before
// there are any scores.
bool uses_time_order(ObjectiveKind objective) {
  switch (objective) {
    case ObjectiveKind::cox:
    case ObjectiveKind::finegray:
      return true;
    case ObjectiveKind::regression:
    case ObjectiveKind::binary:
    case ObjectiveKind::aft:
    case ObjectiveKind::pexp:
      return false;
  }
  return false;
}

void objective_grad_hess(ObjectiveKind objective, ScoreSpan score, const Response& response,
                         const TimeBlocks& blocks, ObjectiveScratch& scratch, OutSpan grad,
                         OutSpan hess, int n_threads) {
  // The objectives without a partial likelihood work row by row, so that
  // any range of rows gives its rows' values: the rows are shared among the
  // threads.
  const Response& r = response;
  // Hands parallel_ranges a kernel that works on rows [lo, hi). Each case below must cut every
  // span it passes to that same range, since a kernel counts its rows from 0 and takes their
  // number from the score span.
  const auto by_rows = [&](auto&& rows) {
    parallel_ranges(0, score.size, n_threads, rows, row_pass_grain);
  };
  switch (objective) {
    case ObjectiveKind::regression:
      by_rows([&](std::size_t lo, std::size_t hi) {
        regression_grad_hess(score.part(lo, hi), r.outcome.part(lo, hi), r.weight.part(lo, hi),
                             grad.part(lo, hi), hess.part(lo, hi));
      });
      return;
    case ObjectiveKind::binary:
      by_rows([&](std::size_t lo, std::size_t hi) {
        binary_grad_hess(score.part(lo, hi), r.outcome.part(lo, hi), r.weight.part(lo, hi),
                         grad.part(lo, hi), hess.part(lo, hi));
      });
      return;
    case ObjectiveKind::cox:
      // Takes whole spans, not ranges: a row's risk sum runs over other rows, and the blocks index
      // rows of the full data. The threads are used inside the call instead.
      cox_grad_hess(score, blocks, r.status, r.weight, grad, hess, scratch, n_threads);
      return;
    case ObjectiveKind::aft:
      by_rows([&](std::size_t lo, std::size_t hi) {
        aft_grad_hess(score.part(lo, hi), r.outcome.part(lo, hi), r.status.part(lo, hi),
                      r.weight.part(lo, hi), r.aft_sigma, grad.part(lo, hi), hess.part(lo, hi),
                      r.entry.part(lo, hi));
      });
      return;
    case ObjectiveKind::pexp:
      by_rows([&](std::size_t lo, std::size_t hi) {
        pexp_grad_hess(score.part(lo, hi), r.outcome.part(lo, hi), r.status.part(lo, hi),
                       r.weight.part(lo, hi), grad.part(lo, hi), hess.part(lo, hi));
      });
      return;
    case ObjectiveKind::finegray:
      finegray_grad_hess(score, blocks, r.status, r.fg_weight, r.weight, grad, hess, scratch,
                         n_threads);
      return;
  }
}

double objective_loss(ObjectiveKind objective, ScoreSpan score, const Response& response,
                      const TimeBlocks& blocks, ObjectiveScratch& scratch, int n_threads) {
  switch (objective) {
    case ObjectiveKind::regression:
      return regression_loss(score, response.outcome, response.weight);
    case ObjectiveKind::binary:
      return binary_loss(score, response.outcome, response.weight);
    case ObjectiveKind::cox:
      // Of the losses only this one takes n_threads, for its risk sums.
      return cox_loss(score, blocks, response.status, response.weight, scratch, n_threads);
    case ObjectiveKind::aft:
      return aft_loss(score, response.outcome, response.status, response.weight, response.aft_sigma,
                      response.entry);
    case ObjectiveKind::pexp:
      return pexp_loss(score, response.outcome, response.status, response.weight);
    case ObjectiveKind::finegray:
      return fine_gray_loss(score, blocks, response.status, response.fg_weight, response.weight,
                            scratch);
  }
  return 0.0;
}

namespace {

// Weighted mean of v over the rows, in row order; 0 rows (or weights) give 0.
// Unit weights add 1 per row, so their mean is the plain mean.
double mean_of(TimeSpan v, WeightSpan weight) {
  double sum = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const double w = case_weight(weight, i);
    sum += w * v[i];
    total += w;
  }
  // The test also keeps a zero total from giving 0 / 0.
  return total > 0 ? sum / total : 0.0;
}

}  // namespace

double initial_score(ObjectiveKind objective, TimeSpan time, StatusSpan status,
                     WeightSpan weight) {
  const std::size_t n = time.size;
  switch (objective) {
    case ObjectiveKind::regression:
      return mean_of(time, weight);
    case ObjectiveKind::binary: {
      double q = mean_of(time, weight);
      // A target of one class only has mean 0 or 1, whose log odds are infinite. The clamps hold
      // the start within about -13.8 to 13.8; a mean of 0.25 gives log(1/3), about -1.1.
      if (q < 1e-6) q = 1e-6;
      if (q > 0.999999) q = 0.999999;
      return std::log(q / (1.0 - q));
    }
    case ObjectiveKind::aft: {
      // Weighted mean log time of the events; of every row when there is none.
      double sum = 0.0;
      double count = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        if (status[i] == 1) {
          const double w = case_weight(weight, i);
          sum += w * std::log(time[i]);
          count += w;
        }
      }
      // count sums weights, not rows, so events that all have weight 0 also lead to the mean over
      // every row.
      if (!(count > 0)) {
        if (n == 0) return 0.0;
        sum = 0.0;
        count = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          const double w = case_weight(weight, i);
          sum += w * std::log(time[i]);
          count += w;
        }
        // Every weight is 0, so there is no mean to take.
        if (!(count > 0)) return 0.0;
      }
      return sum / count;
    }
    case ObjectiveKind::pexp: {
      double events = 0.0;
      double exposure = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double w = case_weight(weight, i);
        events += w * static_cast<double>(status[i]);
        exposure += w * time[i];
      }
      // Without events the log rate would be minus infinity; the floor keeps it finite, so an
      // exposure of 100 gives log(1e-8), about -18.4. With 3 events over an exposure of 12 the
      // start is log(0.25), about -1.39.
      if (events < 1e-6) events = 1e-6;
      if (exposure < tiny_floor) exposure = tiny_floor;
      return std::log(events / exposure);
    }
    case ObjectiveKind::cox:
    case ObjectiveKind::finegray:
      // A constant added to every score cancels in the partial likelihood's ratios, so the data
      // favour no particular start.
      return 0.0;
  }
  return 0.0;
}
