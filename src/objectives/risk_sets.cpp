// Time blocks, risk sums and the partial-likelihood loss shared by Cox and
// Fine-Gray.
#include "objectives/risk_sets.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

void risk_sums(ScoreSpan score, const TimeBlocks& blocks, Span<const double> weight,
               ObjectiveScratch& w) {
  const std::size_t n = blocks.order.size();
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  w.e.resize(n);
  w.s.resize(static_cast<std::size_t>(n_blocks));
  double* e = w.e.data();
  double* s = w.s.data();
  for (std::size_t p = 0; p < n; ++p) e[p] = clamped_exp(score[order[p]]);
  const unsigned char* opens = blocks.opens_stratum.data();
  double r = 0.0;
  for (int k = n_blocks - 1; k >= 0; --k) {
    for (int p = start[k]; p < start[k + 1]; ++p) {
      r += case_weight(weight, static_cast<std::size_t>(order[p])) * e[p];
    }
    s[k] = r;
    if (opens[k]) r = 0.0;  // the blocks before belong to another stratum
  }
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

TimeBlocks group_time_blocks(TimeSpan time, Span<const int> strata) {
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
  return out;
}
