// What both split searches share besides the level record
// (tree/level_search.h): the layout of a group's histograms, the largest bin
// present in one, and the histogram passes. One pass over a node's rows adds
// each row's `width` values (K gradients, then K hessians) to the entries of
// its bin of each feature of a group, rows in node order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tree/level_search.h"
#include "tree/split.h"

// A group's features that can split (more than one bin), with the offset of
// each one's histogram in the thread's buffer, and the buffer's size.
struct GroupLayout {
  std::vector<std::size_t> item;    // the feature's work item
  std::vector<int> feature;
  std::vector<int> n_bins;          // nb, the largest finite bin
  std::vector<std::size_t> offset;  // in doubles
  std::size_t size = 0;

  // Lays out the group [first, last) for histograms of `width` doubles per
  // bin, one every `step` doubles (the widest feature's size), so that a
  // pass finds feature j's histogram at j * step; items of features that
  // cannot split get the no-split record.
  template <class Bin>
  void build(const LevelSearch<Bin>& s, std::size_t first, std::size_t last, std::size_t width) {
    clear();
    for (std::size_t a = first; a < last; ++a) add(s, a, width, nullptr);
    std::size_t step = 0;
    for (const int nb : n_bins) step = std::max(step, (static_cast<std::size_t>(nb) + 1) * width);
    for (std::size_t j = 0; j < offset.size(); ++j) offset[j] = j * step;
    size = offset.size() * step;
  }

  // Lays out the n items `items` of one node likewise; with `slot` not null
  // each histogram sits at its item's slot (in bins) of a level store rather
  // than one after the other.
  template <class Bin>
  void build_list(const LevelSearch<Bin>& s, const std::size_t* items, std::size_t n,
                  std::size_t width, const std::size_t* slot) {
    clear();
    for (std::size_t i = 0; i < n; ++i) add(s, items[i], width, slot);
  }

 private:
  void clear() {
    item.clear();
    feature.clear();
    n_bins.clear();
    offset.clear();
    size = 0;
  }

  template <class Bin>
  void add(const LevelSearch<Bin>& s, std::size_t a, std::size_t width, const std::size_t* slot) {
    s.results[a] = SplitResult();
    const int f = s.item_feature[a];
    const int nb = s.max_bin_by_feature[f];
    if (nb <= 1) return;
    item.push_back(a);
    feature.push_back(f);
    n_bins.push_back(nb);
    offset.push_back(slot != nullptr ? slot[a] * width : size);
    size += (static_cast<std::size_t>(nb) + 1) * width;
  }
};

// The largest bin present in a histogram of `width` doubles per bin whose
// hessian sums sit at `hess_at` within a bin. Every objective's hessian is at
// least 1e-6 times the row's case weight, except for rows whose gradient is 0
// as well (zero case weight, or counting-process rows whose window holds no
// event), so a bin holds rows that add to any sum exactly when its hessian
// sum is positive; a bin of such rows only counts as empty.
inline unsigned largest_bin(const double* hist, int nb, std::size_t width, std::size_t hess_at) {
  unsigned b = static_cast<unsigned>(nb);
  while (b > 0 && !(hist[b * width + hess_at] > 0.0)) --b;
  return b;
}

namespace histogram_detail {
typedef DoublePair Pair;  // a row's gradient and hessian, or an entry's sums
}  // namespace histogram_detail

// Rows ahead whose bins and gradients a pass over a node's rows asks the
// cache for: a node's row numbers ascend but thin out with depth, so each
// row's bins and gradients sit on lines of their own that the hardware would
// not fetch ahead.
constexpr std::size_t prefetch_rows = 16;

// Prefetches the bins and gradients of row i + prefetch_rows of a node, if
// it has one (each may straddle two lines). Always inlined: as a call, the
// compiler takes the helper for one without effects and drops it.
template <class Bin>
__attribute__((always_inline)) inline void prefetch_row(const NodeView& node, std::size_t i,
                                                        std::size_t stride, std::size_t w) {
  if (i + prefetch_rows >= node.n_rows) return;
  const std::size_t r = node.rows[i + prefetch_rows];
  const char* b = static_cast<const char*>(node.bins) + r * stride * sizeof(Bin);
  __builtin_prefetch(b);
  __builtin_prefetch(b + stride * sizeof(Bin) - 1);
  const char* g = reinterpret_cast<const char*>(node.gh + r * w);
  __builtin_prefetch(g);
  __builtin_prefetch(g + w * sizeof(double) - 1);
}

// The most features whose histograms one pass over a node's rows fills.
constexpr std::size_t max_pass_features = 32;

