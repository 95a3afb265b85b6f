// Writing fitted models as R lists: tree lists, cut tables, feature names.
#include "host/model_list.h"

#include <string>

namespace {

// The node vectors of `tree` with the leaf values `value` (one element per
// node, or a matrix of one row per node).
Rcpp::List tree_list(const TreeModel& tree, SEXP value) {
  // Index i means the same node in each vector, so all of them have length k.
  const R_xlen_t k = static_cast<R_xlen_t>(tree.nodes.size());
  Rcpp::IntegerVector feature(k), threshold(k), left(k), right(k);
  Rcpp::LogicalVector missing_left(k);
  for (R_xlen_t i = 0; i < k; ++i) {
    const TreeNode& node = tree.nodes[static_cast<std::size_t>(i)];
    feature[i] = node.feature;
    threshold[i] = node.threshold;
    missing_left[i] = node.missing_left ? 1 : 0;
    // Child positions stay zero-based, as the model reader expects; they are not shifted to R's
    // counting from 1.
    left[i] = node.left;
    right[i] = node.right;
  }
  return Rcpp::List::create(Rcpp::Named("feature") = feature,
                            Rcpp::Named("threshold") = threshold,
                            Rcpp::Named("missing_left") = missing_left,
                            Rcpp::Named("left") = left, Rcpp::Named("right") = right,
                            Rcpp::Named("value") = value);
}

// Iteration t of K outputs that share their splits, as one tree list: the
// splits of output 0 and the nodes x K matrix of every output's values.
// Every output's tree t is released once it is read.
Rcpp::List shared_tree_to_list(std::vector<std::vector<TreeModel>>& outputs, std::size_t t) {
  const std::size_t n_outputs = outputs.size();
  // The node count of output 0 sizes the matrix and bounds the reads from every output, which
  // holds only because the outputs share their splits.
  const std::size_t n_nodes = outputs[0][t].nodes.size();
  Rcpp::NumericMatrix value(static_cast<int>(n_nodes), static_cast<int>(n_outputs));
  for (std::size_t c = 0; c < n_outputs; ++c) {
    const std::vector<TreeNode>& nodes = outputs[c][t].nodes;
    // R stores matrices column by column, so output c starts at c * n_nodes: with 5 nodes, output
    // 2 fills elements 10 to 14.
    double* column = value.begin() + c * n_nodes;
    for (std::size_t k = 0; k < n_nodes; ++k) column[k] = nodes[k].value;
  }
  // The list must be built before the release below, because it still reads the nodes of output 0.
  const Rcpp::List out = tree_list(outputs[0][t], value);
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  // This way the nodes and their R copies never both exist in full.
  for (std::size_t c = 0; c < n_outputs; ++c) std::vector<TreeNode>().swap(outputs[c][t].nodes);
  return out;
}

// model_list_head() with the tree lists already built.
Rcpp::List head_with_trees(const Rcpp::CharacterVector& objective, double init_score,
                           const Rcpp::List& trees, const Rcpp::CharacterVector& names,
                           const Rcpp::NumericVector& importance, const FitBins& bins,
                           const BoostSettings& settings) {
  // Holds one entry per feature and is copied into an R integer vector below.
  const std::vector<int>& max_bin = bins.max_bin_by_feature;
  return Rcpp::List::create(
      Rcpp::Named("objective") = objective, Rcpp::Named("init_score") = init_score,
      Rcpp::Named("trees") = trees, Rcpp::Named("feature_names") = names,
      Rcpp::Named("feature_importance") = importance,
      Rcpp::Named("cuts") = cuts_to_list(bins.cuts),
      Rcpp::Named("max_bin_by_feature") = Rcpp::IntegerVector(max_bin.begin(), max_bin.end()),
      Rcpp::Named("learning_rate") = settings.learning_rate,
      Rcpp::Named("max_depth") = settings.grow.max_depth,
      Rcpp::Named("min_node_size") = settings.grow.min_node_size,
      Rcpp::Named("max_bins") = settings.max_bins);
}

}  // namespace

