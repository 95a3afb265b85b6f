// The Cox partial likelihood with Breslow's handling of ties.
#include <algorithm>
#include <cstddef>

#include "common/parallel.h"
#include "objectives/floors.h"
#include "objectives/objectives.h"
#include "objectives/risk_sets.h"

void cox_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                   Span<const double> weight, OutSpan grad, OutSpan hess,
                   ObjectiveScratch& scratch, int n_threads) {
  if (score.size == 0) return;
  risk_sums(score, blocks, weight, scratch, n_threads);
  const std::size_t n = blocks.order.size();
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  const double* e = scratch.e.data();
  const double* s = scratch.s.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // The rows' event indicators (only status 1 is an event; other values are
  // censored, so the gradient stays the derivative of cox_loss) and case
  // weights in sorted row order, fetched from their rows in passes of
  // independent loads, so that the passes over the blocks read them in turn
  // and branch on nothing fetched out of order.
  const bool weighted = !weight.empty();
  scratch.event.resize(n);
  if (weighted) scratch.row_weight.resize(n);
  unsigned char* event = scratch.event.data();
  double* row_weight = scratch.row_weight.data();
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t p = lo; p < hi; ++p) event[p] = status[order[p]] == 1;
    if (weighted) {
      for (std::size_t p = lo; p < hi; ++p) row_weight[p] = weight[order[p]];
    }
  }, row_pass_grain);
  // Cumulative sums from the front of each stratum: every event of block k
  // counts with the same risk sum S_k, which holds all rows of the stratum
  // tied at its time (Breslow); d_k is the block's weighted event count.
  // a and b of every block are kept side by side: the rows' pass reads its
  // own block's, and with entry times also those of the row's entry block.
  scratch.ab.resize(2 * static_cast<std::size_t>(n_blocks));
  double* ab = scratch.ab.data();
  double a = 0.0;
  double b = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    if (opens[k]) {
      a = 0.0;
      b = 0.0;
    }
    // A censored row adds 0 x w = +0 or -0, which leaves any sum as it is.
    double dk = 0.0;
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const double delta = event[p];
      dk += weighted ? delta * row_weight[p] : delta;
    }
    const double sk = floor_risk(s[k]);
    a += dk / sk;
    b += dk / (sk * sk);
    ab[2 * k] = a;
    ab[2 * k + 1] = b;
  }
  // Every row's gradient and hessian from its block's a and b alone: the
  // blocks are shared among the threads.
  const bool entry = blocks.has_entry();
  const int* entry_block = blocks.entry_block.data();
  const std::size_t block_grain =
      std::max<std::size_t>(1, row_pass_grain * static_cast<std::size_t>(n_blocks) / (n + 1));
  parallel_ranges(0, static_cast<std::size_t>(n_blocks), n_threads,
                  [&](std::size_t k_lo, std::size_t k_hi) {
    for (std::size_t k = k_lo; k < k_hi; ++k) {
      const double a_k = ab[2 * k];
      const double b_k = ab[2 * k + 1];
      for (int p = start[k]; p < start[k + 1]; ++p) {
        const int i = order[p];
        const double ei = e[p];
        const double delta = event[p];
        const double wi = weighted ? row_weight[p] : 1.0;
        double ai = a_k;
        double bi = b_k;
        // With entry times a row's sums run over the blocks after its entry
        // only: the sums reached at its entry block are taken off again.
        if (entry && entry_block[p] >= 0) {
          const double* at_entry = ab + 2 * static_cast<std::size_t>(entry_block[p]);
          ai = a_k - at_entry[0];
          bi = b_k - at_entry[1];
        }
        grad[i] = wi * (ai * ei - delta);
        // With entry times, a row whose window (entry, time] holds no event
        // carries no information: its hessian is 0, not the floor, so that a
        // subject's rows add up to the subject whatever its follow-up is cut
        // into.
        hess[i] = entry && ai == 0.0 && bi == 0.0
                      ? 0.0
                      : wi * floor_hess(ai * ei - (ei * ei) * bi);
      }
    }
  }, block_grain);
}

double cox_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                Span<const double> weight, ObjectiveScratch& scratch, int n_threads) {
  if (score.size == 0) return 0.0;
  risk_sums(score, blocks, weight, scratch, n_threads);
  return partial_likelihood_loss(score, blocks, status, weight, scratch.s.data());
}
