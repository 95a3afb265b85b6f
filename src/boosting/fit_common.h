// What the single-objective fit and the cause-specific hazards fit share: the
// checks of the validation inputs, storage reservation, the validation and
// early-stopping bookkeeping, the progress line and the score update by a tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/views.h"
#include "tree/tree_model.h"

// Storage reserved up front for a fit's per-iteration sequences (trees,
// history). A negative ntrees is passed through so that reserve() fails with
// "vector::reserve"; a huge one is capped, since early stopping may end the
// fit long before ntrees and the vectors grow on demand anyway.
inline std::size_t reserve_count(int ntrees) {
  constexpr int reserve_cap = 1024;
  if (ntrees < 0) return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(ntrees));
  return static_cast<std::size_t>(std::min(ntrees, reserve_cap));
}

// Shapes of the validation inputs, checked when validation is on: every
// validation row needs its p features and its response. `lengths` pairs an
// argument name with its length; each must hold at least n_valid elements.
struct NamedLength {
  const char* name;
  std::size_t length;
};
inline void check_validation_inputs(std::size_t p, std::size_t valid_ncol, std::size_t n_valid,
                                    std::initializer_list<NamedLength> lengths) {
  if (valid_ncol != p) {
    throw std::invalid_argument("`x_valid` must have as many columns as `x`.");
  }
  for (const NamedLength& v : lengths) {
    if (v.length < n_valid) {
      throw std::invalid_argument(std::string("`") + v.name +
                                  "` must have at least `nrow(x_valid)` elements.");
    }
  }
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

  // The early-stop test that ends an iteration; sets the stopping reason.
  bool should_stop(int early_stopping_rounds) {
    if (!on || without_improvement < early_stopping_rounds) return false;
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

// score[i] = learning_rate * v + score[i] for every row i of bins, v the value
// of the leaf that row i reaches. Rows of the iteration's sample (ascending)
// take their leaf from row_leaf, as filled by the grower; other rows walk the
// tree. With every row sampled no tree is walked at all.
template <class Bin>
void add_tree_to_scores(const TreeModel& tree, MatrixView<Bin> bins, double learning_rate,
                        const std::vector<std::uint32_t>& sample,
                        const std::vector<int>& row_leaf, double* score) {
  const TreeNode* nodes = tree.nodes.data();
  const std::size_t n = bins.nrow;
  if (sample.size() == n) {
    for (std::size_t i = 0; i < n; ++i) {
      score[i] = learning_rate * nodes[row_leaf[i]].value + score[i];
    }
    return;
  }
  std::size_t s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int leaf;
    if (s < sample.size() && sample[s] == i) {
      leaf = row_leaf[i];
      ++s;
    } else {
      leaf = leaf_index(tree, bins, i);
    }
    score[i] = learning_rate * nodes[leaf].value + score[i];
  }
}

// The same update for the first n_rows rows of bins, walking the tree for each
// (validation rows).
template <class Bin>
void add_tree_to_scores(const TreeModel& tree, MatrixView<Bin> bins, std::size_t n_rows,
                        double learning_rate, double* score) {
  const TreeNode* nodes = tree.nodes.data();
  if (tree.nodes.size() == 1) {
    const double v = nodes[0].value;
    for (std::size_t i = 0; i < n_rows; ++i) score[i] = learning_rate * v + score[i];
    return;
  }
  for (std::size_t i = 0; i < n_rows; ++i) {
    score[i] = learning_rate * nodes[leaf_index(tree, bins, i)].value + score[i];
  }
}
