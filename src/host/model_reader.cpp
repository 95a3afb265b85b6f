// Model list -> PredictionModel, with the checks that keep prediction in bounds.
#include "host/model_reader.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

bool is_number_vector(SEXP s) {
  const int type = TYPEOF(s);
  return type == LGLSXP || type == INTSXP || type == REALSXP;
}

void require_number_vector(SEXP s, const std::string& what) {
  if (!is_number_vector(s)) {
    throw std::invalid_argument(what + " must be a numeric vector, not " + Rf_type2char(TYPEOF(s)) +
                                ".");
  }
}

// A logical, integer or double vector read element by element; the data
// pointer is taken once (R's accessors check the type on every call).
struct NumberVector {
  const int* ints = nullptr;      // integer or logical data
  const double* reals = nullptr;  // double data

  explicit NumberVector(SEXP s) {
    if (TYPEOF(s) == REALSXP) {
      reals = REAL(s);
    } else {
      ints = INTEGER(s);
    }
  }

  // R's rules for doubles (truncation toward zero; NaN and values outside the
  // int range become NA) but without the warning: any NA that matters is
  // rejected with a clearer message.
  int int_at(R_xlen_t k) const {
    if (ints) return ints[k];
    const double v = reals[k];
    if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483648.0) return NA_INTEGER;
    return static_cast<int>(v);
  }

  double double_at(R_xlen_t k) const {
    if (reals) return reals[k];
    return ints[k] == NA_INTEGER ? NA_REAL : static_cast<double>(ints[k]);
  }

  // Only an exact 0 sends missing values right; NA counts as TRUE.
  bool true_or_na_at(R_xlen_t k) const { return reals ? reals[k] != 0.0 : ints[k] != 0; }
};

std::string position_text(int v) { return v == NA_INTEGER ? "NA" : std::to_string(v); }

std::vector<double> read_cut_vector(SEXP s, std::size_t j) {
  const std::string what = "`model$cuts[[" + std::to_string(j + 1) + "]]`";
  require_number_vector(s, what);
  const R_xlen_t n = Rf_xlength(s);
  // Bins are 32-bit: 1 + the number of cut points must fit.
  if (n >= INT_MAX) throw std::invalid_argument(what + " has too many cut points.");
  const NumberVector v(s);
  std::vector<double> cuts(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double c = v.double_at(i);
    // Bisection needs a sorted vector; NaN has no place in one.
    if (std::isnan(c)) throw std::invalid_argument(what + " holds NA or NaN.");
    if (i > 0 && c < cuts[static_cast<std::size_t>(i - 1)]) {
      throw std::invalid_argument(what + " must be in ascending order.");
    }
    cuts[static_cast<std::size_t>(i)] = c;
  }
  return cuts;
}

TreeModel read_tree(SEXP tree_s, R_xlen_t t, int n_columns) {
  const std::string ref = "model$trees[[" + std::to_string(t + 1) + "]]";
  const std::string name = "`" + ref + "`";
  if (Rf_isNull(tree_s)) throw std::invalid_argument(name + " must be a tree list, not NULL.");
  const Rcpp::List tree(tree_s);
  static const char* const keys[] = {"feature", "threshold", "missing_left",
                                     "left",    "right",     "value"};
  SEXP parts[6];  // elements of `tree`, protected by it
  for (int e = 0; e < 6; ++e) {
    parts[e] = tree[keys[e]];
    require_number_vector(parts[e], "`" + ref + "$" + keys[e] + "`");
  }
  const R_xlen_t n_nodes = Rf_xlength(parts[0]);
  for (int e = 1; e < 6; ++e) {
    if (Rf_xlength(parts[e]) != n_nodes) {
      throw std::invalid_argument(name + ": `" + keys[e] + "` has " +
                                  std::to_string(Rf_xlength(parts[e])) +
                                  " elements but `feature` has " + std::to_string(n_nodes) +
                                  "; each vector holds one element per node.");
    }
  }
  if (n_nodes == 0) throw std::invalid_argument(name + " has no nodes: its vectors are empty.");
  if (n_nodes > INT_MAX) throw std::invalid_argument(name + " has too many nodes.");
  const int k_nodes = static_cast<int>(n_nodes);
  const NumberVector feature(parts[0]), threshold(parts[1]), missing_left(parts[2]), left(parts[3]),
      right(parts[4]), value(parts[5]);

  TreeModel out;
  out.nodes.resize(static_cast<std::size_t>(k_nodes));
  for (int k = 0; k < k_nodes; ++k) {
    TreeNode& node = out.nodes[static_cast<std::size_t>(k)];
    node.value = value.double_at(k);
    const int f = feature.int_at(k);
    if (f == NA_INTEGER) {
      throw std::invalid_argument(name + ": `feature` of node " + std::to_string(k) + " is NA.");
    }
    if (f < 0) continue;  // a leaf: the default record
    if (f >= n_columns) {
      throw std::invalid_argument(name + ": node " + std::to_string(k) + " splits on feature " +
                                  std::to_string(f) + " (counting from 0), but `x` has " +
                                  std::to_string(n_columns) + " columns.");
    }
    const int b = threshold.int_at(k);
    if (b == NA_INTEGER) {
      throw std::invalid_argument(name + ": `threshold` of split node " + std::to_string(k) +
                                  " is NA.");
    }
    node.feature = f;
    // Every non-missing bin is >= 1, so a negative threshold routes like 0:
    // everything non-missing goes right.
    node.threshold = b < 0 ? 0 : b;
    node.missing_left = missing_left.true_or_na_at(k);
    const int children[2] = {left.int_at(k), right.int_at(k)};
    for (const int c : children) {
      if (c == NA_INTEGER || c < 0 || c >= k_nodes) {
        throw std::invalid_argument(name + ": child position " + position_text(c) + " of node " +
                                    std::to_string(k) + " is outside the tree's " +
                                    std::to_string(k_nodes) + " nodes.");
      }
      // Children strictly after their parent: every walk ends at a leaf.
      if (c <= k) {
        throw std::invalid_argument(name + ": child position " + std::to_string(c) + " of node " +
                                    std::to_string(k) + " does not come after its parent.");
      }
    }
    node.left = children[0];
    node.right = children[1];
  }
  return out;
}

}  // namespace

PredictionModel read_prediction_model(const Rcpp::List& model, std::size_t n_columns) {
  PredictionModel out;
  out.init_score = Rcpp::as<double>(model["init_score"]);
  const Rcpp::List cuts(model["cuts"]);
  const Rcpp::List trees(model["trees"]);
  out.learning_rate = Rcpp::as<double>(model["learning_rate"]);

  const std::size_t n_cuts = static_cast<std::size_t>(cuts.size());
  if (n_cuts < n_columns) {
    throw std::invalid_argument("`model$cuts` needs one cut vector per column of `x`: it has " +
                                std::to_string(n_cuts) + " for " + std::to_string(n_columns) +
                                " columns.");
  }
  // Only the first ncol(x) vectors are ever used.
  out.cuts.resize(n_columns);
  for (std::size_t j = 0; j < n_columns; ++j) {
    out.cuts[j] = read_cut_vector(cuts[static_cast<R_xlen_t>(j)], j);
  }

  const int p = static_cast<int>(n_columns);
  out.trees.reserve(static_cast<std::size_t>(trees.size()));
  for (R_xlen_t t = 0; t < trees.size(); ++t) out.trees.push_back(read_tree(trees[t], t, p));
  return out;
}
