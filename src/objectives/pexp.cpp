// Piecewise-exponential hazards in Poisson form: gradient and loss.
#include <cmath>

#include "objectives/floors.h"
#include "objectives/objectives.h"

void pexp_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, Span<const double> weight,
                    OutSpan grad, OutSpan hess) {
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    // Expected events over the row's exposure; a negative exposure keeps its
    // sign in the gradient while the hessian takes the floor.
    const double mu = time[i] * clamped_exp(score[i]);
    const double w = case_weight(weight, i);
    grad[i] = w * (mu - static_cast<double>(status[i]));
    hess[i] = w * floor_hess(mu);
  }
}

double pexp_loss(ScoreSpan score, TimeSpan time, StatusSpan status, Span<const double> weight) {
  double loss = 0.0;
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    // The event term uses the raw score; only the expected count is clamped.
    loss += case_weight(weight, i) *
            (time[i] * clamped_exp(score[i]) - score[i] * static_cast<double>(status[i]));
  }
  return loss;
}
