// The boosting loop on binned data.
#include "boosting/boost.h"

#include <cstdint>
#include <random>
#include <type_traits>
#include <utility>

#include "common/memory.h"
#include "tree/grow_common.h"
#include "tree/random.h"

FitBins bin_fit_data(MatrixView<double> x, MatrixView<double> x_valid, bool validation,
                     int max_bins, int n_threads) {
  CutsAndBins built = build_cuts(x, max_bins, n_threads);
  FitBins out;
  out.cuts = std::move(built.cuts);
  out.max_bin_by_feature = std::move(built.max_bin_by_feature);
  out.bins = std::move(built.bins);
  if (validation) out.valid_bins = bin_matrix(x_valid, out.cuts, n_threads);
  return out;
}

namespace {

// score[k * n + i] = learning_rate * v + score[k * n + i] for every row i of
// bins and output k, v the value of tree k's leaf that row i reaches. The K
// trees share their structure, so each row's leaf is found once: from leaf[]
// for the rows of `known` (ascending; the rows the grower placed), by walking
// the first tree for the others.
template <class Bin>
void add_trees_to_scores(const std::vector<TreeModel>& trees, RowMatrixView<Bin> bins,
                         double learning_rate, const std::vector<std::uint32_t>* known,
                         std::vector<int>& leaf, double* scores) {
  const std::size_t n = bins.nrow;
  const TreeModel& shape = trees[0];
  if (known == nullptr || known->size() != n) {
    std::size_t s = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (known != nullptr && s < known->size() && (*known)[s] == i) {
        ++s;
      } else {
        leaf[i] = leaf_index(shape, bins, i);
      }
    }
  }
  for (std::size_t k = 0; k < trees.size(); ++k) {
    const TreeNode* nodes = trees[k].nodes.data();
    double* score = scores + k * n;
    for (std::size_t i = 0; i < n; ++i) score[i] = learning_rate * nodes[leaf[i]].value + score[i];
  }
}

// Training rows per node of a tree from the leaf of every row: leaves count
// their rows, a split node the sum of its children's (children come after
// their parents, so one backward pass fills the split nodes in).
std::vector<double> node_covers(const TreeModel& tree, const std::vector<int>& leaf) {
  std::vector<double> cover(tree.nodes.size(), 0.0);
  for (const int k : leaf) cover[static_cast<std::size_t>(k)] += 1.0;
  for (std::size_t k = tree.nodes.size(); k-- > 0;) {
    const TreeNode& node = tree.nodes[k];
    if (node.feature < 0) continue;
    cover[k] = cover[static_cast<std::size_t>(node.left)] +
               cover[static_cast<std::size_t>(node.right)];
  }
  return cover;
}

