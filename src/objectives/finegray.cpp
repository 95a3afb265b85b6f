// Fine-Gray subdistribution hazard: weighted risk sums, gradient and loss.
#include <cmath>

#include "objectives/floors.h"
#include "objectives/objectives.h"
#include "objectives/risk_sets.h"

namespace {

// Per-block sums into w.s (weighted risk sum, floored at 1e-12), w.w (block
// censoring weight) and w.d (weighted event count), with w.e holding e in
// sorted row order. Case weights multiply every row's term.
void fine_gray_sums(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                    Span<const double> fg_weight, Span<const double> weight,
                    ObjectiveScratch& w) {
  risk_sums(score, blocks, weight, w);
  const int n_blocks = blocks.n_blocks();
  const std::size_t k_size = static_cast<std::size_t>(n_blocks);
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  w.w.resize(k_size);
  w.d.resize(k_size);
  const double* e = w.e.data();
  double* s = w.s.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // Competing-event rows of earlier blocks of the stratum stay at risk,
  // reweighted by G(t_k) / G(t_i); t carries their sum of e_i / G(t_i). A
  // block's own competing events join t only after its risk sum is complete.
  double t = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    if (opens[k]) t = 0.0;
    const double wk = fg_weight[order[start[k]]];
    double d = 0.0;
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 1) d += case_weight(weight, static_cast<std::size_t>(i));
    }
    w.w[k] = wk;
    w.d[k] = d;
    const double v = wk * t + s[k];
    s[k] = floor_risk(v);
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 2) {
        t = t + case_weight(weight, static_cast<std::size_t>(i)) * e[p] /
                    floor_risk(fg_weight[i]);
      }
    }
  }
}

}  // namespace

void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, Span<const double> weight,
                        OutSpan grad, OutSpan hess, ObjectiveScratch& scratch) {
  if (score.size == 0) return;
  fine_gray_sums(score, blocks, status, fg_weight, weight, scratch);
  const int n_blocks = blocks.n_blocks();
  const std::size_t k_size = static_cast<std::size_t>(n_blocks);
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  const double* e = scratch.e.data();
  const double* s = scratch.s.data();
  const double* wt = scratch.w.data();
  const double* d = scratch.d.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // Sums over the strictly later blocks of the stratum, which carry a
  // competing-event row past its own time with the weight w_k / G(t_i).
  scratch.c.resize(k_size);
  scratch.d2.resize(k_size);
  double c = 0.0;
  double c2 = 0.0;
  for (int k = n_blocks - 1; k >= 0; --k) {
    scratch.c[k] = c;
    scratch.d2[k] = c2;
    const double dw = d[k] * wt[k];
    c = c + dw / s[k];
    c2 = c2 + (wt[k] * dw) / (s[k] * s[k]);
    if (opens[k]) {
      c = 0.0;
      c2 = 0.0;
    }
  }
  // Breslow sums over the blocks of the stratum up to the row's own.
  double a = 0.0;
  double b = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    if (opens[k]) {
      a = 0.0;
      b = 0.0;
    }
    const double dk = d[k];
    a = a + dk / s[k];
    b = b + dk / (s[k] * s[k]);
    const double ck = scratch.c[k];
    const double dk2 = scratch.d2[k];
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      const double ei = e[p];
      double m = a * ei;
      double u = m - (ei * ei) * b;
      const int st = status[i];
      if (st == 2) {
        const double o = ei / floor_risk(fg_weight[i]);
        m = m + ck * o;
        u = u + (ck * o - (o * o) * dk2);
      }
      const double wi = case_weight(weight, static_cast<std::size_t>(i));
      grad[i] = wi * (st == 1 ? m - 1.0 : m);
      hess[i] = wi * floor_hess(u);
    }
  }
}

double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight, Span<const double> weight,
                      ObjectiveScratch& scratch) {
  if (score.size == 0 || blocks.n_blocks() <= 0) return 0.0;
  fine_gray_sums(score, blocks, status, fg_weight, weight, scratch);
  return partial_likelihood_loss(score, blocks, status, weight, scratch.s.data());
}
