// Multi-output split search: K histograms per item, candidates ranked by
// Fisher's combination of the per-output chi-square tail probabilities.
#include "tree/multi_split_finder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tree/histogram.h"
#include "tree/subtract.h"

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double tail_floor = 1e-300;

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The score term of one output, -2 log P(chi2_1 > 2g), as the scan adds it.
double score_term(double gain) { return -2.0 * log_chisq1_tail(gain); }

// Bounds on the score term without erfc: the term at the edges of buckets
// that cut [2^-20, 2^20) into 128 pieces per binade. The term grows with the
// gain, so a gain inside a bucket has its term between the bucket's edges; a
// positive double's bit pattern grows with its value, so the bucket is a
// shift of the bits.
struct TermBounds {
  static constexpr int shift = 45;
  std::uint64_t lo_bits = bits_of(0x1p-20);
  std::uint64_t hi_bits = bits_of(0x1p20);
  std::vector<double> edge;

  TermBounds() {
    const std::uint64_t n_buckets = (hi_bits - lo_bits) >> shift;
    edge.resize(n_buckets + 1);
    for (std::uint64_t j = 0; j <= n_buckets; ++j) {
      edge[j] = score_term(from_bits(lo_bits + (j << shift)));
    }
  }

  // Adds the bounds of the term at gain g (>= 0, +Inf or NaN) to lower and upper.
  void add(double g, double& lower, double& upper) const {
    if (g == 0.0) return;  // the term is exactly 0
    if (std::isnan(g)) {   // no bounds: such a candidate is always scored
      lower = upper = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    const std::uint64_t b = bits_of(g);
    if (b < lo_bits) {
      upper += edge.front();
    } else if (b >= hi_bits) {  // up to +Inf
      lower += edge.back();
      upper = std::numeric_limits<double>::infinity();
    } else {
      const std::uint64_t j = (b - lo_bits) >> shift;
      lower += edge[j];
      upper += edge[j + 1];
    }
  }
};

// Built once, on the thread that first constructs a finder.
const TermBounds& term_bounds() {
  static const TermBounds table;
  return table;
}

// Slack on the bounds, far above the rounding of erfc, log and the sums and
// far below the width of a bucket.
double widen(double v) { return 1e-7 * (1.0 + std::fabs(v)); }

// A candidate that passed the hessian tests, in scan order.
struct Candidate {
  unsigned threshold = 0;
  bool missing_left = true;
  std::size_t snapshot = 0;  // its running left sums, in FinderScratch::snapshots
  double upper = 0.0;        // upper bound of its score
};

// Per-thread scratch, grown on demand and never shrunk, so an item allocates
// nothing once a thread has seen the largest histogram of the fit.
struct FinderScratch {
  std::vector<double> hist;       // per feature (nb + 1) x 2K, bin-major: gradients, then hessians
  std::vector<double> left;       // running sums of the non-missing bins 1 ... t: GLc[K], HLc[K]
  std::vector<double> snapshots;  // the running sums at each threshold with a candidate
  std::vector<double> gains;      // K clamped gains per candidate
  std::vector<Candidate> cands;
};
thread_local FinderScratch scratch;

template <class T>
void grow_to(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

thread_local GroupLayout group_layout;

// What a scan reads and writes besides the histogram.
struct ScanTarget {
  const GrowParams* params;
  SplitResult* results;
  double* child_sums;
  std::size_t n_outputs;
};

// Searches item a (feature f, largest finite bin nb) on its histogram; KK is
// the number of outputs when fixed at compile time (0: n_outputs).
//
// Every candidate's score is -2 sum_k log P(chi2_1 > 2 g_k), compared with a
// strict > in scan order. The scan first computes all gains and cheap bounds
// of every score; a candidate whose upper bound lies below the best lower
// bound scores below the maximum and cannot win, so erfc and log run only for
// the few candidates near the top. The winner and its numbers are exactly
// those of scoring every candidate.
template <std::size_t KK>
void scan_item(const ScanTarget& target, std::size_t a, int f, int nb, const double* hist,
               const NodeView& node) {
  const std::size_t K = KK != 0 ? KK : target.n_outputs;
  const std::size_t K2 = 2 * K;
  const double lambda = target.params->lambda;
  const double min_hess = target.params->min_hess;
  const TermBounds& bounds = term_bounds();
  FinderScratch& s = scratch;
  SplitResult& out = target.results[a];
  const std::size_t n_bins = static_cast<std::size_t>(nb) + 1;
  grow_to(s.snapshots, n_bins * K2);
  grow_to(s.gains, 2 * n_bins * K + 2 * K);
  grow_to(s.cands, 2 * n_bins);
  // The running sums live in registers when K is fixed, else in scratch.
  double fixed_left[KK != 0 ? 2 * KK : 1];
  if (KK == 0) grow_to(s.left, K2);
  double* GLc = KK != 0 ? fixed_left : s.left.data();
  double* HLc = GLc + K;
  // Bin 0 holds the missing values; a bin holds rows when its hessian sum of
  // the first output is positive.
  const unsigned m = largest_bin(hist, nb, K2, K);
  const bool any_missing = hist[K] > 0.0;
  if (m <= 1) return;

  const double* G = node.sums;
  const double* H = node.sums + K;
  const double* G0 = hist;
  const double* H0 = hist + K;

  // Pass 1: gains, hessian tests and score bounds of every candidate.
  std::fill_n(GLc, K2, 0.0);
  std::size_t n_snap = 0;
  std::size_t n_cand = 0;
  double floor_score = -std::numeric_limits<double>::infinity();
  for (unsigned t = 1; t < m; ++t) {
    const double* bin_t = hist + t * K2;
    // An empty bin leaves the running sums bit for bit as they were, so its
    // candidates equal the previous threshold's and can never win.
    if (t >= 2) {
      bool empty = true;
      for (std::size_t j = 0; j < K2; ++j) empty = empty && bin_t[j] == 0.0;
      if (empty) continue;
    }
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
    // Both directions of the missing rows at once (child_sums_both); their
    // clamped gains go to `pending`, two rows of K.
    double* pending = s.gains.data() + n_cand * K;
    DoublePair sum_hl = {0.0, 0.0}, sum_hr = {0.0, 0.0};
    double lower0 = 0.0, upper0 = 0.0, lower1 = 0.0, upper1 = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
      const BothSides c = child_sums_both(G[k], H[k], G0[k], H0[k], GLc[k], HLc[k]);
      const DoublePair gain = half_gain_both(c, lambda);
      sum_hl += c.hl;
      sum_hr += c.hr;
      // Clamped at 0; NaN stays NaN and never wins.
      const double g0 = gain[0] < 0.0 ? 0.0 : gain[0];
      pending[k] = g0;
      bounds.add(g0, lower0, upper0);
      if (any_missing) {
        const double g1 = gain[1] < 0.0 ? 0.0 : gain[1];
        pending[K + k] = g1;
        bounds.add(g1, lower1, upper1);
      }
    }
    // Without missing rows both directions give the same sums; the second
    // would only tie, and ties go to missing-left.
    bool kept = false;
    auto keep = [&](int side, double lo, double up) {
      lo -= widen(lo);
      up += widen(up);
      s.cands[n_cand++] = Candidate{t, side == 0, n_snap, up};
      if (lo > floor_score) floor_score = lo;
      kept = true;
    };
    if (!(min_hess > sum_hl[0] || min_hess > sum_hr[0])) keep(0, lower0, upper0);
    if (any_missing && !(min_hess > sum_hl[1] || min_hess > sum_hr[1])) {
      // A rejected missing-left candidate leaves its row to this one.
      if (!kept) std::copy_n(pending + K, K, pending);
      keep(1, lower1, upper1);
    }
    if (kept) {
      std::copy_n(GLc, K2, s.snapshots.data() + n_snap * K2);
      ++n_snap;
    }
  }

  // Pass 2: exact scores of the candidates that can still win, in scan order.
  double best = -std::numeric_limits<double>::infinity();
  std::size_t winner = n_cand;
  double winner_total = 0.0;
  for (std::size_t c = 0; c < n_cand; ++c) {
    if (s.cands[c].upper < floor_score) continue;
    const double* g = s.gains.data() + c * K;
    double score = 0.0, total = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
      total += g[k];
      score += score_term(g[k]);
    }
    if (score > best) {
      best = score;
      winner = c;
      winner_total = total;
    }
  }
  if (winner == n_cand) return;

