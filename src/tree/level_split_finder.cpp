// Histogram split search of one tree level for single-output trees.
#include "tree/level_split_finder.h"

#include <algorithm>
#include <vector>

#include "tree/histogram.h"
#include "tree/subtract.h"

namespace {

// Gradient and hessian sums of one item, interleaved per bin (entry 2b and
// 2b + 1 for bin b). Grown, never shrunk; lives as long as its thread.
thread_local std::vector<double> hist_buf;

// Scans the histogram of one item: hist[2b] and hist[2b + 1] hold the
// gradient and hessian sums of bin b, bins 0 ... m with m the largest bin
// present. Writes the best candidate's children's sums to child[0 .. 4).
SplitResult scan_bins(const double* hist, int m, const double* node_sums, int feature,
                      const GrowParams& params, double* child) {
  const double G = node_sums[0];
  const double H = node_sums[1];
  const double lambda = params.lambda;
  const double gamma = params.gamma;
  const double min_hess = params.min_hess;
  const double g0 = hist[0];
  const double h0 = hist[1];
  double glc = 0.0;
  double hlc = 0.0;
  SplitResult best;
  ChildSums best_sums{0.0, 0.0, 0.0, 0.0};
  // The largest bin present is never a threshold: nothing would go right.
  for (int t = 1; t < m; ++t) {
    hlc += hist[2 * t + 1];
    glc += hist[2 * t];
    if (min_hess > hlc) continue;
    if (min_hess > H - hlc - h0) continue;
    const BothSides c = child_sums_both(G, H, g0, h0, glc, hlc);
    const DoublePair gains = half_gain_both(c, lambda);
    // Missing values left, then right; at equal gains left wins.
    for (int side = 0; side < 2; ++side) {
      if (min_hess > c.hl[side] || min_hess > c.hr[side]) continue;
      const double gain = gains[side] - gamma;
      if (gain > best.gain) {
        best = SplitResult{feature, t, side == 0, gain, gain};
        best_sums = ChildSums{c.gl[side], c.hl[side], c.gr[side], c.hr[side]};
      }
    }
  }
  child[0] = best_sums.gl;
  child[1] = best_sums.hl;
  child[2] = best_sums.gr;
  child[3] = best_sums.hr;
  return best;
}

}  // namespace

namespace {

thread_local GroupLayout group_layout;

}  // namespace

template <class Bin>
void LevelSplitFinder<Bin>::operator()(std::size_t begin, std::size_t end) {
  GroupLayout& layout = group_layout;
  if (s_.subtract != nullptr) {
    subtract_range<Bin>(s_, begin, end, hist_buf, layout,
                        [&](std::size_t a, int f, int nb, const double* hist, const NodeView& node) {
                          const unsigned m = largest_bin(hist, nb, 2, 1);
                          if (m <= 1) return;
                          s_.results[a] = scan_bins(hist, static_cast<int>(m), node.sums, f,
                                                    *s_.params, s_.child_sums + 4 * a);
                        });
    return;
  }
  for (std::size_t g = begin; g < end; ++g) {
    const std::size_t first = s_.group_first[g];
    layout.build(s_, first, s_.group_first[g + 1], 2);
    if (layout.item.empty()) continue;
    const NodeView& node = s_.nodes[s_.item_node[first]];
    if (hist_buf.size() < layout.size) hist_buf.resize(layout.size);  // rare
    std::fill_n(hist_buf.data(), layout.size, 0.0);  // only the prefix in use
    fill_group<2, Bin>(s_.bin_stride, node, layout, 2, hist_buf.data());
    for (std::size_t j = 0; j < layout.item.size(); ++j) {
      const double* hist = hist_buf.data() + layout.offset[j];
      // The largest bin present is never a threshold, so m <= 1 leaves none.
      const unsigned m = largest_bin(hist, layout.n_bins[j], 2, 1);
      if (m <= 1) continue;
      const std::size_t a = layout.item[j];
      s_.results[a] = scan_bins(hist, static_cast<int>(m), node.sums, layout.feature[j],
                                *s_.params, s_.child_sums + 4 * a);
    }
  }
}

template class LevelSplitFinder<std::uint8_t>;
template class LevelSplitFinder<std::uint16_t>;
template class LevelSplitFinder<std::uint32_t>;
