// Sibling subtraction ("subtract" histogram mode): a node's histograms as
// its parent's minus its sibling's, with the guard that keeps the difference
// from carrying what exact summation would not.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/histogram.h"
#include "tree/level_search.h"

// A derived bin is kept when its hessian sum of every output is at least
// this share of the parent's bin: the difference has then lost at most 20 of
// the 53 bits of the parent's sum to cancellation.
constexpr double subtract_min_share = 0x1p-20;

// Histogram of feature f (bins 0 ... nb) of a node summed from its rows, one
// bin after the other in row order, with the rows counted unless `counts` is
// null: the bits exact mode gives.
template <class Bin>
void fill_feature_from_rows(std::size_t stride, const NodeView& node, int f, int nb,
                            std::size_t width, double* hist, std::uint32_t* counts) {
  const std::size_t n_bins = static_cast<std::size_t>(nb) + 1;
  std::fill_n(hist, n_bins * width, 0.0);
  if (counts != nullptr) std::fill_n(counts, n_bins, 0u);
  const Bin* bins = static_cast<const Bin*>(node.bins) + static_cast<std::size_t>(f);
  for (std::size_t i = 0; i < node.n_rows; ++i) {
    prefetch_row<Bin>(node, i, stride, width);
    const std::size_t r = node.rows[i];
    const std::size_t b = static_cast<std::size_t>(bins[r * stride]);
    if (counts != nullptr) ++counts[b];
    double* dst = hist + b * width;
    const double* src = node.gh + r * width;
    for (std::size_t j = 0; j < width; ++j) dst[j] += src[j];
  }
}

// The derived histogram of one item: bin b of the node is bin b of the
// parent minus bin b of the sibling. Row counts are whole numbers, so the
// node's are exact, and a bin without rows gets exact zeros (no residue of
// the parent's rounding); with hessian_counts the hessian sums are those
// counts. A bin with rows whose difference fails the test
// above (in any output's hessian sum; also a negative or NaN difference, or
// a gradient difference that is not finite) is one where the parent's sum
// was dominated by the sibling's rows: the whole histogram is then summed
// from the node's rows instead, as exact mode would. So no derived hessian
// sum is ever negative or mostly rounding, and a split or leaf is never
// formed from sums that exact summation would not roughly reproduce; the
// node's own totals come from its parent's split record in both modes.
template <class Bin>
void derive_item(const LevelSearch<Bin>& s, const SubtractPlan& plan, std::size_t a,
                 const NodeView& node) {
  const int f = s.item_feature[a];
  const int nb = s.max_bin_by_feature[f];
  const std::size_t width = 2 * s.n_outputs;
  const std::size_t K = s.n_outputs;
  const std::size_t n_bins = static_cast<std::size_t>(nb) + 1;
  const double* ph = plan.parent_hist + plan.item_parent[a] * width;
  const std::uint32_t* pc = plan.parent_counts + plan.item_parent[a];
  const double* sh = plan.hist + plan.item_sibling[a] * width;
  const std::uint32_t* sc = plan.counts + plan.item_sibling[a];
  double* dh = plan.hist + plan.item_slot[a] * width;
  std::uint32_t* dc = plan.hessian_counts ? nullptr : plan.counts + plan.item_slot[a];
  bool sound = true;
  for (std::size_t b = 0; b < n_bins; ++b) {
    const double* p = ph + b * width;
    const double* q = sh + b * width;
    double* d = dh + b * width;
    bool empty;
    if (dc != nullptr) {
      dc[b] = pc[b] - sc[b];
      empty = dc[b] == 0;
    } else {
      empty = p[K] == q[K];  // whole row counts (hessian_counts)
    }
    if (empty) {
      std::fill_n(d, width, 0.0);
      continue;
    }
    for (std::size_t k = 0; k < K; ++k) {
      const double g = p[k] - q[k];
      const double h = p[K + k] - q[K + k];
      sound = sound && (g - g == 0.0) && h >= subtract_min_share * p[K + k];
      d[k] = g;
      d[K + k] = h;
    }
  }
  if (!sound) fill_feature_from_rows<Bin>(s.bin_stride, node, f, nb, width, dh, dc);
}

// Rows per block of a node summed in blocks: a node of more rows is filled
// block by block (each block's rows in order into partial histograms of its
// own), and the blocks' histograms are added in block order. The blocks
// depend on the node's rows alone, never on the threads, so the sums are the
// same on any number of threads; each thread streams rows of its own.
constexpr std::size_t min_block_rows = std::size_t{1} << 15;
constexpr std::size_t max_node_blocks = 16;
inline std::size_t node_block_rows(std::size_t n_rows) {
  return std::max(min_block_rows, (n_rows + max_node_blocks - 1) / max_node_blocks);
}
inline std::size_t node_blocks(std::size_t n_rows) {
  const std::size_t b = node_block_rows(n_rows);
  return n_rows > b ? (n_rows + b - 1) / b : 1;
}

// Whether a group's histograms are kept in the level store: a node's filled
// histograms are all kept or none (features without a split have no slot).
inline bool group_kept(const SubtractPlan& plan, const std::size_t* items, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (plan.item_slot[items[i]] != SubtractPlan::npos) return true;
  }
  return false;
}

