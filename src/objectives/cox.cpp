// The Cox partial likelihood with Breslow's handling of ties.
#include "objectives/floors.h"
#include "objectives/objectives.h"
#include "objectives/risk_sets.h"

void cox_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                   Span<const double> weight, OutSpan grad, OutSpan hess,
                   ObjectiveScratch& scratch) {
  if (score.size == 0) return;
  risk_sums(score, blocks, weight, scratch);
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  const double* e = scratch.e.data();
  const double* s = scratch.s.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // Cumulative sums from the front of each stratum: every event of block k
  // counts with the same risk sum S_k, which holds all rows of the stratum
  // tied at its time (Breslow); d_k is the block's weighted event count.
  // With entry times a row's sums run over the blocks after its entry only:
  // the sums reached at its entry block are taken off again.
  const bool entry = blocks.has_entry();
  // a and b side by side, so that a row's lookup at its entry block reads
  // one place.
  if (entry) scratch.ab.resize(2 * static_cast<std::size_t>(n_blocks));
  double* ab = scratch.ab.data();
  const int* entry_block = blocks.entry_block.data();
  double a = 0.0;
  double b = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    if (opens[k]) {
      a = 0.0;
      b = 0.0;
    }
    double dk = 0.0;
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 1) dk += case_weight(weight, static_cast<std::size_t>(i));
    }
    const double sk = floor_risk(s[k]);
    a += dk / sk;
    b += dk / (sk * sk);
    if (entry) {
      ab[2 * k] = a;
      ab[2 * k + 1] = b;
    }
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      const double ei = e[p];
      // Only status 1 is an event; other values are censored, so the
      // gradient stays the derivative of cox_loss.
      const double delta = status[i] == 1 ? 1.0 : 0.0;
      const double wi = case_weight(weight, static_cast<std::size_t>(i));
      double ai = a;
      double bi = b;
      if (entry && entry_block[p] >= 0) {
        const double* at_entry = ab + 2 * static_cast<std::size_t>(entry_block[p]);
        ai = a - at_entry[0];
        bi = b - at_entry[1];
      }
      grad[i] = wi * (ai * ei - delta);
      // With entry times, a row whose window (entry, time] holds no event
      // carries no information: its hessian is 0, not the floor, so that a
      // subject's rows add up to the subject whatever its follow-up is cut into.
      hess[i] = entry && ai == 0.0 && bi == 0.0
                    ? 0.0
                    : wi * floor_hess(ai * ei - (ei * ei) * bi);
    }
  }
}

double cox_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                Span<const double> weight, ObjectiveScratch& scratch) {
  if (score.size == 0) return 0.0;
  risk_sums(score, blocks, weight, scratch);
  return partial_likelihood_loss(score, blocks, status, weight, scratch.s.data());
}
