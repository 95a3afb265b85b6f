// Time blocks, risk sums and the partial-likelihood loss shared by Cox and
// Fine-Gray.
#include "objectives/risk_sets.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/parallel.h"
#include "objectives/floors.h"
#include "objectives/objectives.h"

namespace {

struct TimedRow {
  double t;
  int row;
  int stratum;
};

// Ascending stratum, then ascending time, ties by ascending row; NaN times
// after every other time (+Inf included), among themselves by row. A total
// order, so any sort gives the same result, and no NaN ever reaches a plain <
// comparison.
bool time_before(const TimedRow& a, const TimedRow& b) {
  if (a.stratum != b.stratum) return a.stratum < b.stratum;
  const bool a_nan = std::isnan(a.t);
  const bool b_nan = std::isnan(b.t);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.t != b.t) return a.t < b.t;
  return a.row < b.row;
}

// Tied for blocking: equal doubles (so -0 ties +0), or both NaN.
bool same_time(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

template <int K>
void risk_sums_of(const double* score, const TimeBlocks& blocks, Span<const double> weight,
                  ObjectiveScratch& w, int n_threads) {
  const std::size_t n = blocks.order.size();
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  w.e_row.resize(n * K);
  w.e.resize(n * K);
  w.s.resize(static_cast<std::size_t>(n_blocks) * K);
  double* e_row = w.e_row.data();
  double* e = w.e.data();
  double* s = w.s.data();
  // The exponentials row by row, then fetched into sorted order in a loop of
  // loads only, so that many of them are in flight at once; a row's K
  // values come on one line.
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) e_row[i * K + c] = clamped_exp(score[c * n + i]);
    }
  }, row_pass_grain);
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t p = lo; p < hi; ++p) {
      const double* from = e_row + static_cast<std::size_t>(order[p]) * K;
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) e[p * K + c] = from[c];
    }
  }, row_pass_grain);
  const unsigned char* opens = blocks.opens_stratum.data();
  // With entry times and case weights, the terms w e are kept in sorted row
  // order for the pass over the entry order below.
  const bool keep_we = blocks.has_entry() && !weight.empty();
  if (keep_we) w.we.resize(n * K);
  double* we = w.we.data();
  // One running sum per cause: the causes' sums are independent chains.
  double r[K] = {};
  for (int k = n_blocks - 1; k >= 0; --k) {
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const double wt = case_weight(weight, static_cast<std::size_t>(order[p]));
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) {
        const double v = wt * e[static_cast<std::size_t>(p) * K + c];
        if (keep_we) we[static_cast<std::size_t>(p) * K + c] = v;
        r[c] += v;
      }
    }
    #pragma GCC unroll 4
    for (int c = 0; c < K; ++c) {
      s[static_cast<std::size_t>(k) * K + c] = r[c];
      if (opens[k]) r[c] = 0.0;  // the blocks before belong to another stratum
    }
  }
  if (!blocks.has_entry()) return;
  // Rows that have not entered by a block's time leave its risk sum: sums
  // of w e over the entry order from the back, one stratum at a time, down
  // to the first position any block of the stratum reads. Without weights
  // w e is e itself (a weight of 1 changes no bit).
  const double* terms = keep_we ? we : e;
  const int* entry_pos = blocks.entry_pos.data();
  w.late.resize(n * K);
  double* late = w.late.data();
  const std::size_t n_runs = blocks.late_runs.size() / 2;
  for (std::size_t j = 0; j < n_runs; ++j) {
    const int first = blocks.late_runs[2 * j];
    double r_late[K] = {};
    for (int q = blocks.late_runs[2 * j + 1]; q-- > first;) {
      const std::size_t at = static_cast<std::size_t>(entry_pos[q]) * K;
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) {
        r_late[c] += terms[at + c];
        late[static_cast<std::size_t>(q) * K + c] = r_late[c];
      }
    }
  }
  for (int k = 0; k < n_blocks; ++k) {
    const int from = blocks.late_from[k];
    if (from < blocks.late_to[k]) {
      #pragma GCC unroll 4
      for (int c = 0; c < K; ++c) {
        double& sk = s[static_cast<std::size_t>(k) * K + c];
        sk = sk - late[static_cast<std::size_t>(from) * K + c];
      }
    }
  }
}

template <int K>
void sorted_events(const TimeBlocks& blocks, Span<const int> status, unsigned first,
                   Span<const double> weight, ObjectiveScratch& scratch, int n_threads) {
  const std::size_t n = blocks.order.size();
  const int* order = blocks.order.data();
  const bool weighted = !weight.empty();
  scratch.event.resize(n);
  if (weighted) scratch.row_weight.resize(n);
  unsigned char* event = scratch.event.data();
  double* row_weight = scratch.row_weight.data();
  parallel_ranges(0, n, n_threads, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t p = lo; p < hi; ++p) {
      event[p] = static_cast<unsigned char>(event_cause<K>(status[order[p]], first));
    }
    if (weighted) {
      for (std::size_t p = lo; p < hi; ++p) row_weight[p] = weight[order[p]];
    }
  }, row_pass_grain);
}

template void sorted_events<1>(const TimeBlocks&, Span<const int>, unsigned, Span<const double>,
                               ObjectiveScratch&, int);
template void sorted_events<2>(const TimeBlocks&, Span<const int>, unsigned, Span<const double>,
                               ObjectiveScratch&, int);
template void sorted_events<3>(const TimeBlocks&, Span<const int>, unsigned, Span<const double>,
                               ObjectiveScratch&, int);
