// Squared-error regression and logistic classification: gradients and losses.
#include <cmath>

#include "objectives/floors.h"
#include "objectives/objectives.h"

void regression_grad_hess(ScoreSpan score, TimeSpan y, Span<const double> weight,
                          OutSpan grad, OutSpan hess) {
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = case_weight(weight, i);
    grad[i] = w * (score[i] - y[i]);
    hess[i] = w * 1.0;
  }
}

void binary_grad_hess(ScoreSpan score, TimeSpan y, Span<const double> weight, OutSpan grad,
                      OutSpan hess) {
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = score[i];
    // Saturate beyond +-35: exp(-s) would over- or underflow the formula. The
    // tests are strict, so +-35 itself (and NaN) goes through the formula.
    double p;
    if (s > 35.0) {
      p = 1.0;
    } else if (s < -35.0) {
      p = 0.0;
    } else {
      p = 1.0 / (1.0 + std::exp(-s));
    }
    const double w = case_weight(weight, i);
    grad[i] = w * (p - y[i]);
    hess[i] = w * floor_hess(p * (1.0 - p));
  }
}

double regression_loss(ScoreSpan score, TimeSpan y, Span<const double> weight) {
  double loss = 0.0;
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = score[i] - y[i];
    loss += case_weight(weight, i) * (d * (d * 0.5));
  }
  return loss;
}

double binary_loss(ScoreSpan score, TimeSpan y, Span<const double> weight) {
  double loss = 0.0;
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = score[i];
    // p is kept inside [1e-15, 1 - 1e-15] so that both logarithms stay finite.
    double p;
    if (s > 35.0) {
      p = 1.0;
    } else if (s < -35.0) {
      p = 1e-15;
    } else {
      p = 1.0 / (1.0 + std::exp(-s));
      if (p < 1e-15) p = 1e-15;
    }
    if (p > 0.999999999999999) p = 0.999999999999999;
    const double yi = y[i];
    loss -= case_weight(weight, i) * ((1.0 - yi) * std::log(1.0 - p) + yi * std::log(p));
  }
  return loss;
}
