// Fine-Gray subdistribution hazard: weighted risk sums, gradient and loss.
#include <cmath>
#include <cstddef>

#include "common/parallel.h"
#include "objectives/floors.h"
#include "objectives/objectives.h"
#include "objectives/risk_sets.h"

namespace {

// Per-block sums into w.s (weighted risk sum, floored at 1e-12), w.w (block
// censoring weight) and w.d (weighted event count), with w.e holding e in
// sorted row order. Case weights multiply every row's term.
void fine_gray_sums(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                    Span<const double> fg_weight, Span<const double> weight,
                    ObjectiveScratch& w, int n_threads = 1) {
  risk_sums(score, blocks, weight, w, n_threads);
  const int n_blocks = blocks.n_blocks();
  const std::size_t k_size = static_cast<std::size_t>(n_blocks);
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  w.w.resize(k_size);
  w.d.resize(k_size);
  const double* e = w.e.data();
  double* s = w.s.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // The rows' status codes (1 and 2; 0 for any other), case weights and
  // competing-event weights in sorted row order, so that the pass over the
  // blocks below reads them in turn.
  const std::size_t n = blocks.order.size();
  const bool weighted = !weight.empty();
  sorted_events<2>(blocks, status, 1, weight, w, n_threads);
  const unsigned char* event = w.event.data();
  const double* row_weight = w.row_weight.data();
  w.row_fg.resize(n);
  double* row_fg = w.row_fg.data();
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t p = lo; p < hi; ++p) row_fg[p] = fg_weight[order[p]];
  }, row_pass_grain);
  // Competing-event rows of earlier blocks of the stratum stay at risk,
  // reweighted by G(t_k) / G(t_i); t carries their sum of e_i / G(t_i). A
  // block's own competing events join t only after its risk sum is complete.
  // Rows of other codes add +0, which leaves d and t as they are (neither
  // is ever -0), so that nothing branches on a row's code.
  double t = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    if (opens[k]) t = 0.0;
    const double wk = row_fg[start[k]];
    double d = 0.0;
    for (int p = start[k]; p < start[k + 1]; ++p) {
      d += event[p] == 1 ? (weighted ? row_weight[p] : 1.0) : 0.0;
    }
    w.w[k] = wk;
    w.d[k] = d;
    const double v = wk * t + s[k];
    s[k] = floor_risk(v);
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const double term = (weighted ? row_weight[p] : 1.0) * e[p] / floor_risk(row_fg[p]);
      t = t + (event[p] == 2 ? term : 0.0);
    }
  }
}

}  // namespace

void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, Span<const double> weight,
                        OutSpan grad, OutSpan hess, ObjectiveScratch& scratch,
                        int n_threads) {
  if (score.size == 0) return;
  fine_gray_sums(score, blocks, status, fg_weight, weight, scratch, n_threads);
  const std::size_t n = blocks.order.size();
  const int n_blocks = blocks.n_blocks();
  const std::size_t k_size = static_cast<std::size_t>(n_blocks);
  const double* s = scratch.s.data();
  const double* wt = scratch.w.data();
  const double* d = scratch.d.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // Per block four sums side by side, so that a row finds all of its
  // block's on one line: the Breslow sums a and b over the blocks of the
  // stratum up to its own, and c and d2 over the strictly later blocks of
  // the stratum, which carry a competing-event row past its own time with
  // the weight w_k / G(t_i).
  scratch.ab.resize(4 * k_size);
  double* sums = scratch.ab.data();
  double c = 0.0;
  double c2 = 0.0;
  for (int k = n_blocks - 1; k >= 0; --k) {
    sums[4 * static_cast<std::size_t>(k) + 2] = c;
    sums[4 * static_cast<std::size_t>(k) + 3] = c2;
    const double dw = d[k] * wt[k];
    c = c + dw / s[k];
    c2 = c2 + (wt[k] * dw) / (s[k] * s[k]);
    if (opens[k]) {
      c = 0.0;
      c2 = 0.0;
    }
  }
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
    sums[4 * static_cast<std::size_t>(k)] = a;
    sums[4 * static_cast<std::size_t>(k) + 1] = b;
  }
  // Every row's gradient and hessian from its block's sums, row by row,
  // the rows shared among the threads.
  const int* block_of = blocks.block_of.data();
  const double* e_row = scratch.e_row.data();
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const double* at = sums + 4 * static_cast<std::size_t>(block_of[i]);
      const double ei = e_row[i];
      double m = at[0] * ei;
      double u = m - (ei * ei) * at[1];
      const int st = status[i];
      if (st == 2) {
        const double o = ei / floor_risk(fg_weight[i]);
        m = m + at[2] * o;
        u = u + (at[2] * o - (o * o) * at[3]);
      }
      const double wi = case_weight(weight, i);
      grad[i] = wi * (st == 1 ? m - 1.0 : m);
      hess[i] = wi * floor_hess(u);
    }
  }, row_pass_grain);
}

double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight, Span<const double> weight,
                      ObjectiveScratch& scratch) {
  if (score.size == 0 || blocks.n_blocks() <= 0) return 0.0;
  fine_gray_sums(score, blocks, status, fg_weight, weight, scratch);
  return partial_likelihood_loss(score, blocks, status, weight, scratch.s.data());
}