template <class Bin>
void boost(RowMatrixView<Bin> bins, RowMatrixView<Bin> valid_bins, const BoostSettings& settings,
           const std::vector<int>& max_bin_by_feature, bool validation, const StartScores& start,
           BoostProblem& problem, std::ostream& progress, BoostResult& out) {
  const std::size_t n = bins.nrow;
  const std::size_t n_valid = validation ? valid_bins.nrow : 0;
  const std::size_t K = problem.n_outputs();
  const TreeKind kind = problem.tree_kind();

  std::vector<double> score = start_scores(n, K, start.init, start.offset);
  std::vector<double> valid_score =
      start_scores(n_valid, K, start.init, validation ? start.valid_offset : Span<const double>());
  std::vector<double> gh(n * 2 * K);  // row by row: K gradients, then K hessians
  std::vector<std::uint32_t> sample;
  std::vector<char> subject_kept;
  std::vector<int> row_leaf(n);
  std::vector<int> valid_leaf(n_valid);
  std::vector<TreeModel> trees;
  GrowWorkspace workspace;
  std::mt19937 rng = make_engine(settings.seed);

  // What the fit holds besides its trees (per output: scores, gradients,
  // hessians and the returned list; once: the grower's copy of the bins by
  // feature), and what each kept tree adds: its nodes here and in the R list
  // the fit returns, and the lists' overhead.
  const double held =
      static_cast<double>(K) *
          (24.0 * n + 8.0 * n_valid +
           model_list_bytes(static_cast<double>(bins.ncol), static_cast<double>(n),
                            settings.max_bins)) +
      static_cast<double>(n) * static_cast<double>(bins.ncol) * sizeof(Bin);
  double kept = 0.0;
  constexpr double bytes_per_node = 64.0;
  constexpr double bytes_per_tree = 1024.0;

  // The growth settings, with the subjects whose number min_node_size bounds.
  GrowParams grow = settings.grow;
  if (!settings.subject.empty()) {
    grow.subject = settings.subject.data;
    grow.n_subjects = settings.n_subjects;
  }
  // The counter never passes ntrees, so ntrees = INT_MAX cannot overflow it.
  for (int m = 1; settings.ntrees >= 1; ++m) {
    problem.gradients(score.data(), gh.data());
    if (settings.subject.empty()) {
      draw_rows(n, settings.subsample, rng, sample);
    } else {
      draw_subject_rows(settings.subject.data, n, static_cast<std::size_t>(settings.n_subjects),
                        settings.subsample, rng, subject_kept, sample);
    }
    grow_tree(kind, bins, gh.data(), K, sample, grow, rng, out.importance,
              max_bin_by_feature, &row_leaf, workspace, trees);
    const double n_nodes = static_cast<double>(trees[0].nodes.size());
    kept += static_cast<double>(K) * (bytes_per_tree + bytes_per_node * n_nodes);
    if (settings.keep_covers) kept += 16.0 * n_nodes;  // here and in the returned list
    check_memory(held + kept);
    add_trees_to_scores(trees, bins, settings.learning_rate, &sample, row_leaf, score.data());
    if (settings.keep_covers) out.covers.push_back(node_covers(trees[0], row_leaf));
    if (validation) {
      add_trees_to_scores(trees, valid_bins, settings.learning_rate, nullptr, valid_leaf,
                          valid_score.data());
      out.validation.record(problem.validation_loss(valid_score.data()), m);
    }
    for (std::size_t k = 0; k < K; ++k) out.trees[k].push_back(std::move(trees[k]));
    out.n_iterations = m;
    print_progress(progress, settings.verbose, m, settings.ntrees);
    if (settings.after_tree && !settings.after_tree(m)) throw FitStopped();
    if (out.validation.should_stop(settings.early_stopping_rounds)) break;
    if (m == settings.ntrees) break;
  }
}

}  // namespace

std::vector<double> start_scores(std::size_t n, std::size_t K, double init,
                                 Span<const double> offset) {
  std::vector<double> score(n * K, init);
  if (offset.empty()) return score;
  for (std::size_t k = 0; k < K; ++k) {
    for (std::size_t i = 0; i < n; ++i) score[k * n + i] = init + offset[i];
  }
  return score;
}

BoostResult run_boosting(const BoostSettings& settings, const FitBins& data, bool validation,
                         const StartScores& start, BoostProblem& problem,
                         std::ostream& progress) {
  BoostResult out(validation, settings.ntrees);
  out.trees.resize(problem.n_outputs());
  for (std::vector<TreeModel>& t : out.trees) t.reserve(reserve_count(settings.ntrees));
  out.importance.assign(data.bins.ncol, 0.0);
  visit_bins(data.bins, [&](auto bins) {
    using Bin = std::remove_const_t<std::remove_pointer_t<decltype(bins.data)>>;
    RowMatrixView<Bin> valid_bins{};
    if (validation) valid_bins = data.valid_bins.template view<Bin>();
    boost(bins, valid_bins, settings, data.max_bin_by_feature, validation, start, problem,
          progress, out);
  });
  return out;
}