// Collects one value per node into a plain vector, the one-output counterpart of the matrix that
// shared trees use. The tree itself is left intact.
Rcpp::List tree_to_list(const TreeModel& tree) {
  const R_xlen_t k = static_cast<R_xlen_t>(tree.nodes.size());
  Rcpp::NumericVector value(k);
  for (R_xlen_t i = 0; i < k; ++i) value[i] = tree.nodes[static_cast<std::size_t>(i)].value;
  return tree_list(tree, value);
}

Rcpp::List trees_to_list(const std::vector<TreeModel>& trees) {
  Rcpp::List out(static_cast<R_xlen_t>(trees.size()));
  for (std::size_t t = 0; t < trees.size(); ++t) {
    // Storing each tree list in `out` at once also protects it from R's garbage collector while
    // the next one is built.
    out[static_cast<R_xlen_t>(t)] = tree_to_list(trees[t]);
  }
  return out;
}

Rcpp::List cuts_to_list(const std::vector<std::vector<double>>& cuts) {
  Rcpp::List out(static_cast<R_xlen_t>(cuts.size()));
  for (std::size_t j = 0; j < cuts.size(); ++j) {
    // A feature without cut points yields a vector of length zero rather than being dropped, so
    // list positions keep matching feature positions.
    out[static_cast<R_xlen_t>(j)] = Rcpp::NumericVector(cuts[j].begin(), cuts[j].end());
  }
  return out;
}

Rcpp::CharacterVector feature_names(SEXP x, int p) {
  Rcpp::CharacterVector names(0);
  const Rcpp::RObject dimnames(Rf_getAttrib(x, R_DimNamesSymbol));
  if (!Rf_isNull(dimnames)) {
    // Rcpp's list conversion calls as.list, its character conversion as.character.
    const Rcpp::List dn(dimnames);
    // Dimnames may hold row names only, in which case the second element is NULL and the generated
    // names are used.
    if (dn.size() == 2 && !Rf_isNull(dn[1])) names = Rcpp::CharacterVector(dn[1]);
  }
  // The names are taken whole or not at all: with p = 3 and no column names, the result is "V1",
  // "V2", "V3".
  if (names.size() == p) return names;
  Rcpp::CharacterVector out(p);
  for (int j = 0; j < p; ++j) out[j] = "V" + std::to_string(j + 1);
  return out;
}

// Converts the trees and leaves the rest to head_with_trees(), which competing_result() calls
// directly because its tree lists have a different shape.
Rcpp::List model_list_head(const Rcpp::CharacterVector& objective, double init_score,
                           const std::vector<TreeModel>& trees,
                           const Rcpp::CharacterVector& names,
                           const Rcpp::NumericVector& importance, const FitBins& bins,
                           const BoostSettings& settings) {
  return head_with_trees(objective, init_score, trees_to_list(trees), names, importance, bins,
                         settings);
}

namespace {

// The validation record every model list ends with, after `first`: its
// best iteration, validation history and stopping reason.
Rcpp::List with_stopping_record(const Rcpp::List& first, const BoostResult& fit) {
  // The best iteration is computed from the number of iterations run, while the history and the
  // stopping reason are copied as they stand.
  const ValidationState& v = fit.validation;
  return concat_lists(
      first, Rcpp::List::create(
                 Rcpp::Named("best_iteration") = v.reported_best_iteration(fit.n_iterations),
                 Rcpp::Named("validation_history") =
                     Rcpp::NumericVector(v.history.begin(), v.history.end()),
                 Rcpp::Named("stopping_reason") = v.stopping_reason));
}

}  // namespace

Rcpp::List single_model_list(const Rcpp::CharacterVector& objective, double init_score,
                             const BoostResult& fit, const Rcpp::CharacterVector& names,
                             const FitBins& bins, const BoostSettings& settings,
                             double survival_sigma) {
  // A single-objective fit has one output, so its trees are all in trees[0]. They are only read
  // here, and `fit` stays usable afterwards.
  const Rcpp::List head = model_list_head(
      objective, init_score, fit.trees[0], names,
      Rcpp::NumericVector(fit.importance.begin(), fit.importance.end()), bins, settings);
  // The nesting fixes the element order: the sigma follows the 11 head elements and the 3 stopping
  // elements come last, 15 in all.
  return with_stopping_record(
      concat_lists(head, Rcpp::List::create(Rcpp::Named("survival_sigma") = survival_sigma)),
      fit);
}

