// Accelerated failure time with normal errors on the log-time scale:
// log T = score + sigma * e with standard normal e and z = (log t - score) / sigma.
//
// The loss of a row is the negative log-likelihood of log T without the
// constants that move with neither the score nor sigma (log sqrt(2 pi) and
// the log t of the change of scale): z^2 / 2 + log(sigma) for an event,
// -log S(z) for a censored row. The gradients drop log(sigma), which is
// constant in the score; the loss keeps it, so that losses at different
// scales compare. At sigma = 1 every division by sigma is a division by 1.0
// and log(sigma) is 0: results are those of the unit scale to the bit.
//
// Delayed entry (left truncation): a row observed only because it survived to
// its entry time a > 0 has the likelihood of its stop time conditional on
// T > a, so its loss gains + log S(z_a), z_a = (log a - score) / sigma, taken
// at the same survival floor as the censored term (so that a censored row's
// loss stays >= 0). An entry of 0 (or an empty span of entries) truncates
// nothing: the term is skipped, and such rows are computed as before.
#include <cmath>
#include <cstddef>
#include <vector>

#define R_NO_REMAP
#include <Rmath.h>

#include "objectives/floors.h"
#include "objectives/objectives.h"

namespace {

// Upper tail of the standard normal, from R's own tail evaluation rather
// than 1 - pnorm, which loses every digit far out in the tail.
double upper_tail(double z) { return Rf_pnorm5(z, 0.0, 1.0, 0, 0); }

// The entry time of row i, or 0 without entry times.
double entry_time(TimeSpan entry, std::size_t i) { return entry.empty() ? 0.0 : entry[i]; }

}  // namespace

void aft_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, Span<const double> weight,
                   double sigma, OutSpan grad, OutSpan hess, TimeSpan entry) {
  const std::size_t n = score.size;
  const double sigma2 = sigma * sigma;
  for (std::size_t i = 0; i < n; ++i) {
    const double lt = std::log(time[i]);
    const double w = case_weight(weight, i);
    const double a = entry_time(entry, i);
    if (a > 0) {
      // Derivatives of + log S(z_a): the hazard h_a = f_a / S_a over sigma,
      // and -h_a (h_a - z_a) / sigma^2.
      const double za = (std::log(a) - score[i]) / sigma;
      const double sa = floor_survival(upper_tail(za));
      const double fa = Rf_dnorm4(za, 0.0, 1.0, 0);
      const double ga = (fa / sa) / sigma;
      const double ha = ((fa - za * sa) * fa) / (sa * sa);
      if (status[i] == 1) {
        grad[i] = w * ((score[i] - lt) / sigma2 + ga);
        hess[i] = w * floor_hess((1.0 - ha) / sigma2);
      } else {
        const double z = (lt - score[i]) / sigma;
        const double s = floor_survival(upper_tail(z));
        const double f = Rf_dnorm4(z, 0.0, 1.0, 0);
        grad[i] = w * ((-f / s) / sigma + ga);
        hess[i] = w * floor_hess((((f - z * s) * f) / (s * s) - ha) / sigma2);
      }
      continue;
    }
    if (status[i] == 1) {
      grad[i] = w * ((score[i] - lt) / sigma2);
      hess[i] = w * (1.0 / sigma2);
      continue;
    }
    // Censored: derivatives of -log S(z); dz/dscore = -1 / sigma.
    const double z = (lt - score[i]) / sigma;
    const double s = floor_survival(upper_tail(z));
    const double f = Rf_dnorm4(z, 0.0, 1.0, 0);
    grad[i] = w * ((-f / s) / sigma);
    hess[i] = w * floor_hess((((f - z * s) * f) / (s * s)) / sigma2);
  }
}

double aft_loss(ScoreSpan score, TimeSpan time, StatusSpan status, Span<const double> weight,
                double sigma, TimeSpan entry) {
  double loss = 0.0;
  const double log_sigma = std::log(sigma);
  const std::size_t n = score.size;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::log(time[i]);
    if (status[i] == 1) {
      const double d = (score[i] - a) / sigma;
      loss += case_weight(weight, i) * (d * (d * 0.5) + log_sigma);
    } else {
      const double s = upper_tail((a - score[i]) / sigma);
      loss -= case_weight(weight, i) * std::log(floor_survival(s));
    }
    const double e = entry_time(entry, i);
    if (e > 0) {
      const double sa = upper_tail((std::log(e) - score[i]) / sigma);
      loss += case_weight(weight, i) * std::log(floor_survival(sa));
    }
  }
  return loss;
}

