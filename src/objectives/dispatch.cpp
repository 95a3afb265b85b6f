// One dispatch over the six objectives. The switches list every objective and
// have no default branch, so the compiler flags one that a switch forgets.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "objectives/floors.h"
#include "objectives/objectives.h"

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
                         const TimeBlocks& blocks, ObjectiveScratch& scratch, Span<double> grad,
                         Span<double> hess) {
  switch (objective) {
    case ObjectiveKind::regression:
      regression_grad_hess(score, response.time, grad, hess);
      return;
    case ObjectiveKind::binary:
      binary_grad_hess(score, response.time, grad, hess);
      return;
    case ObjectiveKind::cox:
      cox_grad_hess(score, blocks, response.status, grad, hess, scratch);
      return;
    case ObjectiveKind::aft:
      aft_grad_hess(score, response.time, response.status, grad, hess);
      return;
    case ObjectiveKind::pexp:
      pexp_grad_hess(score, response.time, response.status, grad, hess);
      return;
    case ObjectiveKind::finegray:
      finegray_grad_hess(score, blocks, response.status, response.fg_weight, grad, hess,
                         scratch);
      return;
  }
}

double objective_loss(ObjectiveKind objective, ScoreSpan score, const Response& response,
                      const TimeBlocks& blocks, ObjectiveScratch& scratch) {
  switch (objective) {
    case ObjectiveKind::regression:
      return regression_loss(score, response.time);
    case ObjectiveKind::binary:
      return binary_loss(score, response.time);
    case ObjectiveKind::cox:
      return cox_loss(score, blocks, response.status, scratch);
    case ObjectiveKind::aft:
      return aft_loss(score, response.time, response.status);
    case ObjectiveKind::pexp:
      return pexp_loss(score, response.time, response.status);
    case ObjectiveKind::finegray:
      return fine_gray_loss(score, blocks, response.status, response.fg_weight, scratch);
  }
  return 0.0;
}

namespace {

// Mean of the first n elements of v, in row order; 0 rows give 0.
double mean_of(TimeSpan v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < v.size; ++i) sum += v[i];
  return sum / static_cast<double>(std::max<std::size_t>(v.size, 1));
}

}  // namespace

double initial_score(ObjectiveKind objective, TimeSpan time, StatusSpan status) {
  const std::size_t n = time.size;
  switch (objective) {
    case ObjectiveKind::regression:
      return mean_of(time);
    case ObjectiveKind::binary: {
      double q = mean_of(time);
      if (q < 1e-6) q = 1e-6;
      if (q > 0.999999) q = 0.999999;
      return std::log(q / (1.0 - q));
    }
    case ObjectiveKind::aft: {
      // Mean log time of the events; of every row when there is none.
      double sum = 0.0;
      std::size_t count = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (status[i] == 1) {
          sum += std::log(time[i]);
          ++count;
        }
      }
      if (count == 0) {
        if (n == 0) return 0.0;
        sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += std::log(time[i]);
        count = n;
      }
      return sum / static_cast<double>(count);
    }
    case ObjectiveKind::pexp: {
      double events = 0.0;
      double exposure = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        events += static_cast<double>(status[i]);
        exposure += time[i];
      }
      if (events < 1e-6) events = 1e-6;
      if (exposure < tiny_floor) exposure = tiny_floor;
      return std::log(events / exposure);
    }
    case ObjectiveKind::cox:
    case ObjectiveKind::finegray:
      return 0.0;
  }
  return 0.0;
}
