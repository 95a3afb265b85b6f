// Multi-output split search: K histograms per item, candidates ranked by
// Fisher's combination of the per-output chi-square tail probabilities.
#include "tree/multi_split_finder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double tail_floor = 1e-300;

// Per-thread scratch, grown on demand and never shrunk, so an item allocates
// nothing once a thread has seen the largest histogram of the fit.
struct FinderScratch {
  std::vector<double> hist;  // (nb + 1) x 2K, bin-major: gradients then hessians of bin b
  std::vector<double> left;  // running sums of the non-missing bins 1 ... t: GLc[K], HLc[K]
  std::vector<double> cand;  // GL[K], HL[K], GR[K], HR[K] of the candidate being scored
};
thread_local FinderScratch scratch;

void grow_to(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

}  // namespace

double log_chisq1_tail(double gain) {
  // erfc(sqrt(g)) is P(chi2_1 > 2g): the gain read as a likelihood-ratio statistic.
  if (gain == 0.0) return 0.0;  // erfc(0) = 1, without the libm calls
  const double z = std::sqrt(gain);
  if (z < 20.0) return std::log(std::max(std::erfc(z), tail_floor));
  // Far in the tail erfc underflows; the leading terms of the asymptotic
  // expansion of log erfc keep the score growing with the gain. NaN lands here.
  const double z2 = z * z;
  return -z2 - std::log(z * sqrt_pi) + std::log1p(-0.5 / z2);
}

template <class Bin>
void MultiLevelSplitFinder<Bin>::operator()(std::size_t begin, std::size_t end) {
  const std::size_t K = static_cast<std::size_t>(k_);
  const std::size_t K2 = 2 * K;
  const double lambda = lambda_;
  const double min_hess = min_hess_;
  FinderScratch& s = scratch;
  grow_to(s.left, K2);
  grow_to(s.cand, 4 * K);
  double* GLc = s.left.data();
  double* HLc = GLc + K;
  double* cand = s.cand.data();

  for (std::size_t a = begin; a < end; ++a) {
    MultiNodeSplit& out = results_[a];
    out = MultiNodeSplit();
    const int f = item_feature_[a];
    const int nb = max_bin_by_feature_[static_cast<std::size_t>(f)];
    if (nb <= 1) continue;
    const MultiNodeView& node = nodes_[static_cast<std::size_t>(item_node_[a])];

    const std::size_t n_entries = (static_cast<std::size_t>(nb) + 1) * K2;
    grow_to(s.hist, n_entries);
    double* hist = s.hist.data();
    std::fill_n(hist, n_entries, 0.0);

    // The K gradients and K hessians of a row go to adjacent entries, in output order.
    const Bin* col = bins_.column(static_cast<std::size_t>(f));
    const std::uint32_t* rows = node.rows;
    const double* gh = node.gh;
    const unsigned top = static_cast<unsigned>(nb);
    unsigned m = 0;
    bool any_missing = false;
    for (std::size_t i = 0; i < node.n_rows; ++i) {
      unsigned b = col[rows[i]];
      if (b > top) b = top;
      double* dst = hist + b * K2;
      const double* src = gh + i * K2;
      for (std::size_t j = 0; j < K2; ++j) dst[j] += src[j];
      m = std::max(m, b);
      any_missing |= (b == 0);
    }
    if (node.n_rows == 0 || m <= 1) continue;

    const double* G = node.g_sum;
    const double* H = node.h_sum;
    const double* G0 = hist;
    const double* H0 = hist + K;
    std::fill_n(GLc, K2, 0.0);
    double best = -std::numeric_limits<double>::infinity();
    double* rec = child_sums_ + a * 4 * K;

    // Scores the candidate at threshold t with the missing bin on one side;
    // records it when it beats the best so far.
    auto consider = [&](unsigned t, bool missing_left) {
      double score = 0.0, total = 0.0, sum_hl = 0.0, sum_hr = 0.0;
      for (std::size_t k = 0; k < K; ++k) {
        const double rest_g = G[k] - GLc[k] - G0[k];
        const double rest_h = H[k] - HLc[k] - H0[k];
        double gl, hl, gr, hr;
        if (missing_left) {
          gl = G0[k] + GLc[k];
          hl = H0[k] + HLc[k];
          gr = rest_g;
          hr = rest_h;
        } else {
          gl = GLc[k];
          hl = HLc[k];
          gr = rest_g + G0[k];
          hr = H0[k] + rest_h;
        }
        const double gs = gl + gr;
        const double g =
            0.5 * (gl * gl / (hl + lambda) + gr * gr / (hr + lambda) - gs * gs / (hr + hl + lambda));
        const double gp = (g < 0.0) ? 0.0 : g;  // NaN stays NaN and never wins
        total += gp;
        sum_hl += hl;
        sum_hr += hr;
        score += -2.0 * log_chisq1_tail(gp);
        cand[k] = gl;
        cand[K + k] = hl;
        cand[2 * K + k] = gr;
        cand[3 * K + k] = hr;
      }
      if (min_hess > sum_hl || min_hess > sum_hr) return;
      if (score > best) {
        best = score;
        out.feature = f;
        out.threshold = static_cast<int>(t);
        out.missing_left = missing_left;
        out.score = score;
        out.gain = total - gamma_;
        std::copy_n(cand, 4 * K, rec);
      }
    };

    for (unsigned t = 1; t < m; ++t) {
      const double* bin_t = hist + t * K2;
      // An empty bin leaves the running sums bit for bit as they were, so its
      // candidates equal the previous threshold's and can never win.
      if (t >= 2 && std::all_of(bin_t, bin_t + K2, [](double v) { return v == 0.0; })) continue;
      double sl = 0.0, sr = 0.0;
      for (std::size_t k = 0; k < K; ++k) {
        GLc[k] += bin_t[k];
        HLc[k] += bin_t[K + k];
      }
      for (std::size_t k = 0; k < K; ++k) {
        sl += HLc[k];
        sr += H[k] - HLc[k] - H0[k];
      }
      if (min_hess > sl || min_hess > sr) continue;
      consider(t, true);
      // Without missing rows both directions give the same sums; the second
      // would only tie, and ties go to missing-left.
      if (any_missing) consider(t, false);
    }
  }
}

template class MultiLevelSplitFinder<std::uint8_t>;
template class MultiLevelSplitFinder<std::uint16_t>;
template class MultiLevelSplitFinder<std::uint32_t>;