namespace {

// The normal hazard phi(x) / S(x), from logarithms so that it stays finite
// far in the upper tail, where it approaches x.
double normal_hazard(double x) {
  return std::exp(Rf_dnorm4(x, 0.0, 1.0, 1) - Rf_pnorm5(x, 0.0, 1.0, 0, 1));
}

}  // namespace

// In tau = 1 / sigma the loss is
//   sum over events of w (tau^2 r^2 / 2 - log tau) + sum over censored rows of -w log S(tau r)
// with r = log t - score: convex, since the normal upper tail is log-concave.
// Newton's method on its derivative, kept inside a bracket [lo, hi] of the
// root that every step narrows (bisection when a step leaves it).
//
// Rows with an entry a > 0 add w log S(tau r_a), r_a = log a - score, which
// takes the convexity away: where the second derivative is not positive the
// step is a bisection of the bracket (a doubling while it is open above).
double aft_sigma_estimate(ScoreSpan score, TimeSpan time, StatusSpan status, WeightSpan weight,
                          double start, int max_steps, TimeSpan entry) {
  // The events enter through their weight and weighted squared residuals;
  // the censored rows through their residuals, kept for the iterations.
  double event_weight = 0.0;
  double event_squares = 0.0;
  std::vector<double> cens_r;
  std::vector<double> cens_w;
  std::vector<double> entry_r;
  std::vector<double> entry_w;
  for (std::size_t i = 0; i < score.size; ++i) {
    const double w = case_weight(weight, i);
    if (!(w > 0)) continue;
    const double a = entry_time(entry, i);
    if (a > 0) {
      entry_r.push_back(std::log(a) - score[i]);
      entry_w.push_back(w);
    }
    const double r = std::log(time[i]) - score[i];
    if (status[i] == 1) {
      event_weight += w;
      event_squares += w * (r * r);
    } else {
      cens_r.push_back(r);
      cens_w.push_back(w);
    }
  }
  if (!(event_weight > 0)) return start;
  double tau = 1.0 / start;
  double lo = 0.0;
  double hi = INFINITY;
  for (int step_count = 0; step_count < max_steps; ++step_count) {
    double d1 = tau * event_squares - event_weight / tau;
    double d2 = event_squares + event_weight / (tau * tau);
    for (std::size_t j = 0; j < cens_r.size(); ++j) {
      const double r = cens_r[j];
      const double x = tau * r;
      const double h = normal_hazard(x);
      d1 += cens_w[j] * (r * h);
      d2 += cens_w[j] * (r * r * (h * (h - x)));
    }
    for (std::size_t j = 0; j < entry_r.size(); ++j) {
      const double r = entry_r[j];
      const double x = tau * r;
      const double h = normal_hazard(x);
      d1 -= entry_w[j] * (r * h);
      d2 -= entry_w[j] * (r * r * (h * (h - x)));
    }
    if (!std::isfinite(d1) || !std::isfinite(d2)) break;
    if (!(d2 > 0)) {
      if (entry_r.empty()) break;
      if (d1 < 0) {
        lo = tau;
      } else {
        hi = tau;
      }
      const double next = std::isfinite(hi) ? 0.5 * (lo + hi) : 2.0 * tau;
      if (std::fabs(next - tau) <= 1e-6 * tau) {
        tau = next;
        break;
      }
      tau = next;
      if (tau > aft_max_precision) break;
      continue;
    }
    const double step = d1 / d2;
    // A step this small ends the search: nearer the root the derivative soon
    // sinks into the rounding of its sums, whose sign then no longer tells
    // which side of the root tau is on.
    if (std::fabs(step) <= 1e-6 * tau) {
      tau -= step;
      break;
    }
    if (d1 < 0) {
      lo = tau;
    } else {
      hi = tau;
    }
    const double next = tau - step;
    tau = next > lo && next < hi ? next : (std::isfinite(hi) ? 0.5 * (lo + hi) : 2.0 * tau);
    if (tau > aft_max_precision) break;
  }
  if (tau > aft_max_precision) tau = aft_max_precision;
  return 1.0 / tau;
}
