// What the Cox and Fine-Gray partial likelihoods share: the rows in time
// order cut into blocks of tied times, the exponentiated scores in that order
// with their risk sums, and the loss over the events. objectives.h includes
// this header, so this one includes only the views and spells out the spans
// that objectives.h calls ScoreSpan, TimeSpan and StatusSpan.
#pragma once

#include <vector>

#include "common/views.h"

// Rows ordered by ascending time, ties by ascending row index, cut into blocks
// of equal time. NaN times sort after every other time (+Inf included) and form
// one last block of their own. Block k holds order[start[k]] ... order[start[k+1] - 1].
struct TimeBlocks {
  std::vector<int> order;  // n row indices
  std::vector<int> start;  // K + 1 offsets into order
  int n_blocks() const { return static_cast<int>(start.size()) - 1; }
};
TimeBlocks group_time_blocks(Span<const double> time);  // n = time.size, below 2^31

// Working memory of the Cox and Fine-Gray passes. A caller that evaluates an
// objective every iteration keeps one alive so that the vectors are allocated
// once; the results do not depend on what it held before.
struct ObjectiveScratch {
  std::vector<double> e;   // clamped_exp of the scores, in sorted row order
  std::vector<double> s;   // per block: risk sum
  std::vector<double> w;   // per block: weight (Fine-Gray)
  std::vector<double> c;   // per block: later-block sums (Fine-Gray)
  std::vector<double> d2;  // per block: later-block squared sums (Fine-Gray)
  std::vector<int> d;      // per block: event count
};

// scratch.e: clamped_exp of the scores in sorted row order; scratch.s: per
// block, the sum of e over every row whose time is at least the block's. Rows
// within a block are added in their block order.
void risk_sums(Span<const double> score, const TimeBlocks& blocks, ObjectiveScratch& scratch);

// -sum over rows with status 1 of (score - log(risk sum of the row's block)),
// the risk sums floored at 1e-12; the raw score, since only the risk sums see
// the clamp.
double partial_likelihood_loss(Span<const double> score, const TimeBlocks& blocks,
                               Span<const int> status, const double* risk);
