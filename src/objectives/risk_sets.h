// What the Cox and Fine-Gray partial likelihoods share: the exponentiated
// scores in time order with their risk sums, and the loss over the events.
#pragma once

#include "objectives/objectives.h"

// scratch.e: clamped_exp of the scores in sorted row order; scratch.s: per
// block, the sum of e over every row whose time is at least the block's. Rows
// within a block are added in their block order.
void risk_sums(ScoreSpan score, const TimeBlocks& blocks, ObjectiveScratch& scratch);

// -sum over rows with status 1 of (score - log(risk sum of the row's block)),
// the risk sums floored at 1e-12; the raw score, since only the risk sums see
// the clamp.
double partial_likelihood_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                               const double* risk);
