// What both split searches share: the node as a search sees it, the result
// record of one (node, feature) item, the children's sums of a candidate, the
// gain of one output, and the pick of a node's best split.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// One candidate node: its row numbers in node order, the tree's gradients
// and hessians by row number (row r's K gradients, then its K hessians, at
// gh[r * 2K ...]), the bin matrix by row number (row r's bin of feature f at
// r * p + f), and the node's sums G[K], H[K] as the grower holds them. A
// search never recomputes the sums.
struct NodeView {
  const std::uint32_t* rows = nullptr;
  const double* gh = nullptr;
  const void* bins = nullptr;  // the bin matrix, p per row, of the search's bin type
  std::size_t n_rows = 0;
  const double* sums = nullptr;  // G[0 .. K), then H[0 .. K)
};

// Best split of one (node, feature) item; the defaults are the no-split
// record. `rank` orders a node's candidates (the gain for single-output trees,
// the combined score for multi-output trees); `gain` decides acceptance, with
// gamma already subtracted. The children's sums live in the search's flat
// child-sum array: item a owns the 4K doubles from a * 4K on, laid out as
// GL[K], HL[K], GR[K], HR[K], and includes the missing bin on the side
// missing_left names.
struct SplitResult {
  int feature = -1;
  int threshold = -1;  // non-missing bins <= threshold go left
  bool missing_left = true;
  double rank = -std::numeric_limits<double>::infinity();
  double gain = -std::numeric_limits<double>::infinity();
};

// Sums of both children of one output at a threshold. g0, h0: the missing
// bin; glc, hlc: the non-missing bins up to the threshold; g, h: the node.
struct ChildSums {
  double gl, hl, gr, hr;
};
inline ChildSums child_sums(double g, double h, double g0, double h0, double glc, double hlc,
                            bool missing_left) {
  const double rest_g = g - glc - g0;
  const double rest_h = h - hlc - h0;
  if (missing_left) return ChildSums{g0 + glc, h0 + hlc, rest_g, rest_h};
  return ChildSums{glc, hlc, rest_g + g0, rest_h + h0};
}

// Gain of splitting one output, before gamma. The parent term is formed from
// the children's sums, and the first two terms are added before the third is
// subtracted.
inline double half_gain(const ChildSums& c, double lambda) {
  return 0.5 * (c.gl * c.gl / (c.hl + lambda) + c.gr * c.gr / (c.hr + lambda) -
                (c.gl + c.gr) * (c.gl + c.gr) / (c.hl + c.hr + lambda));
}

// Two doubles in one vector register. Each operation works lane by lane and
// rounds each lane as the scalar operation would.
typedef double DoublePair __attribute__((vector_size(16)));

// child_sums and half_gain of both directions of the missing rows at once,
// one per lane of a pair: lane 0 sends them left, lane 1 right. Each lane
// takes the scalar functions' operations in their order, so its numbers are
// theirs bit for bit.
struct BothSides {
  DoublePair gl, hl, gr, hr;
};
inline BothSides child_sums_both(double g, double h, double g0, double h0, double glc,
                                 double hlc) {
  const double rest_g = g - glc - g0;
  const double rest_h = h - hlc - h0;
  return BothSides{DoublePair{g0 + glc, glc}, DoublePair{h0 + hlc, hlc}, DoublePair{rest_g, rest_g + g0},
                   DoublePair{rest_h, rest_h + h0}};
}
inline DoublePair half_gain_both(const BothSides& c, double lambda) {
  const DoublePair lam = {lambda, lambda};
  const DoublePair half = {0.5, 0.5};
  return half * (c.gl * c.gl / (c.hl + lam) + c.gr * c.gr / (c.hr + lam) -
                 (c.gl + c.gr) * (c.gl + c.gr) / (c.hl + c.hr + lam));
}

// Index of the best of the results [first, last): the first one that found a
// split, replaced only by a strictly greater rank, so among equal ranks the
// lowest feature wins. Returns last when no item found a split.
inline std::size_t best_result(const SplitResult* results, std::size_t first, std::size_t last) {
  std::size_t best = last;
  for (std::size_t a = first; a < last; ++a) {
    if (results[a].feature < 0) continue;
    if (best == last || results[a].rank > results[best].rank) best = a;
  }
  return best;
}

// A split is made only when its gain is finite and positive.
inline bool accepts(const SplitResult& r) { return std::isfinite(r.gain) && r.gain > 0.0; }
