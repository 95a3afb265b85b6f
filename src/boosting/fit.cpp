// The boosting loop of the single-objective fit: initial score, gradients, row
// sample, tree, score updates, validation and early stopping.
#include "boosting/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <utility>

#include "tree/grow_common.h"
#include "tree/random.h"

double initial_score(ObjectiveKind objective, Span<const double> time, Span<const int> status) {
  const std::size_t n = time.size;
  switch (objective) {
    case ObjectiveKind::aft: {
      // Mean log time of the events; of every row when there is none.
      double sum = 0.0;
      std::size_t count = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (status[i] == 1) {
          sum += std::log(time[i]);
          ++count;
        }
      }
      if (count == 0) {
        if (n == 0) return 0.0;
        sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += std::log(time[i]);
        count = n;
      }
      return sum / static_cast<double>(count);
    }
    case ObjectiveKind::pexp: {
      double events = 0.0;
      double exposure = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        events += static_cast<double>(status[i]);
        exposure += time[i];
      }
      if (events < 1e-6) events = 1e-6;
      if (exposure < 1e-12) exposure = 1e-12;
      return std::log(events / exposure);
    }
    case ObjectiveKind::regression: {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += time[i];
      return sum / static_cast<double>(std::max<std::size_t>(n, 1));
    }
    case ObjectiveKind::binary: {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += time[i];
      double q = sum / static_cast<double>(std::max<std::size_t>(n, 1));
      if (q < 1e-6) q = 1e-6;
      if (q > 0.999999) q = 0.999999;
      return std::log(q / (1.0 - q));
    }
    default:
      return 0.0;
  }
}

double validation_loss(ObjectiveKind objective, Span<const double> score,
                       Span<const double> time, Span<const int> status,
                       Span<const double> fg_weight, const TimeBlocks& blocks,
                       ObjectiveScratch& scratch) {
  switch (objective) {
    case ObjectiveKind::finegray:
      return fine_gray_loss(score, blocks, status, fg_weight, scratch);
    case ObjectiveKind::aft:
      return aft_loss(score, time, status);
    case ObjectiveKind::pexp:
      return pexp_loss(score, time, status);
    case ObjectiveKind::regression:
      return regression_loss(score, time);
    case ObjectiveKind::binary:
      return binary_loss(score, time);
    default:
      return cox_loss(score, blocks, status, scratch);
  }
}

namespace {

bool uses_time_order(ObjectiveKind objective) {
  return objective == ObjectiveKind::cox || objective == ObjectiveKind::finegray;
}

void objective_grad_hess(ObjectiveKind objective, Span<const double> score, const FitData& data,
                         const TimeBlocks& blocks, ObjectiveScratch& scratch,
                         Span<double> grad, Span<double> hess) {
  switch (objective) {
    case ObjectiveKind::finegray:
      finegray_grad_hess(score, blocks, data.status, data.fg_weight, grad, hess, scratch);
      break;
    case ObjectiveKind::aft:
      aft_grad_hess(score, data.time, data.status, grad, hess);
      break;
    case ObjectiveKind::pexp:
      pexp_grad_hess(score, data.time, data.status, grad, hess);
      break;
    case ObjectiveKind::regression:
      regression_grad_hess(score, data.time, grad, hess);
      break;
    case ObjectiveKind::binary:
      binary_grad_hess(score, data.time, grad, hess);
      break;
    default:
      cox_grad_hess(score, blocks, data.status, grad, hess, scratch);
      break;
  }
}

template <class Bin>
void boost(MatrixView<Bin> bins, MatrixView<Bin> valid_bins, const FitSettings& settings,
           const FitData& data, std::ostream& progress, FitResult& out) {
  const std::size_t n = bins.nrow;
  const std::size_t n_valid = data.validation ? data.n_valid : 0;
  const int p = static_cast<int>(bins.ncol);
  const ObjectiveKind objective = settings.objective;

  // The time order of the rows depends on the times only: built once per fit.
  TimeBlocks blocks;
  TimeBlocks valid_blocks;
  if (uses_time_order(objective)) {
    blocks = group_time_blocks(data.time.first(n));
    if (data.validation) valid_blocks = group_time_blocks(data.time_valid.first(n_valid));
  }
  ObjectiveScratch scratch;

  std::vector<double> score(n, out.init_score);
  std::vector<double> valid_score(n_valid, out.init_score);
  std::vector<double> grad(n);
  std::vector<double> hess(n);
  std::vector<std::uint32_t> sample;
  std::vector<int> row_leaf(n);
  GrowWorkspace workspace;
  std::mt19937 rng = make_engine(settings.seed);

  for (int m = 1; settings.ntrees >= 1; ++m) {
    std::fill(grad.begin(), grad.end(), 0.0);
    std::fill(hess.begin(), hess.end(), 0.0);
    objective_grad_hess(objective, Span<const double>(score.data(), n), data, blocks, scratch,
                        Span<double>(grad), Span<double>(hess));
    draw_rows(n, settings.subsample, rng, sample);
    TreeModel tree = grow_tree(bins, grad.data(), hess.data(), sample, settings.grow, p, rng,
                               out.importance, *data.max_bin_by_feature, &row_leaf,
                               workspace);
    add_tree_to_scores(tree, bins, settings.learning_rate, sample, row_leaf, score.data());
    if (data.validation) {
      add_tree_to_scores(tree, valid_bins, n_valid, settings.learning_rate, valid_score.data());
      const double loss = validation_loss(
          objective, Span<const double>(valid_score.data(), n_valid),
          data.time_valid.first(n_valid), data.status_valid.first(n_valid),
          objective == ObjectiveKind::finegray ? data.fg_weight_valid.first(n_valid)
                                               : data.fg_weight_valid,
          valid_blocks, scratch);
      out.validation.record(loss, m);
    }
    out.trees.push_back(std::move(tree));
    print_progress(progress, settings.verbose, m, settings.ntrees);
    if (out.validation.should_stop(settings.early_stopping_rounds)) break;
    if (m == settings.ntrees) break;
  }
}

}  // namespace

FitResult run_fit(const FitSettings& settings, const FitData& data, std::ostream& progress) {
  FitResult out(data.validation, settings.ntrees);
  const std::size_t n = data.bins->nrow;
  out.init_score = initial_score(settings.objective, data.time.first(n), data.status.first(n));
  out.importance.assign(data.bins->ncol, 0.0);
  out.trees.reserve(reserve_count(settings.ntrees));
  visit_bins(*data.bins, [&](auto bins) {
    using Bin = typename std::remove_const<
        typename std::remove_pointer<decltype(bins.data)>::type>::type;
    MatrixView<Bin> valid_bins{};
    if (data.validation) valid_bins = data.valid_bins->template view<Bin>();
    boost(bins, valid_bins, settings, data, progress, out);
  });
  return out;
}