template void sorted_events<4>(const TimeBlocks&, Span<const int>, unsigned, Span<const double>,
                               ObjectiveScratch&, int);

template void risk_sums_of<1>(const double*, const TimeBlocks&, Span<const double>,
                              ObjectiveScratch&, int);
template void risk_sums_of<2>(const double*, const TimeBlocks&, Span<const double>,
                              ObjectiveScratch&, int);
template void risk_sums_of<3>(const double*, const TimeBlocks&, Span<const double>,
                              ObjectiveScratch&, int);
template void risk_sums_of<4>(const double*, const TimeBlocks&, Span<const double>,
                              ObjectiveScratch&, int);

void risk_sums(ScoreSpan score, const TimeBlocks& blocks, Span<const double> weight,
               ObjectiveScratch& w, int n_threads) {
  risk_sums_of<1>(score.data, blocks, weight, w, n_threads);
}

double partial_likelihood_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                               Span<const double> weight, const double* risk) {
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  double loss = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    const double log_s = std::log(floor_risk(risk[k]));
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 1) {
        loss -= case_weight(weight, static_cast<std::size_t>(i)) * (score[i] - log_s);
      }
    }
  }
  return loss;
}

TimeBlocks group_time_blocks(TimeSpan time, Span<const int> strata, TimeSpan entry) {
  const int n = static_cast<int>(time.size);
  TimeBlocks out;
  std::vector<TimedRow> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[i] = TimedRow{time[i], i, strata.empty() ? 0 : strata[i]};
  std::sort(rows.begin(), rows.end(), time_before);
  out.order.resize(static_cast<std::size_t>(n));
  out.start.reserve(16);
  out.opens_stratum.reserve(16);
  for (int p = 0; p < n; ++p) {
    out.order[p] = rows[p].row;
    const bool new_stratum = p == 0 || rows[p].stratum != rows[out.start.back()].stratum;
    if (new_stratum || !same_time(rows[p].t, rows[out.start.back()].t)) {
      out.start.push_back(p);
      out.opens_stratum.push_back(new_stratum ? 1 : 0);
    }
  }
  out.start.push_back(n);  // n = 0 gives start = {0}: no blocks
  out.block_of.resize(static_cast<std::size_t>(n));
  for (int k = 0; k + 1 < static_cast<int>(out.start.size()); ++k) {
    for (int p = out.start[k]; p < out.start[k + 1]; ++p) out.block_of[out.order[p]] = k;
  }
  if (entry.empty() || n == 0) return out;

  // Each row's position in `order`, to store the entry lookups by position.
  std::vector<int> position(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p) position[out.order[p]] = p;
  // The entry order, and where each stratum's rows lie in it.
  std::vector<TimedRow> entered(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) entered[i] = TimedRow{entry[i], i, strata.empty() ? 0 : strata[i]};
  std::sort(entered.begin(), entered.end(), time_before);
  out.entry_pos.resize(static_cast<std::size_t>(n));
  for (int q = 0; q < n; ++q) out.entry_pos[q] = position[entered[q].row];
  const int n_blocks = out.n_blocks();
  out.late_from.resize(static_cast<std::size_t>(n_blocks));
  out.late_to.resize(static_cast<std::size_t>(n_blocks));
  std::vector<double> block_time(static_cast<std::size_t>(n_blocks));
  std::vector<int> block_stratum(static_cast<std::size_t>(n_blocks));
  for (int k = 0; k < n_blocks; ++k) {
    block_time[k] = rows[out.start[k]].t;
    block_stratum[k] = rows[out.start[k]].stratum;
  }
  // Strata come in the same ascending order in both orders; q0 .. q1 is the
  // current stratum's range in the entry order, k0 .. k1 its blocks.
  int q0 = 0;
  int k0 = 0;
  while (k0 < n_blocks) {
    const int stratum = block_stratum[k0];
    int k1 = k0;
    while (k1 < n_blocks && block_stratum[k1] == stratum) ++k1;
    while (q0 < n && entered[q0].stratum < stratum) ++q0;
    int q1 = q0;
    while (q1 < n && entered[q1].stratum == stratum) ++q1;
    int first_read = q1;
    for (int k = k0; k < k1; ++k) {
      // First row of the stratum whose entry is not below the block's time.
      int lo = q0;
      int hi = q1;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (entered[mid].t < block_time[k]) lo = mid + 1; else hi = mid;
      }
      out.late_from[k] = lo;
      out.late_to[k] = q1;
      first_read = std::min(first_read, lo);
    }
    if (first_read < q1) {
      out.late_runs.push_back(first_read);
      out.late_runs.push_back(q1);
    }
    q0 = q1;
    k0 = k1;
  }
  // Per row, the last block of its stratum at or before its entry.
  // The rows come by stratum, and within it by entry time, so one pointer
  // walks the stratum's blocks.
  out.entry_block.assign(static_cast<std::size_t>(n), -1);
  k0 = 0;
  int k_end = 0;  // end of the current stratum's blocks
  int k = -1;     // last block of the stratum at or before the current entry
  for (int q = 0; q < n; ++q) {
    const TimedRow& r = entered[q];
    if (q == 0 || r.stratum != entered[q - 1].stratum) {
      while (k0 < n_blocks && block_stratum[k0] < r.stratum) ++k0;
      k_end = k0;
      while (k_end < n_blocks && block_stratum[k_end] == r.stratum) ++k_end;
      k = k0 - 1;
    }
    while (k + 1 < k_end && block_time[k + 1] <= r.t) ++k;
    out.entry_block[r.row] = k >= k0 ? k : -1;
  }
  return out;
}
