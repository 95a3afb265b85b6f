// The Cox partial likelihood with Breslow's handling of ties.
#include <algorithm>
#include <cstddef>

#include "common/parallel.h"
#include "objectives/floors.h"
#include "objectives/objectives.h"
#include "objectives/risk_sets.h"

namespace {

// Rows ahead whose blocks' sums the rows' pass prefetches.
constexpr std::size_t cox_prefetch_rows = 32;

// The Cox passes of K causes over one time order, side by side: cause c
// (0 <= c < K) has its events at the rows with status first_code + c, every
// other row censored, and its scores at score[c * n + i]. Row i's K
// gradients go to grad[i * grad_stride + c], its hessians to hess[i *
// hess_stride + c]. Each cause's values are those of its own pass: only the
// fetches and the loops are shared.
template <int K>
void cox_pass(const double* score, int first_code, const TimeBlocks& blocks, StatusSpan status,
              Span<const double> weight, double* grad, std::size_t grad_stride, double* hess,
              std::size_t hess_stride, ObjectiveScratch& scratch, int n_threads) {
  risk_sums_of<K>(score, blocks, weight, scratch, n_threads);
  const std::size_t n = blocks.order.size();
  const int n_blocks = blocks.n_blocks();
  const int* start = blocks.start.data();
  const double* s = scratch.s.data();
  const unsigned char* opens = blocks.opens_stratum.data();
  // The passes over the blocks read the rows' causes and weights in turn
  // and branch on nothing fetched out of order.
  const bool weighted = !weight.empty();
  const unsigned first = static_cast<unsigned>(first_code);
  sorted_events<K>(blocks, status, first, weight, scratch, n_threads);
  const unsigned char* event = scratch.event.data();
  const double* row_weight = scratch.row_weight.data();
  // Cumulative sums from the front of each stratum: every event of block k
  // counts with the same risk sum S_k, which holds all rows of the stratum
  // tied at its time (Breslow); d_k is the block's weighted event count.
  // a and b of every block are kept side by side: the rows' pass reads its
  // own block's, and with entry times also those of the row's entry block.
  scratch.ab.resize(2 * K * static_cast<std::size_t>(n_blocks));
  double* ab = scratch.ab.data();
  double a[K] = {};
  double b[K] = {};
  for (int k = 0; k < n_blocks; ++k) {
    if (opens[k]) {
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) {
        a[c] = 0.0;
        b[c] = 0.0;
      }
    }
    // A censored row adds 0 x w = +0 or -0, which leaves any sum as it is.
    double dk[K] = {};
    for (int p = start[k]; p < start[k + 1]; ++p) {
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) {
        const double delta = event[p] == c + 1;
        dk[c] += weighted ? delta * row_weight[p] : delta;
      }
    }
    double* ab_k = ab + 2 * K * static_cast<std::size_t>(k);
    #pragma GCC unroll 4
    for (int c = 0; c < K; ++c) {
      const double sk = floor_risk(s[static_cast<std::size_t>(k) * K + c]);
      a[c] += dk[c] / sk;
      b[c] += dk[c] / (sk * sk);
      ab_k[c] = a[c];
      ab_k[K + c] = b[c];
    }
  }
  // Every row's gradient and hessian from its block's a and b alone, row
  // by row: the rows' own values are read and written in turn, and only
  // their blocks' sums are fetched out of order.
  const bool entry = blocks.has_entry();
  const int* block_of = blocks.block_of.data();
  const int* entry_block = blocks.entry_block.data();
  const double* e_row = scratch.e_row.data();
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      // The blocks' sums of rows a few dozen ahead are asked for now: each
      // row's block is a line of its own, which the hardware cannot guess.
      if (i + cox_prefetch_rows < hi) {
        const char* ahead = reinterpret_cast<const char*>(
            ab + 2 * K * static_cast<std::size_t>(block_of[i + cox_prefetch_rows]));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 2 * K * sizeof(double) - 1);
      }
      const double* ab_k = ab + 2 * K * static_cast<std::size_t>(block_of[i]);
      const int cause = event_cause<K>(status[i], first);
      const double wi = weighted ? weight[i] : 1.0;
      // With entry times a row's sums run over the blocks after its entry
      // only: the sums reached at its entry block are taken off again.
      const double* at_entry =
          entry && entry_block[i] >= 0 ? ab + 2 * K * static_cast<std::size_t>(entry_block[i])
                                       : nullptr;
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) {
        const double ei = e_row[i * K + c];
        const double delta = cause == c + 1;
        double ai = ab_k[c];
        double bi = ab_k[K + c];
        if (at_entry != nullptr) {
          ai = ai - at_entry[c];
          bi = bi - at_entry[K + c];
        }
        grad[i * grad_stride + c] = wi * (ai * ei - delta);
        // With entry times, a row whose window (entry, time] holds no event
        // carries no information: its hessian is 0, not the floor, so that
        // a subject's rows add up to the subject whatever its follow-up is
        // cut into.
        hess[i * hess_stride + c] = entry && ai == 0.0 && bi == 0.0
                                        ? 0.0
                                        : wi * floor_hess(ai * ei - (ei * ei) * bi);
      }
    }
  }, row_pass_grain);
}

}  // namespace

void cox_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                   Span<const double> weight, OutSpan grad, OutSpan hess,
                   ObjectiveScratch& scratch, int n_threads) {
  if (score.size == 0) return;
  // Only status 1 is an event; any other code is censored, so that the
  // gradient stays the derivative of cox_loss.
  cox_pass<1>(score.data, 1, blocks, status, weight, grad.data, grad.stride, hess.data,
              hess.stride, scratch, n_threads);
}

void cause_specific_grad_hess(ScoreSpan score, std::size_t n_causes, const TimeBlocks& blocks,
                              StatusSpan status, Span<const double> weight, OutSpan grad,
                              OutSpan hess, ObjectiveScratch& scratch, int n_threads) {
  const std::size_t n = blocks.order.size();
  if (n == 0) return;
  // Up to four causes per pass: their running sums stay in registers.
  for (std::size_t c0 = 0; c0 < n_causes; c0 += 4) {
    const std::size_t k = std::min<std::size_t>(4, n_causes - c0);
    const double* sc = score.data + c0 * n;
    const int first = static_cast<int>(c0) + 1;
    double* g = grad.data + c0;
    double* h = hess.data + c0;
    switch (k) {
      case 1:
        cox_pass<1>(sc, first, blocks, status, weight, g, grad.stride, h, hess.stride, scratch,
                    n_threads);
        break;
      case 2:
        cox_pass<2>(sc, first, blocks, status, weight, g, grad.stride, h, hess.stride, scratch,
                    n_threads);
        break;
      case 3:
        cox_pass<3>(sc, first, blocks, status, weight, g, grad.stride, h, hess.stride, scratch,
                    n_threads);
        break;
      default:
        cox_pass<4>(sc, first, blocks, status, weight, g, grad.stride, h, hess.stride, scratch,
                    n_threads);
        break;
    }
  }
}

double cox_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                Span<const double> weight, ObjectiveScratch& scratch, int n_threads) {
  if (score.size == 0) return 0.0;
  risk_sums(score, blocks, weight, scratch, n_threads);
  return partial_likelihood_loss(score, blocks, status, weight, scratch.s.data());
}
