// Model list -> PredictionModel and ExplainModel, with the checks that keep
// prediction and explanation in bounds.
#include "host/model_reader.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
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

// Reads tree t: its splits into the record returned and its leaf values,
// n_outputs per node with the outputs of a node side by side, into `values`.
// With one output "value" holds one element per node; with more, it is a
// matrix of one row per node and one column per output.
TreeModel read_tree(SEXP tree_s, R_xlen_t t, int n_columns, std::size_t n_outputs,
                    std::vector<double>& values) {
  const std::string ref = "model$trees[[" + std::to_string(t + 1) + "]]";
  const std::string name = "`" + ref + "`";
  if (Rf_isNull(tree_s)) throw std::invalid_argument(name + " must be a tree list, not NULL.");
  const Rcpp::List tree(tree_s);
  static const char* const keys[] = {"feature", "threshold", "missing_left",
                                     "left",    "right",     "value"};
  SEXP parts[6];  // elements of `tree`, protected by it
  for (int e = 0; e < 6; ++e) {
    parts[e] = list_element(tree, keys[e]);
    require_number_vector(parts[e], "`" + ref + "$" + keys[e] + "`");
  }
  const R_xlen_t n_nodes = Rf_xlength(parts[0]);
  const int n_node_vectors = n_outputs == 1 ? 6 : 5;
  for (int e = 1; e < n_node_vectors; ++e) {
    if (Rf_xlength(parts[e]) != n_nodes) {
      throw std::invalid_argument(name + ": `" + keys[e] + "` has " +
                                  std::to_string(Rf_xlength(parts[e])) +
                                  " elements but `feature` has " + std::to_string(n_nodes) +
                                  "; each vector holds one element per node.");
    }
  }
  if (n_outputs > 1) {
    const SEXP dim = Rf_getAttrib(parts[5], R_DimSymbol);
    const bool shaped = TYPEOF(dim) == INTSXP && Rf_xlength(dim) == 2 &&
                        INTEGER(dim)[0] == n_nodes &&
                        static_cast<std::size_t>(INTEGER(dim)[1]) == n_outputs;
    if (!shaped) {
      throw std::invalid_argument(name + ": `value` must be a matrix of one row per node and " +
                                  "one column per output (" + std::to_string(n_nodes) + " x " +
                                  std::to_string(n_outputs) + ").");
    }
  }
  if (n_nodes == 0) throw std::invalid_argument(name + " has no nodes: its vectors are empty.");
  if (n_nodes > INT_MAX) throw std::invalid_argument(name + " has too many nodes.");
  const int k_nodes = static_cast<int>(n_nodes);
  const NumberVector feature(parts[0]), threshold(parts[1]), missing_left(parts[2]), left(parts[3]),
      right(parts[4]), value(parts[5]);

  // R keeps a matrix column by column; the walks want a node's outputs together.
  values.resize(static_cast<std::size_t>(k_nodes) * n_outputs);
  for (std::size_t c = 0; c < n_outputs; ++c) {
    for (int k = 0; k < k_nodes; ++k) {
      values[static_cast<std::size_t>(k) * n_outputs + c] =
          value.double_at(static_cast<R_xlen_t>(c) * n_nodes + k);
    }
  }
  TreeModel out;
  out.nodes.resize(static_cast<std::size_t>(k_nodes));
  for (int k = 0; k < k_nodes; ++k) {
    TreeNode& node = out.nodes[static_cast<std::size_t>(k)];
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

// The first element of `list` named `key`, or nullptr when there is none
// (or the list has no names).
SEXP find_element(const Rcpp::List& list, const char* key) {
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) return nullptr;
  const R_xlen_t n = Rf_xlength(names);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) return VECTOR_ELT(list, i);
  }
  return nullptr;
}

// "n_outputs" of a model list: K, or 1 when the list does not have it.
std::size_t read_n_outputs(const Rcpp::List& model) {
  const SEXP s = find_element(model, "n_outputs");
  if (s == nullptr) return 1;
  const char* message = "`model$n_outputs` must be one whole number of at least 1.";
  if (!is_number_vector(s) || Rf_xlength(s) != 1) throw std::invalid_argument(message);
  const double k = NumberVector(s).double_at(0);
  if (!(k >= 1) || k != std::floor(k) || k > INT_MAX) throw std::invalid_argument(message);
  return static_cast<std::size_t>(k);
}

// The model list as read_prediction_model() reads it, with n_outputs leaf
// values per node.
PredictionModel read_model(const Rcpp::List& model, std::size_t n_columns,
                           std::size_t n_outputs) {
  PredictionModel out;
  out.n_outputs = n_outputs;
  out.init_score = Rcpp::as<double>(list_element(model, "init_score"));
  const Rcpp::List cuts(list_element(model, "cuts"));
  const Rcpp::List trees(list_element(model, "trees"));
  out.learning_rate = Rcpp::as<double>(list_element(model, "learning_rate"));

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
  const std::size_t n_trees = static_cast<std::size_t>(trees.size());
  out.trees.reserve(n_trees);
  out.values.resize(n_trees);
  for (R_xlen_t t = 0; t < trees.size(); ++t) {
    out.trees.push_back(
        read_tree(trees[t], t, p, n_outputs, out.values[static_cast<std::size_t>(t)]));
  }
  return out;
}

}  // namespace

