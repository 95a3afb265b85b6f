// The six objectives: per-row gradients and hessians of the loss with respect
// to the score, and the losses used for validation.
//
// Every routine takes n from the score vector and reads only the first n
// elements of the response vectors; callers make sure those are at least n long.
#pragma once

#include <cstdint>
#include <string>

#include "common/views.h"
#include "objectives/risk_sets.h"  // TimeBlocks, group_time_blocks, ObjectiveScratch

enum class ObjectiveKind { regression, binary, cox, aft, pexp, finegray };

// Exact, case-sensitive match against "finegray", "aft", "pexp", "regression",
// "binary"; anything else is Cox.
ObjectiveKind select_objective(const std::string& name);

// What an objective of the named fit entry takes besides time, status, case
// weights and offsets, and how it is fitted. The readers of settings and
// responses ask this record; no code tests an objective's name.
struct ObjectiveTraits {
  const char* name;
  ObjectiveKind kind;  // the likelihood boosted (each cause's, for the competing fit)
  bool competing;      // K cause-specific hazards on shared trees: takes n_causes
  bool strata;         // strata codes: the partial likelihood's risk sets within strata
  bool entry;          // entry times: each row at risk on (entry, time]
  bool fg_weight;      // Fine-Gray's censoring weights, one per row (required)
  bool interval;       // interval bounds of interval-censored times (none yet)
  bool scale;          // an error scale: fixed (aft_sigma) or estimated
};

// The objectives of the named fit entry, in the order messages list them.
Span<const ObjectiveTraits> objective_traits();
// The record of `name` (exact match), or null when there is none.
const ObjectiveTraits* find_objective_traits(const std::string& name);

// exp of the score clamped to [-35, 35]; NaN counts as 35.
double clamped_exp(double s);

using ScoreSpan = Span<const double>;
using TimeSpan = Span<const double>;
using StatusSpan = Span<const int>;

// Every objective takes case weights (an empty span: unit weights): each
// row's gradient, hessian and loss term is multiplied by its weight, and the
// partial likelihoods weigh each row in the risk sums and each event in the
// event counts, as a weighted Cox fit does. A weight of 0 removes a row from
// every sum.
using WeightSpan = Span<const double>;

void regression_grad_hess(ScoreSpan score, TimeSpan y, WeightSpan weight, OutSpan grad,
                          OutSpan hess);
void binary_grad_hess(ScoreSpan score, TimeSpan y, WeightSpan weight, OutSpan grad,
                      OutSpan hess);
// AFT with normal errors of scale sigma > 0 on the log-time scale (aft.cpp).
// `entry` holds entry times (empty: none); a row with an entry > 0 is
// conditioned on survival to it (left truncation), an entry of 0 adds nothing.
void aft_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, WeightSpan weight,
                   double sigma, OutSpan grad, OutSpan hess, TimeSpan entry = {});

// The maximum likelihood AFT scale at the scores (weighted, rows in order):
// at most max_steps safeguarded Newton steps from `start`, fewer once a step
// moves 1 / sigma by less than a relative 1e-6; `start` itself when no event
// has a positive weight. The estimate is at least 1 / aft_max_precision: the
// likelihood of scores that fit every event exactly grows without bound as
// sigma shrinks. `entry` holds entry times as in aft_grad_hess.
constexpr double aft_max_precision = 1e6;
constexpr int aft_sigma_full_steps = 100;
double aft_sigma_estimate(ScoreSpan score, TimeSpan time, StatusSpan status, WeightSpan weight,
                          double start, int max_steps = aft_sigma_full_steps,
                          TimeSpan entry = {});
void pexp_grad_hess(ScoreSpan score, TimeSpan time, StatusSpan status, WeightSpan weight,
                    OutSpan grad, OutSpan hess);

// Cox and Fine-Gray take the time blocks of the first n times: they depend on
// time only, so a fit builds them once and passes them to every iteration.
// Their row-by-row passes run on up to n_threads threads with the same
// results for every count (see risk_sums).
void cox_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                   WeightSpan weight, OutSpan grad, OutSpan hess,
                   ObjectiveScratch& scratch, int n_threads = 1);
double cox_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status, WeightSpan weight,
                ObjectiveScratch& scratch, int n_threads = 1);
// Cause-specific hazards: the Cox partial likelihoods of n_causes causes on
// one time order, cause c's events at the rows with status c + 1 (any other
// code is censored for it), its scores at score[c * n + i] (n =
// blocks.order.size(), score.size = n_causes * n). Row i's gradients of
// causes 0 ... K - 1 sit side by side from grad.data[i * grad.stride], its
// hessians likewise. Each cause gets the values cox_grad_hess gives for its
// status indicator; the causes' passes share the row fetches.
void cause_specific_grad_hess(ScoreSpan score, std::size_t n_causes, const TimeBlocks& blocks,
                              StatusSpan status, WeightSpan weight, OutSpan grad, OutSpan hess,
                              ObjectiveScratch& scratch, int n_threads = 1);

// Fine-Gray: status 1 is the event of interest, 2 a competing event.
void finegray_grad_hess(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                        Span<const double> fg_weight, WeightSpan weight, OutSpan grad,
                        OutSpan hess, ObjectiveScratch& scratch, int n_threads = 1);
double fine_gray_loss(ScoreSpan score, const TimeBlocks& blocks, StatusSpan status,
                      Span<const double> fg_weight, WeightSpan weight,
                      ObjectiveScratch& scratch);

// Per-row validation terms of the objectives without a partial likelihood,
// summed over the rows in order.
double regression_loss(ScoreSpan score, TimeSpan y, WeightSpan weight);
double binary_loss(ScoreSpan score, TimeSpan y, WeightSpan weight);
double aft_loss(ScoreSpan score, TimeSpan time, StatusSpan status, WeightSpan weight,
                double sigma, TimeSpan entry = {});
double pexp_loss(ScoreSpan score, TimeSpan time, StatusSpan status, WeightSpan weight);

// The response an objective reads, n elements each where it reads them:
// the outcome (the time of the survival objectives, the target of
// regression, the 0/1 class of binary, the exposure of pexp), status, the
// Fine-Gray weights, and the case weights (empty: unit weights);
// and the error scale and entry times (empty: none) of the AFT objective,
// which the others ignore (Cox and Fine-Gray take entry times through their
// time blocks).
struct Response {
  TimeSpan outcome;
  StatusSpan status;
  Span<const double> fg_weight;
  WeightSpan weight;
  double aft_sigma = 1.0;
  TimeSpan entry;
};

// Whether the objective works on the time order of the rows (Cox, Fine-Gray).
bool uses_time_order(ObjectiveKind objective);

// The objective's gradients and hessians at the scores, one per score. blocks
// is the time order of the response's first n times where the objective uses
// it, and may be empty otherwise. Rows are shared among up to n_threads
// threads (call with more than one from the R thread only); every row's
// values are the same for any count.
void objective_grad_hess(ObjectiveKind objective, ScoreSpan score, const Response& response,
                         const TimeBlocks& blocks, ObjectiveScratch& scratch, OutSpan grad,
                         OutSpan hess, int n_threads = 1);

// The objective's loss at the scores, a sum over rows; the same for any
// n_threads.
double objective_loss(ObjectiveKind objective, ScoreSpan score, const Response& response,
                      const TimeBlocks& blocks, ObjectiveScratch& scratch, int n_threads = 1);

// The start value of every score: a weighted mean response, a log rate or log
// odds, or 0 for the partial likelihoods. Sums run over the rows in order.
double initial_score(ObjectiveKind objective, TimeSpan time, StatusSpan status,
                     WeightSpan weight = {});
