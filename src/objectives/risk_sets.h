// What the Cox and Fine-Gray partial likelihoods share: the rows in time
// order cut into blocks of tied times, the exponentiated scores in that order
// with their risk sums, and the loss over the events. objectives.h includes
// this header, so this one includes only the views and spells out the spans
// that objectives.h calls ScoreSpan, TimeSpan and StatusSpan.
#pragma once

#include <cstddef>
#include <vector>

#include "common/views.h"

// Rows ordered by stratum, then by ascending time, ties by ascending row index,
// cut into blocks of equal stratum and time. NaN times sort after every other
// time of their stratum (+Inf included) and form one last block of their own.
// Block k holds order[start[k]] ... order[start[k+1] - 1]. Risk sets never
// reach across strata: every pass over the blocks starts afresh at a block
// that begins a stratum. Without strata (an empty span) every row is in one
// stratum, and only block 0 begins one.
//
// With entry times (counting-process data, a row at risk on (entry, time]),
// a row is in the risk set of block k when entry < t_k <= time. The rows are
// also kept in the order of their entry times, so that every pass stays
// linear: the risk sum of block k removes the rows of its stratum that have
// not yet entered (entry >= t_k), and a row's cumulative sums stop counting
// the blocks at or before its entry. Both lookups are stored by position
// (in `order` or in the entry order) or by row, so that the passes read them
// in turn and only the values they point at are fetched out of order.
struct TimeBlocks {
  std::vector<int> order;                   // n row indices
  std::vector<int> start;                   // K + 1 offsets into order
  std::vector<int> block_of;                // per row: its block
  std::vector<unsigned char> opens_stratum;  // per block: 1 where a stratum begins
  // Entry times only (all empty without them):
  std::vector<int> entry_pos;    // n: per position in the entry order (by stratum,
                                 // then entry time), the row's position in `order`
  std::vector<int> late_from;    // per block: first position in the entry order of
                                 // its stratum's rows with entry >= the block's time
  std::vector<int> late_to;      // per block: end of its stratum in the entry order
  std::vector<int> late_runs;    // pairs [first, end): per stratum with rows yet to
                                 // enter at some block, the positions of the entry
                                 // order from the first one a block reads to its end
  std::vector<int> entry_block;  // per row: its last block of its stratum with
                                 // time <= its entry, or -1
  int n_blocks() const { return static_cast<int>(start.size()) - 1; }
  bool has_entry() const { return !entry_pos.empty(); }
};
// n = time.size, below 2^31; strata is empty or holds one code per row, entry
// is empty or holds one entry time per row.
TimeBlocks group_time_blocks(Span<const double> time, Span<const int> strata = {},
                             Span<const double> entry = {});

// Working memory of the Cox and Fine-Gray passes. A caller that evaluates an
// objective every iteration keeps one alive so that the vectors are allocated
// once; the results do not depend on what it held before.
struct ObjectiveScratch {
  std::vector<double> e_row;  // clamped_exp of the scores, by row
  std::vector<double> e;   // the same in sorted row order
  std::vector<double> s;   // per block: risk sum
  std::vector<double> w;   // per block: weight (Fine-Gray)
  std::vector<double> d;   // per block: weighted event count
  std::vector<unsigned char> event;  // per row in sorted order, Cox: the cause of its event
                                     // counted from 1 (0: censored); Fine-Gray: its status
                                     // code 1 or 2 (0: any other)
  std::vector<double> row_weight;    // Cox with case weights, Fine-Gray: the case weights in
                                     // sorted row order
  std::vector<double> row_fg;        // Fine-Gray: the competing-event weights in sorted row
                                     // order
  std::vector<double> ab;            // per block: Cox's cumulative sums a, then b, of each
                                     // cause; Fine-Gray's a, b, c and d2
  // Counting-process data only:
  std::vector<double> we;    // with case weights: weight x e, in sorted row order
  std::vector<double> late;  // per entry-order position: sums over rows yet to enter
};

// The case weight of row i: weight[i], or 1 without weights (an empty span).
// Multiplying by a weight of 1 changes no bit, so unit weights and no
// weights give the same results through the same code.
inline double case_weight(Span<const double> weight, std::size_t i) {
  return weight.empty() ? 1.0 : weight[i];
}

// The cause of a row's event among K counted from the status code `first`,
// from 1 (status first) to K; 0 for any other code, censored for them all.
template <int K>
inline int event_cause(int status, unsigned first) {
  const unsigned u = static_cast<unsigned>(status) - first;
  return u < static_cast<unsigned>(K) ? static_cast<int>(u) + 1 : 0;
}

// scratch.e: clamped_exp of the scores in sorted row order; scratch.s: per
// block, the weighted sum of e over every row of the stratum whose time is at
// least the block's. Rows within a block are added in their block order.
// The passes that work row by row run on up to n_threads threads; the sums
// run on one, so the results do not depend on n_threads. Call with more than
// one thread from the R thread only, never from inside a parallel task.
void risk_sums(Span<const double> score, const TimeBlocks& blocks, Span<const double> weight,
               ObjectiveScratch& scratch, int n_threads = 1);

// The risk sums of K score columns over one time order at once (the causes
// of a competing-risks fit): column c's score of row i is score[c * n
// + i], n = blocks.order.size(). Row p's K values of e sit side by side at
// scratch.e[p * K + c], block k's risk sums at scratch.s[k * K + c], and
// every column's are those risk_sums gives for it alone; scratch.e_row
// holds them by row, row i's at [i * K + c]. Defined for K = 1
// ... 4; risk_sums is K = 1.
template <int K>
void risk_sums_of(const double* score, const TimeBlocks& blocks, Span<const double> weight,
                  ObjectiveScratch& scratch, int n_threads);

// Rows per task of the partial likelihoods' row-by-row passes: fewer rows
// are not worth a task of their own.
constexpr std::size_t row_pass_grain = 16384;

// The rows' event causes among K counted from status code `first`
// (event_cause) in scratch.event and, with case weights, the weights in
// scratch.row_weight, both in sorted row order: fetched from their rows in
// passes of independent loads, so that the passes over the blocks read them
// in turn. Defined for K = 1 ... 4.
template <int K>
void sorted_events(const TimeBlocks& blocks, Span<const int> status, unsigned first,
                   Span<const double> weight, ObjectiveScratch& scratch, int n_threads);

// -sum over rows with status 1 of weight x (score - log(risk sum of the row's
// block)), the risk sums floored at 1e-12; the raw score, since only the risk
// sums see the clamp.
double partial_likelihood_loss(Span<const double> score, const TimeBlocks& blocks,
                               Span<const int> status, Span<const double> weight,
                               const double* risk);