SEXP list_element(const Rcpp::List& list, const char* key) {
  // The messages are those users saw when Rcpp's name lookup gave them.
  if (Rf_isNull(Rf_getAttrib(list, R_NamesSymbol))) {
    throw std::invalid_argument("Object was created without names.");
  }
  const SEXP s = find_element(list, key);
  if (s == nullptr) {
    throw std::invalid_argument(std::string("Index out of bounds: [index='") + key + "'].");
  }
  return s;
}

PredictionModel read_prediction_model(const Rcpp::List& model, std::size_t n_columns) {
  return read_model(model, n_columns, 1);
}

PredictionModel read_output_model(const Rcpp::List& model, std::size_t n_columns) {
  const std::size_t n_outputs = read_n_outputs(model);
  return read_model(model, n_columns, n_outputs);
}

namespace {

// The walks of explanation visit every node once: each node but the root has
// exactly one parent (a node reached twice would be explained twice).
void check_is_tree(const TreeModel& tree, std::size_t t) {
  const std::string name = "`model$trees[[" + std::to_string(t + 1) + "]]`";
  std::vector<int> parents(tree.nodes.size(), 0);
  for (const TreeNode& node : tree.nodes) {
    if (node.feature < 0) continue;
    ++parents[static_cast<std::size_t>(node.left)];
    ++parents[static_cast<std::size_t>(node.right)];
  }
  for (std::size_t k = 1; k < parents.size(); ++k) {
    if (parents[k] != 1) {
      throw std::invalid_argument(name + ": node " + std::to_string(k) + " is the child of " +
                                  std::to_string(parents[k]) +
                                  " split nodes; every node but the root needs exactly one.");
    }
  }
}

std::vector<double> read_covers(SEXP s, const TreeModel& tree, std::size_t t) {
  const std::string what = "`covers[[" + std::to_string(t + 1) + "]]`";
  require_number_vector(s, what);
  const std::size_t n_nodes = tree.nodes.size();
  if (static_cast<std::size_t>(Rf_xlength(s)) != n_nodes) {
    throw std::invalid_argument(what + " has " + std::to_string(Rf_xlength(s)) +
                                " elements for the " + std::to_string(n_nodes) +
                                " nodes of its tree.");
  }
  const NumberVector v(s);
  std::vector<double> cover(n_nodes);
  for (std::size_t k = 0; k < n_nodes; ++k) {
    const double c = v.double_at(static_cast<R_xlen_t>(k));
    if (!std::isfinite(c) || c < 0) {
      throw std::invalid_argument(what + " must hold finite, non-negative counts; node " +
                                  std::to_string(k) + " does not.");
    }
    cover[k] = c;
  }
  for (std::size_t k = 0; k < n_nodes; ++k) {
    const TreeNode& node = tree.nodes[k];
    if (node.feature < 0) continue;
    // Children's fractions divide by the parent's cover, and only covers that
    // add up make the contributions add up to the prediction.
    const double sum = cover[static_cast<std::size_t>(node.left)] +
                       cover[static_cast<std::size_t>(node.right)];
    if (!(cover[k] > 0) || std::fabs(sum - cover[k]) > 1e-9 * cover[k]) {
      throw std::invalid_argument(what + ": the cover of split node " + std::to_string(k) +
                                  " must be positive and the sum of its children's.");
    }
  }
  return cover;
}

}  // namespace

ExplainModel read_explain_model(const Rcpp::List& model, const Rcpp::List& covers,
                                std::size_t n_columns) {
  PredictionModel read = read_output_model(model, n_columns);
  const std::size_t n_outputs = read.n_outputs;
  const std::size_t n_trees = read.trees.size();
  if (static_cast<std::size_t>(covers.size()) < n_trees) {
    throw std::invalid_argument("`covers` needs one vector per tree: it has " +
                                std::to_string(covers.size()) + " for " +
                                std::to_string(n_trees) + " trees.");
  }

  ExplainModel out;
  out.n_outputs = n_outputs;
  out.init_score = read.init_score;
  out.covers.resize(n_trees);
  out.values.resize(n_trees);
  for (std::size_t t = 0; t < n_trees; ++t) {
    const TreeModel& tree = read.trees[t];
    check_is_tree(tree, t);
    out.covers[t] = read_covers(covers[static_cast<R_xlen_t>(t)], tree, t);
    const std::vector<double>& leaf = read.values[t];
    std::vector<double>& values = out.values[t];
    values.assign(tree.nodes.size() * n_outputs, 0.0);
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
      if (tree.nodes[k].feature >= 0) continue;
      for (std::size_t c = 0; c < n_outputs; ++c) {
        values[k * n_outputs + c] = leaf[k * n_outputs + c] * read.learning_rate;
      }
    }
  }
  out.cuts = std::move(read.cuts);
  out.trees = std::move(read.trees);
  return out;
}