  const Candidate& w = s.cands[winner];
  out.feature = f;
  out.threshold = static_cast<int>(w.threshold);
  out.missing_left = w.missing_left;
  out.rank = best;
  out.gain = winner_total - target.params->gamma;
  const double* snap = s.snapshots.data() + w.snapshot * K2;
  double* rec = target.child_sums + a * 4 * K;  // GL, HL, GR, HR
  for (std::size_t k = 0; k < K; ++k) {
    const ChildSums c = child_sums(G[k], H[k], G0[k], H0[k], snap[k], snap[K + k], w.missing_left);
    rec[k] = c.gl;
    rec[K + k] = c.hl;
    rec[2 * K + k] = c.gr;
    rec[3 * K + k] = c.hr;
  }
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
MultiOutputSplitFinder<Bin>::MultiOutputSplitFinder(const LevelSearch<Bin>& search) : s_(search) {
  term_bounds();  // builds the table here, before any worker runs
}

template <class Bin>
void MultiOutputSplitFinder<Bin>::operator()(std::size_t begin, std::size_t end) {
  const std::size_t K = s_.n_outputs;
  const std::size_t K2 = 2 * K;
  FinderScratch& s = scratch;
  const ScanTarget target{s_.params, s_.results, s_.child_sums, K};
  // Two to four outputs (competing causes) have their loops unrolled.
  auto scan = [&](std::size_t a, int f, int nb, const double* hist, const NodeView& node) {
    switch (K) {
      case 2:
        scan_item<2>(target, a, f, nb, hist, node);
        break;
      case 3:
        scan_item<3>(target, a, f, nb, hist, node);
        break;
      case 4:
        scan_item<4>(target, a, f, nb, hist, node);
        break;
      default:
        scan_item<0>(target, a, f, nb, hist, node);
        break;
    }
  };

  GroupLayout& layout = group_layout;
  if (s_.subtract != nullptr) {
    subtract_range<Bin>(s_, begin, end, s.hist, layout, scan);
    return;
  }
  for (std::size_t group = begin; group < end; ++group) {
    const std::size_t first = s_.group_first[group];
    layout.build(s_, first, s_.group_first[group + 1], K2);
    if (layout.item.empty()) continue;
    const NodeView& node = s_.nodes[s_.item_node[first]];
    grow_to(s.hist, layout.size);
    std::fill_n(s.hist.data(), layout.size, 0.0);
    // The K gradients and K hessians of a row go to adjacent entries, in output order.
    fill_group_any<Bin>(s_.bin_stride, node, layout, K2, s.hist.data());
    for (std::size_t item = 0; item < layout.item.size(); ++item) {
      scan(layout.item[item], layout.feature[item], layout.n_bins[item],
           s.hist.data() + layout.offset[item], node);
    }
  }
}

template class MultiOutputSplitFinder<std::uint8_t>;
template class MultiOutputSplitFinder<std::uint16_t>;
template class MultiOutputSplitFinder<std::uint32_t>;
