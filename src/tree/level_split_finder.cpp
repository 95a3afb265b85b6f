// Histogram split search of one tree level for single-output trees.
#include "tree/level_split_finder.h"

#include <algorithm>

namespace {

// Gradient and hessian sums of one item, interleaved per bin (entry 2b and
// 2b + 1 for bin b). Grown, never shrunk; lives as long as its thread.
thread_local std::vector<double> hist_buf;

inline double split_gain(double gl, double hl, double gr, double hr, double lambda,
                         double gamma) {
  // The parent term is formed from the children's sums, not from G and H.
  return 0.5 * (gl * gl / (hl + lambda) + gr * gr / (hr + lambda) -
                (gl + gr) * (gl + gr) / (hl + hr + lambda)) -
         gamma;
}

}  // namespace

NodeSplit scan_bins(const double* hist, int m, double G, double H, int feature,
                    const GrowParams& params) {
  const double lambda = params.lambda;
  const double gamma = params.gamma;
  const double min_hess = params.min_hess;
  const double g0 = hist[0];
  const double h0 = hist[1];
  double glc = 0.0;
  double hlc = 0.0;
  NodeSplit best;
  // The largest bin present is never a threshold: nothing would go right.
  for (int t = 1; t < m; ++t) {
    hlc += hist[2 * t + 1];
    glc += hist[2 * t];
    if (min_hess > hlc) continue;
    const double hrc = H - hlc - h0;
    if (min_hess > hrc) continue;
    const double gr_rest = G - glc - g0;
    {  // missing values left
      const double hl = h0 + hlc;
      const double hr = hrc;
      const double gl = g0 + glc;
      const double gr = gr_rest;
      if (!(min_hess > hl) && !(min_hess > hr)) {
        const double gain = split_gain(gl, hl, gr, hr, lambda, gamma);
        if (gain > best.gain) best = NodeSplit{feature, t, true, gain, gl, hl, gr, hr};
      }
    }
    {  // missing values right
      const double hl = hlc;
      const double hr = hrc + h0;
      const double gl = glc;
      const double gr = gr_rest + g0;
      if (!(min_hess > hl) && !(min_hess > hr)) {
        const double gain = split_gain(gl, hl, gr, hr, lambda, gamma);
        if (gain > best.gain) best = NodeSplit{feature, t, false, gain, gl, hl, gr, hr};
      }
    }
  }
  return best;
}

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
    results_[a] = NodeSplit();
    const int f = item_feature_[a];
    const int nb = max_bin_by_feature_[static_cast<std::size_t>(f)];
    if (nb <= 1) {
      ++a;
      continue;
    }
    // Two features of the same node share one pass over its rows when the
    // next item can be split as well (about a third faster than two passes).
    int k = 1;
    int fs[2] = {f, -1};
    int nbs[2] = {nb, 0};
    if (a + 1 < end && item_node_[a + 1] == item_node_[a]) {
      const int f2 = item_feature_[a + 1];
      const int nb2 = max_bin_by_feature_[static_cast<std::size_t>(f2)];
      if (nb2 > 1) {
        k = 2;
        fs[1] = f2;
        nbs[1] = nb2;
        results_[a + 1] = NodeSplit();
      }
    }
    const NodeView& node = nodes_[static_cast<std::size_t>(item_node_[a])];
    const std::size_t n0 = 2 * (static_cast<std::size_t>(nbs[0]) + 1);
    const std::size_t n1 = k == 2 ? 2 * (static_cast<std::size_t>(nbs[1]) + 1) : 0;
    if (hist_buf.size() < n0 + n1) hist_buf.resize(n0 + n1);  // the only allocation, rare
    std::fill_n(hist_buf.data(), n0 + n1, 0.0);               // only the prefix in use
    double* hist[2] = {hist_buf.data(), hist_buf.data() + n0};
    const Bin* cols[2] = {bins_.column(static_cast<std::size_t>(fs[0])),
                          k == 2 ? bins_.column(static_cast<std::size_t>(fs[1])) : nullptr};
    unsigned m[2] = {0, 0};
    if (k == 2) {
      build_histograms<2>(cols, hist, node.rows, node.gh, node.n_rows, m);
    } else {
      build_histograms<1>(cols, hist, node.rows, node.gh, node.n_rows, m);
    }
    for (int j = 0; j < k; ++j) {
      // The largest bin present is never a threshold, so m <= 1 leaves none.
      if (node.n_rows == 0 || m[j] <= 1) continue;
      results_[a + static_cast<std::size_t>(j)] =
          scan_bins(hist[j], static_cast<int>(m[j]), node.G, node.H, fs[j], params_);
    }
    a += static_cast<std::size_t>(k);
  }
}

template class LevelSplitFinder<std::uint8_t>;
template class LevelSplitFinder<std::uint16_t>;
template class LevelSplitFinder<std::uint32_t>;
