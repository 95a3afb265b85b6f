// The six objectives: per-row gradients and hessians of the loss with respect
// to the score, and the losses used for validation.
//
// Every routine takes n from the score vector and reads only the first n
// elements of the response vectors; callers make sure those are at least n long.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/views.h"

enum class ObjectiveKind { regression, binary, cox, aft, pexp, finegray };

// Exact, case-sensitive match against "finegray", "aft", "pexp", "regression",
// "binary"; anything else is Cox.
ObjectiveKind select_objective(const std::string& name);

// exp of the score clamped to [-35, 35]; NaN counts as 35.
double clamped_exp(double s);

// The pair of output vectors an objective writes, n each.
struct GradHess {
  Span<double> grad;
  Span<double> hess;
};

using ScoreSpan = Span<const double>;
using TimeSpan = Span<const double>;
using StatusSpan = Span<const int>;

void regression_grad_hess(ScoreSpan score, TimeSpan y, Span<double> grad, Span<double> hess);
void binary_grad_hess(ScoreSpan score, TimeSpan y, Span<double> grad, Span<double> hess);
void aft_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, Span<double> grad,
                   Span<double> hess);
void pexp_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, Span<double> grad,
                    Span<double> hess);

// Rows ordered by ascending time, ties by ascending row index, cut into blocks
// of equal time. NaN times sort after every other time (+Inf included) and form
// one last block of their own. Block k holds order[start[k]] ... order[start[k+1] - 1].
struct TimeBlocks {
  std::vector<int> order;  // n row indices
  std::vector<int> start;  // K + 1 offsets into order
  int n_blocks() const { return static_cast<int>(start.size()) - 1; }
};
TimeBlocks group_time_blocks(TimeSpan time);  // n = time.size, below 2^31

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

// Cox: the blocks depend on time only, so a fit builds them once and passes
// them to every iteration; the results are bit-identical to sorting afresh.
// The overloads taking blocks need blocks built from the first n times.
void cox_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, Span<double> grad,
                   Span<double> hess);
void cox_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                   Span<double> grad, Span<double> hess);
void cox_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                   Span<double> grad, Span<double> hess, ObjectiveScratch& scratch);
double cox_loss(ScoreSpan score, TimeSpan time, StatusSpan status);
double cox_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status);
double cox_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                ObjectiveScratch& scratch);

// Fine-Gray.
struct FineGrayBlocks {
  TimeBlocks blocks;
  std::vector<double> risk_sum;     // weighted, floored at 1e-12
  std::vector<double> block_weight; // fg_weight of each block's first row
  std::vector<int> event_count;     // rows with status 1
};
// e: clamped_exp of the scores, one per row of blocks.
void build_fine_gray_blocks(Span<const double> e, const TimeBlocks& blocks, StatusSpan status,
                            Span<const double> fg_weight, FineGrayBlocks& out);
void finegray_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status,
                        Span<const double> fg_weight, Span<double> grad, Span<double> hess);
void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, Span<double> grad, Span<double> hess);
void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, Span<double> grad, Span<double> hess,
                        ObjectiveScratch& scratch);
double fine_gray_loss(ScoreSpan score, TimeSpan time, StatusSpan status,
                      Span<const double> fg_weight);
double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight);
double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight, ObjectiveScratch& scratch);

// Per-row validation terms of the objectives without a partial likelihood,
// summed over the rows in order.
double regression_loss(ScoreSpan score, TimeSpan y);
double binary_loss(ScoreSpan score, TimeSpan y);
double aft_loss(ScoreSpan score, TimeSpan time, StatusSpan status);
double pexp_loss(ScoreSpan score, TimeSpan time, StatusSpan status);
