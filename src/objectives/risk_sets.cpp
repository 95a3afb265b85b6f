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
};

// Ascending time, ties by ascending row; NaN times after every other time
// (+Inf included), among themselves by row. A total order, so any sort gives
// the same result, and no NaN ever reaches a plain < comparison.
bool time_before(const TimedRow& a, const TimedRow& b) {
  const bool a_nan = std::isnan(a.t);
  const bool b_nan = std::isnan(b.t);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.t != b.t) return a.t < b.t;
  return a.row < b.row;
}

// Tied for blocking: equal doubles (so -0 ties +0), or both NaN.
bool same_time(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

void risk_sums(ScoreSpan score, const TimeBlocks& blocks, ObjectiveScratch& w) {
  const std::size_t n = blocks.order.size();
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  w.e.resize(n);
  w.s.resize(static_cast<std::size_t>(n_blocks));
  double* e = w.e.data();
  double* s = w.s.data();
  for (std::size_t p = 0; p < n; ++p) e[p] = clamped_exp(score[order[p]]);
  double r = 0.0;
  for (int k = n_blocks - 1; k >= 0; --k) {
    for (int p = start[k]; p < start[k + 1]; ++p) r += e[p];
    s[k] = r;
  }
}

double partial_likelihood_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                               const double* risk) {
  const int n_blocks = blocks.n_blocks();
  const int* order = blocks.order.data();
  const int* start = blocks.start.data();
  double loss = 0.0;
  for (int k = 0; k < n_blocks; ++k) {
    const double log_s = std::log(floor_risk(risk[k]));
    for (int p = start[k]; p < start[k + 1]; ++p) {
      const int i = order[p];
      if (status[i] == 1) loss -= score[i] - log_s;
    }
  }
  return loss;
}

TimeBlocks group_time_blocks(TimeSpan time) {
  const int n = static_cast<int>(time.size);
  TimeBlocks out;
  std::vector<TimedRow> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[i] = TimedRow{time[i], i};
  std::sort(rows.begin(), rows.end(), time_before);
  out.order.resize(static_cast<std::size_t>(n));
  out.start.reserve(16);
  for (int p = 0; p < n; ++p) {
    out.order[p] = rows[p].row;
    if (p == 0 || !same_time(rows[p].t, rows[out.start.back()].t)) out.start.push_back(p);
  }
  out.start.push_back(n);  // n = 0 gives start = {0}: no blocks
  return out;
}