// Adds a row's `w` values at src to the entry at dst (W: w fixed at compile
// time, 2 a single pair).
template <std::size_t W>
__attribute__((always_inline)) inline void add_entry(double* dst, const double* src,
                                                     histogram_detail::Pair x, std::size_t w) {
  if (W == 2) {
    histogram_detail::Pair d;
    std::memcpy(&d, dst, sizeof d);
    d += x;
    std::memcpy(dst, &d, sizeof d);
  } else if (W != 0 && W % 2 == 0) {
    // Two entries per instruction; each entry still gets one addition per row.
#pragma GCC unroll 8
    for (std::size_t j = 0; j < W; j += 2) {
      histogram_detail::Pair d, y;
      std::memcpy(&d, dst + j, sizeof d);
      std::memcpy(&y, src + j, sizeof y);
      d += y;
      std::memcpy(dst + j, &d, sizeof d);
    }
  } else {
    for (std::size_t j = 0; j < w; ++j) dst[j] += src[j];
  }
}

// Histograms of g of a group's features, from feature `from` on, in one pass
// over the node's rows: row i's `width` values (K gradients, K hessians) are
// added to the entries of its bin of each feature, rows in node order, so
// each row's bins and gradients are read once and each entry sees its rows
// in order (the sums are those of any grouping). A count G > 0 fixed at
// compile time (g is then G) and a fixed width W let the compiler unroll the
// per-row loop and keep the features' offsets in registers; G = 0 takes g
// (at most max_pass_features) at run time. With Counted, each entry of a bin
// also counts its rows in `counts`, one count per bin at the histogram's
// offset / width (sibling subtraction). With Contiguous the features are
// the consecutive numbers from the first one on (as when no columns are
// sampled): a row's bins of the pass are then read at fixed places, without
// loading feature numbers.
template <int G, std::size_t W, class Bin, bool Counted = false, bool Contiguous = false>
inline void fill_features(std::size_t stride, const NodeView& node, const GroupLayout& layout,
                          std::size_t from, std::size_t g, std::size_t width, double* hist,
                          std::uint32_t* counts = nullptr) {
  static_assert(G >= 0 && static_cast<std::size_t>(G) <= max_pass_features, "G features");
  const std::size_t w = W != 0 ? W : width;
  const std::size_t n_features = G > 0 ? static_cast<std::size_t>(G) : g;
  const Bin* node_bins = static_cast<const Bin*>(node.bins);
  std::size_t feature[max_pass_features];
  double* cells[max_pass_features];
  std::uint32_t* count_cells[max_pass_features];
  for (std::size_t f = 0; f < n_features; ++f) {
    feature[f] = static_cast<std::size_t>(layout.feature[from + f]);
    cells[f] = hist + layout.offset[from + f];
    count_cells[f] = Counted ? counts + layout.offset[from + f] / w : nullptr;
  }
  for (std::size_t i = 0; i < node.n_rows; ++i) {
    prefetch_row<Bin>(node, i, stride, w);
    const std::size_t r = node.rows[i];
    const Bin* row = node_bins + r * stride + (Contiguous ? feature[0] : 0);
    const double* src = node.gh + r * w;
    // One output: the row's gradient and hessian are one pair, loaded once.
    histogram_detail::Pair x;
    if (W == 2) std::memcpy(&x, src, sizeof x);
    for (std::size_t f = 0; f < n_features; ++f) {
      const std::size_t bin = static_cast<std::size_t>(row[Contiguous ? f : feature[f]]);
      if (Counted) ++count_cells[f][bin];
      add_entry<W>(cells[f] + bin * w, src, x, w);
    }
  }
}

