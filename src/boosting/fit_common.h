// What the single-objective fit and the competing-risks fit share: the record
// of a fit's rows, storage reservation, the validation and early-stopping
// bookkeeping and the progress line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/views.h"

// The rows of a fit, training or validation rows alike: one element per row
// in each vector that is read. Empty optional vectors mean unit weights, one
// stratum, no offset, every row at risk from the origin; fg_weight is read
// only by Fine-Gray.
struct FitRows {
  Span<const double> time;
  Span<const int> status;
  Span<const double> weight;     // case weights
  Span<const int> strata;        // strata codes of the partial likelihoods
  Span<const double> offset;     // added to the row's every score
  Span<const double> entry;      // each row at risk on (entry, time]
  Span<const double> fg_weight;  // Fine-Gray's censoring weights
};

// Storage reserved up front for a fit's per-iteration sequences (trees,
// history): none for a negative ntrees, which runs no iteration; a huge one is
// capped, since early stopping may end the fit long before ntrees and the
// vectors grow on demand anyway.
inline std::size_t reserve_count(int ntrees) {
  constexpr int reserve_cap = 1024;
  if (ntrees < 0) return 0;
  return static_cast<std::size_t>(std::min(ntrees, reserve_cap));
}

// Validation losses, best iteration and stopping reason of one fit.
struct ValidationState {
  bool on = false;
  std::vector<double> history;
  double best_loss = std::numeric_limits<double>::infinity();
  int best_iteration = 0;      // 1-based; 0 while no loss was below +Inf
  int without_improvement = 0;
  std::string stopping_reason = "disabled";

  ValidationState(bool on_, int ntrees) : on(on_) {
    if (on) {
      history.reserve(reserve_count(ntrees));
      stopping_reason = "max_ntrees";
    }
  }

  // Records the loss of iteration m. Only a strictly lower loss improves, so
  // a tie or a NaN counts as no improvement.
  void record(double loss, int m) {
    history.push_back(loss);
    if (loss < best_loss) {
      best_loss = loss;
      best_iteration = m;
      without_improvement = 0;
    } else {
      ++without_improvement;
    }
  }

  // The early-stop test that ends an iteration; sets the stopping reason. A
  // patience of 0 or less records the losses but never stops early.
  bool should_stop(int early_stopping_rounds) {
    if (!on || early_stopping_rounds <= 0 || without_improvement < early_stopping_rounds) {
      return false;
    }
    stopping_reason = "early_stopping";
    return true;
  }

  // "best_iteration" of the result: the best iteration with validation on,
  // the number of iterations run without.
  int reported_best_iteration(int n_iterations) const {
    return on ? best_iteration : n_iterations;
  }
};

// The progress line at every 50th and at the last iteration.
inline void print_progress(std::ostream& out, bool verbose, int m, int ntrees) {
  if (verbose && (m % 50 == 0 || m == ntrees)) {
    out << "trained tree " << m << "/" << ntrees << "\n";
    out.flush();
  }
}
