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

template <class Bin>
void LevelSplitFinder<Bin>::operator()(std::size_t begin, std::size_t end) {
  for (std::size_t a = begin; a < end; ++a) {
    results_[a] = NodeSplit();
    const int f = item_feature_[a];
    const int nb = max_bin_by_feature_[static_cast<std::size_t>(f)];
    if (nb <= 1) continue;
    const NodeView& node = nodes_[static_cast<std::size_t>(item_node_[a])];
    const std::size_t n_hist = 2 * (static_cast<std::size_t>(nb) + 1);
    if (hist_buf.size() < n_hist) hist_buf.resize(n_hist);  // the only allocation, rare
    double* hist = hist_buf.data();
    std::fill_n(hist, n_hist, 0.0);  // only the prefix in use
    const Bin* col = bins_.column(static_cast<std::size_t>(f));
    const std::uint32_t* rows = node.rows;
    const double* gh = node.gh;
    const std::size_t n_rows = node.n_rows;
    const unsigned top = static_cast<unsigned>(nb);
    unsigned m = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
      unsigned b = col[rows[i]];
      if (b > top) b = top;
      hist[2 * b] += gh[2 * i];
      hist[2 * b + 1] += gh[2 * i + 1];
      m = std::max(m, b);
    }
    if (n_rows == 0 || m <= 1) continue;
    results_[a] = scan_bins(hist, static_cast<int>(m), node.G, node.H, f, params_);
  }
}

template class LevelSplitFinder<std::uint8_t>;
template class LevelSplitFinder<std::uint16_t>;
template class LevelSplitFinder<std::uint32_t>;
