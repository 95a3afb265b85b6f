// Fine-Gray subdistribution hazard: weighted risk sums, gradient and loss.
#include <cmath>

#include "objectives/floors.h"
#include "objectives/objectives.h"

namespace {

// A competing-event row's weight where it divides: weights at or below 1e-12
// (zero included) become 1e-12; NaN stays NaN.
double floor_weight(double g) { return 1e-12 > g ? 1e-12 : g; }

// Per-block sums into w.s (risk sum), w.w (block weight), w.d (event count),
// with w.e holding e in sorted row order.
void fine_gray_sums(const TimeBlocks& blocks, StatusSpan status, Span<const double> fg_weight,
                    ObjectiveScratch& w) {
  const int n_blocks = blocks.n_blocks();
  const std::size_t k_size = static_cast<std::size_t>(n_blocks);
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  w.s.resize(k_size);
  w.w.resize(k_size);
  w.d.resize(k_size);
  const double* e = w.e.data();
  double* s = w.s.data();
  // Unweighted sums from the back: every row whose time is at least the block's.
  double r = 0.0;
  for (int k = n_blocks - 1; k >= 0; --k) {
    for (int p = start[k]; p < start[k + 1]; ++p) r += e[p];
    s[k] = r;
  }
  // Competing-event rows of earlier blocks stay at risk, reweighted by
  // G(t_k) / G(t_i); t carries their sum of e_i / G(t_i). A block's own
  // competing events join t only after its risk sum is complete.
  double t = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    const double wk = fg_weight[order[start[k]]];
    int d = 0;
    for (int p = start[k]; p < start[k + 1]; ++p) d += status[order[p]] == 1;
    w.w[k] = wk;
    w.d[k] = d;
    const double v = wk * t + s[k];
    s[k] = 1e-12 > v ? 1e-12 : v;
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 2) t = t + e[p] / floor_weight(fg_weight[i]);
    }
  }
}

void sorted_exp(ScoreSpan score, const TimeBlocks& blocks, ObjectiveScratch& w) {
  const std::size_t n = blocks.order.size();
  w.e.resize(n);
  for (std::size_t p = 0; p < n; ++p) w.e[p] = clamped_exp(score[blocks.order[p]]);
}

}  // namespace

void build_fine_gray_blocks(Span<const double> e, const TimeBlocks& blocks, StatusSpan status,
                            Span<const double> fg_weight, FineGrayBlocks& out) {
  ObjectiveScratch w;
  const std::size_t n = blocks.order.size();
  w.e.resize(n);
  for (std::size_t p = 0; p < n; ++p) w.e[p] = e[blocks.order[p]];
  fine_gray_sums(blocks, status, fg_weight, w);
  out.blocks = blocks;
  out.risk_sum = std::move(w.s);
  out.block_weight = std::move(w.w);
  out.event_count = std::move(w.d);
}

void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, Span<double> grad, Span<double> hess,
                        ObjectiveScratch& scratch) {
  if (score.size == 0) return;
  sorted_exp(score, blocks, scratch);
  fine_gray_sums(blocks, status, fg_weight, scratch);
  const int n_blocks = blocks.n_blocks();
  const std::size_t k_size = static_cast<std::size_t>(n_blocks);
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  const double* e = scratch.e.data();
  const double* s = scratch.s.data();
  const double* wt = scratch.w.data();
  const int* d = scratch.d.data();
  // Sums over the strictly later blocks, which carry a competing-event row
  // past its own time with the weight w_k / G(t_i).
  scratch.c.resize(k_size);
  scratch.d2.resize(k_size);
  double c = 0.0;
  double c2 = 0.0;
  for (int k = n_blocks - 1; k >= 0; --k) {
    scratch.c[k] = c;
    scratch.d2[k] = c2;
    const double dw = static_cast<double>(d[k]) * wt[k];
    c = c + dw / s[k];
    c2 = c2 + (wt[k] * dw) / (s[k] * s[k]);
  }
  // Breslow sums over the blocks up to the row's own, from the front.
  double a = 0.0;
  double b = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    const double dk = static_cast<double>(d[k]);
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
        const double o = ei / floor_weight(fg_weight[i]);
        m = m + ck * o;
        u = u + (ck * o - (o * o) * dk2);
      }
      grad[i] = st == 1 ? m - 1.0 : m;
      hess[i] = floor_hess(u);
    }
  }
}

void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, Span<double> grad, Span<double> hess) {
  ObjectiveScratch scratch;
  finegray_grad_hess(score, blocks, status, fg_weight, grad, hess, scratch);
}

void finegray_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status,
                        Span<const double> fg_weight, Span<double> grad, Span<double> hess) {
  if (score.size == 0) return;
  finegray_grad_hess(score, group_time_blocks(time.first(score.size)), status, fg_weight, grad,
                     hess);
}

double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight, ObjectiveScratch& scratch) {
  if (score.size == 0 || blocks.n_blocks() <= 0) return 0.0;
  sorted_exp(score, blocks, scratch);
  fine_gray_sums(blocks, status, fg_weight, scratch);
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  double loss = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    const double log_s = std::log(scratch.s[k]);  // already floored at 1e-12
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 1) loss -= score[i] - log_s;
    }
  }
  return loss;
}

double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight) {
  ObjectiveScratch scratch;
  return fine_gray_loss(score, blocks, status, fg_weight, scratch);
}

double fine_gray_loss(ScoreSpan score, TimeSpan time, StatusSpan status,
                      Span<const double> fg_weight) {
  if (score.size == 0) return 0.0;
  return fine_gray_loss(score, group_time_blocks(time.first(score.size)), status, fg_weight);
}
