// The cause-specific hazards boosting loop: K Cox gradients per iteration, one
// multi-output tree, K score updates and the summed Cox validation loss.
#include "competing_risks/ccsh_fit.h"

#include <cstdint>
#include <random>
#include <utility>

#include "binning/binning.h"
#include "objectives/objectives.h"
#include "tree/grow_common.h"
#include "tree/random.h"

namespace {

// Cause indicators, one column of n per cause: 1 where status is c, else 0.
// Codes outside 1 ... K are censored for every cause.
std::vector<int> cause_indicators(Span<const int> status, std::size_t n, int n_causes) {
  std::vector<int> out(n * static_cast<std::size_t>(n_causes), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const int s = status[i];
    if (s >= 1 && s <= n_causes) out[static_cast<std::size_t>(s - 1) * n + i] = 1;
  }
  return out;
}

// Adds learning_rate x (leaf value of tree c) to the scores of cause c, for
// every cause. The K trees share their structure, so each row's leaf is found
// once: from `leaf` where it is already known, else by walking the first tree.
template <class Bin>
void add_trees_to_scores(const std::vector<TreeModel>& trees, MatrixView<Bin> bins,
                         std::size_t n_rows, double learning_rate, std::vector<int>& leaf,
                         const std::vector<std::uint32_t>* known, double* scores) {
  const TreeModel& shape = trees[0];
  if (known == nullptr || known->size() != n_rows) {
    std::size_t s = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
      if (known != nullptr && s < known->size() && (*known)[s] == i) {
        ++s;
      } else {
        leaf[i] = leaf_index(shape, bins, i);
      }
    }
  }
  for (std::size_t c = 0; c < trees.size(); ++c) {
    const TreeNode* nodes = trees[c].nodes.data();
    double* score = scores + c * n_rows;
    for (std::size_t i = 0; i < n_rows; ++i) {
      score[i] = learning_rate * nodes[leaf[i]].value + score[i];
    }
  }
}

template <class Bin>
void run_loop(const BinnedMatrix& train_bins, const BinnedMatrix& valid_bins,
              const CcshData& data, const CcshSettings& settings, std::ostream& progress,
              CcshFit& fit) {
  const MatrixView<Bin> bins = train_bins.view<Bin>();
  const MatrixView<Bin> vbins = valid_bins.view<Bin>();
  const std::size_t n = data.x.nrow;
  const std::size_t K = static_cast<std::size_t>(data.n_causes);
  const bool valid_on = fit.validation.on;
  const std::size_t v = valid_on ? data.x_valid.nrow : 0;
  const int p = static_cast<int>(data.x.ncol);

  const std::vector<int> events = cause_indicators(data.status, n, data.n_causes);
  std::vector<double> scores(n * K, 0.0);
  std::vector<int> valid_events;
  std::vector<double> valid_scores;
  TimeBlocks valid_blocks;
  if (valid_on) {
    valid_events = cause_indicators(data.status_valid, v, data.n_causes);
    valid_scores.assign(v * K, 0.0);
    valid_blocks = group_time_blocks(data.time_valid.first(v));
  }
  // The time order is the same for every cause; only the indicator differs.
  const TimeBlocks blocks = group_time_blocks(data.time);
  ObjectiveScratch objective_scratch;

  std::vector<double> grad(n * K, 0.0), hess(n * K, 0.0);
  const MatrixView<double> grad_view{grad.data(), n, K};
  const MatrixView<double> hess_view{hess.data(), n, K};
  std::vector<std::uint32_t> sample;
  std::vector<int> row_leaf(n, 0), valid_leaf(v, 0);
  GrowWorkspace workspace;  // the growers' row lists, kept for every tree
  std::mt19937 rng = make_engine(settings.seed);

  for (int m = 1; m <= settings.ntrees; ++m) {
    for (std::size_t c = 0; c < K; ++c) {
      cox_grad_hess(Span<const double>(scores.data() + c * n, n), blocks,
                    Span<const int>(events.data() + c * n, n), Span<double>(grad.data() + c * n, n),
                    Span<double>(hess.data() + c * n, n), objective_scratch);
    }
    draw_rows(n, settings.subsample, rng, sample);
    std::vector<TreeModel> trees =
        grow_multi_tree(bins, grad_view, hess_view, data.n_causes, sample, settings.grow, p, rng,
                        fit.importance, fit.max_bin_by_feature, &row_leaf, workspace);

    add_trees_to_scores(trees, bins, n, settings.learning_rate, row_leaf, &sample, scores.data());
    if (valid_on) {
      add_trees_to_scores(trees, vbins, v, settings.learning_rate, valid_leaf, nullptr,
                          valid_scores.data());
      double loss = 0.0;
      for (std::size_t c = 0; c < K; ++c) {
        loss += cox_loss(Span<const double>(valid_scores.data() + c * v, v), valid_blocks,
                         Span<const int>(valid_events.data() + c * v, v), objective_scratch);
      }
      fit.validation.record(loss, m);
    }
    for (std::size_t c = 0; c < K; ++c) fit.trees[c].push_back(std::move(trees[c]));
    fit.n_iterations = m;

    print_progress(progress, settings.verbose, m, settings.ntrees);
    if (fit.validation.should_stop(settings.early_stopping_rounds)) break;
  }
}

}  // namespace

CcshFit fit_ccsh(const CcshData& data, const CcshSettings& settings, std::ostream& progress) {
  const bool valid_on = data.x_valid.nrow > 0 && settings.early_stopping_rounds > 0;
  CcshFit fit(valid_on, settings.ntrees);
  // A negative ntrees fails here with "vector::reserve", as in the single fit.
  fit.trees.resize(static_cast<std::size_t>(data.n_causes));
  for (std::vector<TreeModel>& t : fit.trees) t.reserve(reserve_count(settings.ntrees));
  fit.importance.assign(data.x.ncol, 0.0);

  const BinnedMatrix train_bins =
      build_cuts(data.x, settings.max_bins, fit.cuts, fit.max_bin_by_feature,
                 settings.grow.n_threads);
  const BinnedMatrix valid_bins =
      valid_on ? bin_matrix(data.x_valid, fit.cuts, settings.grow.n_threads)
               : placeholder_bins(data.x.ncol, train_bins.width);

  switch (train_bins.width) {
    case BinWidth::u8:
      run_loop<std::uint8_t>(train_bins, valid_bins, data, settings, progress, fit);
      break;
    case BinWidth::u16:
      run_loop<std::uint16_t>(train_bins, valid_bins, data, settings, progress, fit);
      break;
    default:
      run_loop<std::uint32_t>(train_bins, valid_bins, data, settings, progress, fit);
      break;
  }
  return fit;
}
