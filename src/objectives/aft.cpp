// Accelerated failure time with standard normal errors on the log-time scale.
#include <cmath>

#define R_NO_REMAP
#include <Rmath.h>

#include "objectives/floors.h"
#include "objectives/objectives.h"

namespace {

// Upper tail of the standard normal, from R's own tail evaluation rather
// than 1 - pnorm, which loses every digit far out in the tail.
double upper_tail(double z) { return Rf_pnorm5(z, 0.0, 1.0, 0, 0); }

}  // namespace

void aft_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, Span<const double> weight,
                   Span<double> grad, Span<double> hess) {
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double lt = std::log(time[i]);
    const double w = case_weight(weight, i);
    if (status[i] == 1) {
      grad[i] = w * (score[i] - lt);
      hess[i] = w * 1.0;
      continue;
    }
    // Censored: derivatives of -log S(z) with z = log t - score.
    const double z = lt - score[i];
    const double s = floor_survival(upper_tail(z));
    const double f = Rf_dnorm4(z, 0.0, 1.0, 0);
    grad[i] = w * (-f / s);
    hess[i] = w * floor_hess(((f - z * s) * f) / (s * s));
  }
}

double aft_loss(ScoreSpan score, TimeSpan time, StatusSpan status, Span<const double> weight) {
  double loss = 0.0;
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::log(time[i]);
    if (status[i] == 1) {
      const double d = score[i] - a;
      loss += case_weight(weight, i) * (d * (d * 0.5));
    } else {
      const double s = upper_tail(a - score[i]);
      loss -= case_weight(weight, i) * std::log(floor_survival(s));
    }
  }
  return loss;
}