Rcpp::List competing_result(BoostResult& fit, const Rcpp::CharacterVector& names,
                            const FitBins& bins, const BoostSettings& settings) {
  const std::size_t n_outputs = fit.trees.size();
  // The guard keeps trees[0] from being read when there are no outputs; the result then has an
  // empty tree list.
  const std::size_t n_trees = n_outputs == 0 ? 0 : fit.trees[0].size();
  Rcpp::List trees(static_cast<R_xlen_t>(n_trees));
  for (std::size_t t = 0; t < n_trees; ++t) {
    // Empties tree t of every output, so after this loop `fit` still has its importance and
    // validation record but no nodes.
    trees[static_cast<R_xlen_t>(t)] = shared_tree_to_list(fit.trees, t);
  }
  const Rcpp::List head = head_with_trees(
      Rcpp::CharacterVector::create("competing"), 0.0, trees, names,
      Rcpp::NumericVector(fit.importance.begin(), fit.importance.end()), bins, settings);
  // The model reader takes the number of value columns from "n_outputs" and assumes 1 when it is
  // absent, so a list with matrix values needs this element.
  return with_stopping_record(
      concat_lists(head,
                   Rcpp::List::create(Rcpp::Named("n_outputs") = static_cast<int>(n_outputs))),
      fit);
}

Rcpp::List per_cause_result(BoostResult& fit, const Rcpp::CharacterVector& names,
                            const FitBins& bins, const BoostSettings& settings) {
  // Built once, outside the loop, so that the causes and the outer list refer to one vector.
  const Rcpp::NumericVector importance(fit.importance.begin(), fit.importance.end());
  const Rcpp::CharacterVector cox = Rcpp::CharacterVector::create("cox");
  const R_xlen_t n_causes = static_cast<R_xlen_t>(fit.trees.size());
  Rcpp::List fits(n_causes);
  for (R_xlen_t c = 0; c < n_causes; ++c) {
    std::vector<TreeModel>& trees = fit.trees[static_cast<std::size_t>(c)];
    // Copies this cause's trees in full, shared splits included, so that each element of "fits" is
    // a complete one-output model.
    fits[c] = model_list_head(cox, 0.0, trees, names, importance, bins, settings);
    std::vector<TreeModel>().swap(trees);  // its lists are built: release it early
  }
  return with_stopping_record(
      Rcpp::List::create(Rcpp::Named("fits") = fits, Rcpp::Named("feature_importance") = importance),
      fit);
}

Rcpp::List covers_to_list(const std::vector<std::vector<double>>& covers) {
  Rcpp::List out(static_cast<R_xlen_t>(covers.size()));
  for (std::size_t t = 0; t < covers.size(); ++t) {
    // Covers keep the node order of their tree, so element k belongs to node k when they are read
    // back beside the model.
    out[static_cast<R_xlen_t>(t)] = Rcpp::NumericVector(covers[t].begin(), covers[t].end());
  }
  return out;
}

// Builds a new outer list and leaves both inputs unchanged. The elements are the same R objects,
// not deep copies, so joining lists that hold many trees stays cheap.
Rcpp::List concat_lists(const Rcpp::List& a, const Rcpp::List& b) {
  const R_xlen_t na = a.size();
  const R_xlen_t nb = b.size();
  Rcpp::List out(na + nb);
  Rcpp::CharacterVector names(na + nb);
  // Both inputs must have names, as those built with Rcpp::Named do. Duplicates are not merged,
  // and a lookup by name then finds the one from `a`.
  const Rcpp::CharacterVector a_names = a.names();
  const Rcpp::CharacterVector b_names = b.names();
  for (R_xlen_t i = 0; i < na; ++i) {
    out[i] = a[i];
    names[i] = a_names[i];
  }
  for (R_xlen_t i = 0; i < nb; ++i) {
    // The offset puts b's elements right after a's: behind a head of 11 elements, the first one
    // lands at index 11.
    out[na + i] = b[i];
    names[na + i] = b_names[i];
  }
  out.attr("names") = names;
  return out;
}
