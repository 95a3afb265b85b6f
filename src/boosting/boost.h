// The boosting loop shared by the single-objective fit and the competing-risks
// fit: gradients, row sample, one tree (one or K outputs), score
// updates, validation and early stopping. The two fits differ only in how
// gradients are made and how the validation loss is formed.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <ostream>
#include <vector>

#include "binning/binning.h"
#include "boosting/fit_common.h"
#include "common/views.h"
#include "tree/grow.h"
#include "tree/tree_model.h"

// Settings of the loop; the tree settings carry the thread count.
struct BoostSettings {
  int ntrees = 0;
  double learning_rate = 0.1;
  int max_bins = 255;
  double subsample = 1.0;
  int seed = 0;
  bool verbose = false;
  int early_stopping_rounds = 0;  // with validation on: 0 or less never stops early
  bool keep_covers = false;       // count the training rows reaching each node
  // The subject of each training row, 0 ... n_subjects - 1 numbered in the
  // order of the subjects' first rows: the row sample keeps or drops a
  // subject's rows together. Empty: every row is its own subject.
  Span<const int> subject;
  int n_subjects = 0;
  GrowParams grow;
  // Called on the calling thread between trees with the number of trees
  // grown so far (progress reports, user interrupts); returning false stops
  // the fit, which run_boosting() then leaves by throwing FitStopped.
  // Empty: never called.
  std::function<bool(int trees_done)> after_tree;
};

// What run_boosting() throws when `after_tree` stops the fit; everything the
// fit holds is released on the way out.
struct FitStopped : std::exception {
  const char* what() const noexcept override { return "the fit was stopped"; }
};

// The model family being boosted: K outputs per row, with scores, gradients
// and hessians stored n x K column-major (output k of row r at k * n + r).
class BoostProblem {
 public:
  virtual ~BoostProblem() = default;
  virtual std::size_t n_outputs() const = 0;
  virtual TreeKind tree_kind() const = 0;
  // Gradients and hessians of every row and output at the training scores,
  // row by row: row i's K gradients, then its K hessians, from gh[i * 2K] on.
  // Every element is written.
  virtual void gradients(const double* score, double* gh) = 0;
  // The validation loss at the validation scores (n_valid x K).
  virtual double validation_loss(const double* valid_score) = 0;
};

// The training matrix and, with validation on, the validation matrix, binned
// with the training matrix's cut points.
struct FitBins {
  std::vector<std::vector<double>> cuts;
  std::vector<int> max_bin_by_feature;
  BinnedMatrix bins;
  BinnedMatrix valid_bins;  // empty without validation
};
FitBins bin_fit_data(MatrixView<double> x, MatrixView<double> x_valid, bool validation,
                     int max_bins, int n_threads);

struct BoostResult {
  std::vector<std::vector<TreeModel>> trees;  // trees[k]: the trees of output k
  // With keep_covers: per tree (shared by the outputs), per node, the number
  // of training rows, sampled or not, that reach the node.
  std::vector<std::vector<double>> covers;
  std::vector<double> importance;
  ValidationState validation;
  int n_iterations = 0;
  BoostResult(bool validation_on, int ntrees) : validation(validation_on, ntrees) {}
};

// Where the scores start: the initial score of every row and output, plus
// each row's offset (empty: none) in every output, for the training and the
// validation rows.
struct StartScores {
  double init = 0.0;
  Span<const double> offset;
  Span<const double> valid_offset;
};

// n x K start scores: init + offset of the row (empty: none) in every output
// (an offset of 0 changes no bit of a finite init).
std::vector<double> start_scores(std::size_t n, std::size_t K, double init,
                                 Span<const double> offset);

// Runs the loop from the start scores. Progress lines go to `progress`. A
// negative ntrees runs no iteration.
BoostResult run_boosting(const BoostSettings& settings, const FitBins& data, bool validation,
                         const StartScores& start, BoostProblem& problem,
                         std::ostream& progress);