// fill_features for the common layout: g consecutive features from
// `feature` on whose histograms lie `step` doubles apart from hist on
// (counts `step / w` apart). Each entry's address is then a running
// pointer plus the bin, with no table of offsets to load, and the features
// are taken four at a time; every entry still gets its rows in node order.
template <std::size_t W, class Bin, bool Counted>
inline void fill_spaced(std::size_t stride, const NodeView& node, std::size_t feature,
                        std::size_t g, std::size_t step, std::size_t width, double* hist,
                        std::uint32_t* counts) {
  const std::size_t w = W != 0 ? W : width;
  const std::size_t count_step = step / w;
  const Bin* node_bins = static_cast<const Bin*>(node.bins) + feature;
  for (std::size_t i = 0; i < node.n_rows; ++i) {
    prefetch_row<Bin>(node, i, stride, w);
    const std::size_t r = node.rows[i];
    const Bin* row = node_bins + r * stride;
    const double* src = node.gh + r * w;
    histogram_detail::Pair x;
    if (W == 2) std::memcpy(&x, src, sizeof x);
    double* h = hist;
    std::uint32_t* c = counts;
    std::size_t f = 0;
    for (; f + 4 <= g; f += 4) {
      const std::size_t b0 = row[f], b1 = row[f + 1], b2 = row[f + 2], b3 = row[f + 3];
      if (Counted) {
        ++c[b0];
        ++c[count_step + b1];
        ++c[2 * count_step + b2];
        ++c[3 * count_step + b3];
        c += 4 * count_step;
      }
      add_entry<W>(h + b0 * w, src, x, w);
      add_entry<W>(h + step + b1 * w, src, x, w);
      add_entry<W>(h + 2 * step + b2 * w, src, x, w);
      add_entry<W>(h + 3 * step + b3 * w, src, x, w);
      h += 4 * step;
    }
    for (; f < g; ++f) {
      const std::size_t b = row[f];
      if (Counted) {
        ++c[b];
        c += count_step;
      }
      add_entry<W>(h + b * w, src, x, w);
      h += step;
    }
  }
}

// Whether the g features of a layout from `from` on are consecutive and
// their histograms equally spaced (the spacing in *step).
inline bool evenly_spaced(const GroupLayout& layout, std::size_t from, std::size_t g,
                          std::size_t* step) {
  const int* feature = layout.feature.data() + from;
  const std::size_t* offset = layout.offset.data() + from;
  *step = g > 1 ? offset[1] - offset[0] : 0;
  if (g > 1 && offset[1] < offset[0]) return false;
  for (std::size_t f = 1; f < g; ++f) {
    if (feature[f] != feature[0] + static_cast<int>(f)) return false;
    if (offset[f] != offset[0] + f * *step) return false;
  }
  return true;
}

template <std::size_t W, class Bin, bool Counted = false>
inline void fill_group(std::size_t stride, const NodeView& node, const GroupLayout& layout,
                std::size_t width, double* hist, std::uint32_t* counts = nullptr) {
  std::size_t from = 0;
  const std::size_t nf = layout.feature.size();
  const std::size_t w = W != 0 ? W : width;
  while (from < nf) {
    const std::size_t left = nf - from;
    const std::size_t g = std::min(left, max_pass_features);
    std::size_t step = 0;
    if (evenly_spaced(layout, from, g, &step)) {
      fill_spaced<W, Bin, Counted>(stride, node, static_cast<std::size_t>(layout.feature[from]),
                                   g, step, width, hist + layout.offset[from],
                                   Counted ? counts + layout.offset[from] / w : nullptr);
      from += g;
    } else if (left > 4) {
      const int* feature = layout.feature.data() + from;
      bool contiguous = true;
      for (std::size_t f = 1; f < g; ++f) {
        contiguous = contiguous && feature[f] == feature[0] + static_cast<int>(f);
      }
      if (contiguous) {
        fill_features<0, W, Bin, Counted, true>(stride, node, layout, from, g, width, hist, counts);
      } else {
        fill_features<0, W, Bin, Counted>(stride, node, layout, from, g, width, hist, counts);
      }
      from += g;
    } else if (left == 4) {
      fill_features<4, W, Bin, Counted>(stride, node, layout, from, 4, width, hist, counts);
      from += 4;
    } else if (left == 3) {
      fill_features<3, W, Bin, Counted>(stride, node, layout, from, 3, width, hist, counts);
      from += 3;
    } else if (left == 2) {
      fill_features<2, W, Bin, Counted>(stride, node, layout, from, 2, width, hist, counts);
      from += 2;
    } else {
      fill_features<1, W, Bin, Counted>(stride, node, layout, from, 1, width, hist, counts);
      from += 1;
    }
  }
}

// fill_group at the widths the searches use: 2 (one output) and 4, 6, 8
// (two to four outputs) unrolled, any other width generic.
template <class Bin, bool Counted = false>
inline void fill_group_any(std::size_t stride, const NodeView& node, const GroupLayout& layout,
                           std::size_t width, double* hist, std::uint32_t* counts = nullptr) {
  switch (width) {
    case 2:
      fill_group<2, Bin, Counted>(stride, node, layout, width, hist, counts);
      break;
    case 4:
      fill_group<4, Bin, Counted>(stride, node, layout, width, hist, counts);
      break;
    case 6:
      fill_group<6, Bin, Counted>(stride, node, layout, width, hist, counts);
      break;
    case 8:
      fill_group<8, Bin, Counted>(stride, node, layout, width, hist, counts);
      break;
    default:
      fill_group<0, Bin, Counted>(stride, node, layout, width, hist, counts);
      break;
  }
}
