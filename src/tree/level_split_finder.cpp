// Histogram split search of one tree level for single-output trees.
#include "tree/level_split_finder.h"

#include <algorithm>
#include <vector>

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
    // Missing values left, then right; at equal gains left wins.
    for (const bool missing_left : {true, false}) {
      const ChildSums c = child_sums(G, H, g0, h0, glc, hlc, missing_left);
      if (min_hess > c.hl || min_hess > c.hr) continue;
      const double gain = half_gain(c, lambda) - gamma;
      if (gain > best.gain) {
        best = SplitResult{feature, t, missing_left, gain, gain};
        best_sums = c;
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

// Histograms of K features of one node in a single pass over its rows: the
// row's gradient and hessian are loaded once for all K. Each feature's bins
// are still summed in row order, so the sums do not depend on K. Bins never
// exceed the feature's nb: the binned matrix and max_bin_by_feature come from
// the same cut table. m[j] is the largest bin present for feature j.
template <int K, class Bin>
void build_histograms(const Bin* const* cols, double* const* hist, const std::uint32_t* rows,
                      const double* gh, std::size_t n_rows, unsigned* m) {
  const Bin* c[K];
  double* h[K];
  unsigned top[K];
  for (int j = 0; j < K; ++j) {
    c[j] = cols[j];
    h[j] = hist[j];
    top[j] = 0;
  }
  for (std::size_t i = 0; i < n_rows; ++i) {
    const std::uint32_t r = rows[i];
    const double g = gh[2 * i];
    const double hs = gh[2 * i + 1];
    _Pragma("GCC unroll 2") for (int j = 0; j < K; ++j) {
      const unsigned b = c[j][r];
      double* cell = h[j] + 2 * static_cast<std::size_t>(b);
      cell[0] += g;
      cell[1] += hs;
      top[j] = std::max(top[j], b);
    }
  }
  for (int j = 0; j < K; ++j) m[j] = top[j];
}

}  // namespace

template <class Bin>
void LevelSplitFinder<Bin>::operator()(std::size_t begin, std::size_t end) {
  std::size_t a = begin;
  while (a < end) {
    s_.results[a] = SplitResult();
    const int f = s_.item_feature[a];
    const int nb = s_.max_bin_by_feature[f];
    if (nb <= 1) {
      ++a;
      continue;
    }
    // Two features of the same node share one pass over its rows when the
    // next item can be split as well (about a third faster than two passes).
    int k = 1;
    int fs[2] = {f, -1};
    int nbs[2] = {nb, 0};
    if (a + 1 < end && s_.item_node[a + 1] == s_.item_node[a]) {
      const int f2 = s_.item_feature[a + 1];
      const int nb2 = s_.max_bin_by_feature[f2];
      if (nb2 > 1) {
        k = 2;
        fs[1] = f2;
        nbs[1] = nb2;
        s_.results[a + 1] = SplitResult();
      }
    }
    const NodeView& node = s_.nodes[s_.item_node[a]];
    const std::size_t n0 = 2 * (static_cast<std::size_t>(nbs[0]) + 1);
    const std::size_t n1 = k == 2 ? 2 * (static_cast<std::size_t>(nbs[1]) + 1) : 0;
    if (hist_buf.size() < n0 + n1) hist_buf.resize(n0 + n1);  // the only allocation, rare
    std::fill_n(hist_buf.data(), n0 + n1, 0.0);               // only the prefix in use
    double* hist[2] = {hist_buf.data(), hist_buf.data() + n0};
    const Bin* cols[2] = {s_.bins.column(static_cast<std::size_t>(fs[0])),
                          k == 2 ? s_.bins.column(static_cast<std::size_t>(fs[1])) : nullptr};
    unsigned m[2] = {0, 0};
    if (k == 2) {
      build_histograms<2>(cols, hist, node.rows, node.gh, node.n_rows, m);
    } else {
      build_histograms<1>(cols, hist, node.rows, node.gh, node.n_rows, m);
    }
    for (int j = 0; j < k; ++j) {
      // The largest bin present is never a threshold, so m <= 1 leaves none.
      if (node.n_rows == 0 || m[j] <= 1) continue;
      const std::size_t item = a + static_cast<std::size_t>(j);
      s_.results[item] = scan_bins(hist[j], static_cast<int>(m[j]), node.sums, fs[j],
                                   *s_.params, s_.child_sums + 4 * item);
    }
    a += static_cast<std::size_t>(k);
  }
}

template class LevelSplitFinder<std::uint8_t>;
template class LevelSplitFinder<std::uint16_t>;
template class LevelSplitFinder<std::uint32_t>;