// One dispatch of a subtract-mode level over [begin, end): phase 0 works fill
// tasks, phase 1 adds up blocks, phase 2 derives items. `scan(a, feature, nb,
// hist, node)` searches item a on its finished histogram; `buf` is the
// thread's scratch for histograms that are not kept.
template <class Bin, class Scan>
void subtract_range(const LevelSearch<Bin>& s, std::size_t begin, std::size_t end,
                    std::vector<double>& buf, GroupLayout& layout, Scan&& scan) {
  const SubtractPlan& plan = *s.subtract;
  const std::size_t width = 2 * s.n_outputs;
  auto scan_group = [&](const double* hist, const NodeView& node) {
    for (std::size_t j = 0; j < layout.item.size(); ++j) {
      const std::size_t a = layout.item[j];
      if (a < plan.n_scan) scan(a, layout.feature[j], layout.n_bins[j], hist + layout.offset[j], node);
    }
  };
  auto target = [&](bool kept) {
    if (kept) return plan.hist;
    if (buf.size() < layout.size) buf.resize(layout.size);  // rare
    return buf.data();
  };
  if (plan.phase == 2) {
    for (std::size_t d = begin; d < end; ++d) {
      const std::size_t a = plan.derived[d];
      const NodeView& node = s.nodes[s.item_node[a]];
      derive_item<Bin>(s, plan, a, node);
      if (a < plan.n_scan) {
        const int f = s.item_feature[a];
        scan(a, f, s.max_bin_by_feature[f], plan.hist + plan.item_slot[a] * width, node);
      }
    }
    return;
  }
  if (plan.phase == 1) {
    for (std::size_t m = begin; m < end; ++m) {
      const std::size_t g = plan.merge_groups[m];
      const std::size_t* items = plan.group_items + plan.group_first[g];
      const std::size_t n = plan.group_first[g + 1] - plan.group_first[g];
      const bool kept = group_kept(plan, items, n);
      layout.build_list(s, items, n, width, kept ? plan.item_slot : nullptr);
      const NodeView& node = s.nodes[s.item_node[items[0]]];
      const std::size_t n_blocks = node_blocks(node.n_rows);
      double* hist = target(kept);
      const double* part = plan.partial_hist + plan.merge_partial[m];
      const std::uint32_t* part_counts = plan.partial_counts + plan.merge_partial[m] / width;
      const std::size_t step = plan.merge_size[m];
      std::size_t at = 0;  // the feature's offset within a block's histograms
      for (std::size_t j = 0; j < layout.item.size(); ++j) {
        const std::size_t n_bins = static_cast<std::size_t>(layout.n_bins[j]) + 1;
        const std::size_t len = n_bins * width;
        double* dst = hist + layout.offset[j];
        std::copy_n(part + at, len, dst);
        for (std::size_t b = 1; b < n_blocks; ++b) {
          const double* src = part + b * step + at;
          for (std::size_t e = 0; e < len; ++e) dst[e] += src[e];
        }
        if (kept && !plan.hessian_counts) {
          std::uint32_t* dc = plan.counts + layout.offset[j] / width;
          std::copy_n(part_counts + at / width, n_bins, dc);
          for (std::size_t b = 1; b < n_blocks; ++b) {
            const std::uint32_t* sc = part_counts + (b * step + at) / width;
            for (std::size_t e = 0; e < n_bins; ++e) dc[e] += sc[e];
          }
        }
        at += len;
      }
      scan_group(hist, node);
    }
    return;
  }
  for (std::size_t k = begin; k < end; ++k) {
    const std::size_t g = plan.task_group[k];
    const std::size_t* items = plan.group_items + plan.group_first[g];
    const std::size_t n = plan.group_first[g + 1] - plan.group_first[g];
    const bool kept = group_kept(plan, items, n);
    const NodeView& node = s.nodes[s.item_node[items[0]]];
    if (plan.task_partial[k] != SubtractPlan::npos) {
      // One block of the node's rows, into its partial histograms.
      layout.build_list(s, items, n, width, nullptr);
      const std::size_t block = node_block_rows(node.n_rows);
      const std::size_t first = plan.task_block[k] * block;
      NodeView part = node;
      part.rows += first;
      part.n_rows = std::min(block, node.n_rows - first);
      double* hist = plan.partial_hist + plan.task_partial[k];
      std::fill_n(hist, layout.size, 0.0);
      if (kept && !plan.hessian_counts) {
        std::uint32_t* counts = plan.partial_counts + plan.task_partial[k] / width;
        std::fill_n(counts, layout.size / width, 0u);
        fill_group_any<Bin, true>(s.bin_stride, part, layout, width, hist, counts);
      } else {
        fill_group_any<Bin, false>(s.bin_stride, part, layout, width, hist);
      }
      continue;
    }
    layout.build_list(s, items, n, width, kept ? plan.item_slot : nullptr);
    if (layout.item.empty()) continue;
    double* hist = target(kept);
    if (kept) {
      const bool counted = !plan.hessian_counts;
      for (std::size_t j = 0; j < layout.item.size(); ++j) {
        const std::size_t n_bins = static_cast<std::size_t>(layout.n_bins[j]) + 1;
        std::fill_n(hist + layout.offset[j], n_bins * width, 0.0);
        if (counted) std::fill_n(plan.counts + layout.offset[j] / width, n_bins, 0u);
      }
      if (counted) {
        fill_group_any<Bin, true>(s.bin_stride, node, layout, width, hist, plan.counts);
      } else {
        fill_group_any<Bin, false>(s.bin_stride, node, layout, width, hist);
      }
    } else {
      std::fill_n(hist, layout.size, 0.0);
      fill_group_any<Bin, false>(s.bin_stride, node, layout, width, hist);
    }
    scan_group(hist, node);
  }
}
