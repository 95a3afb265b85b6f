// Histogram passes shared by both split searches: one pass over a node's
// rows adds each row's `width` values (K gradients, then K hessians) to the
// entries of its bin of each feature of a group, rows in node order.
#pragma once

#include <cstddef>
#include <cstring>

#include "tree/level_split_finder.h"

namespace histogram_detail {
typedef double Pair __attribute__((vector_size(16)));
}  // namespace histogram_detail

// Histograms of G of a group's features, from feature `from` on, in one pass
// over the node's rows: row i's `width` values (K gradients, K hessians) are
// added to the entries of its bin of each feature, rows in node order. A
// fixed width and count let the compiler unroll the per-row loop and keep the
// features' offsets in registers; each entry still sees its rows in order.
template <int G, std::size_t W, class Bin>
inline void fill_features(std::size_t stride, const NodeView& node, const GroupLayout& layout,
                   std::size_t from, std::size_t width, double* hist) {
  const std::size_t w = W != 0 ? W : width;
  const Bin* node_bins = static_cast<const Bin*>(node.bins);
  std::size_t feature[G];
  double* cells[G];
  for (int f = 0; f < G; ++f) {
    feature[f] = static_cast<std::size_t>(layout.feature[from + f]);
    cells[f] = hist + layout.offset[from + f];
  }
  for (std::size_t i = 0; i < node.n_rows; ++i) {
    const Bin* row = node_bins + i * stride;
    const double* src = node.gh + i * w;
    for (int f = 0; f < G; ++f) {
      double* dst = cells[f] + static_cast<std::size_t>(row[feature[f]]) * w;
      if (W != 0 && W % 2 == 0) {
        // Two entries per instruction; each entry still gets one addition per row.
#pragma GCC unroll 8
        for (std::size_t j = 0; j < w; j += 2) {
          histogram_detail::Pair d, x;
          std::memcpy(&d, dst + j, sizeof d);
          std::memcpy(&x, src + j, sizeof x);
          d += x;
          std::memcpy(dst + j, &d, sizeof d);
        }
      } else {
        for (std::size_t j = 0; j < w; ++j) dst[j] += src[j];
      }
    }
  }
}

template <std::size_t W, class Bin>
inline void fill_group(std::size_t stride, const NodeView& node, const GroupLayout& layout,
                std::size_t width, double* hist) {
  std::size_t from = 0;
  const std::size_t nf = layout.feature.size();
  while (from < nf) {
    const std::size_t left = nf - from;
    if (left >= 4) {
      fill_features<4, W, Bin>(stride, node, layout, from, width, hist);
      from += 4;
    } else if (left == 3) {
      fill_features<3, W, Bin>(stride, node, layout, from, width, hist);
      from += 3;
    } else if (left == 2) {
      fill_features<2, W, Bin>(stride, node, layout, from, width, hist);
      from += 2;
    } else {
      fill_features<1, W, Bin>(stride, node, layout, from, width, hist);
      from += 1;
    }
  }
}
