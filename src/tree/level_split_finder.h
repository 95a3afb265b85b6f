// Histogram split search of one tree level for single-output trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/views.h"
#include "tree/grow.h"
#include "common/parallel.h"

// One candidate node as the finder sees it: its rows, and their gradients and
// hessians gathered once per level in row order (gh[2i] = gradient and
// gh[2i + 1] = hessian of rows[i]), so every (node, feature) item streams
// memory. G and H are the node's sums as the grower holds them.
struct NodeView {
  const std::uint32_t* rows = nullptr;
  const double* gh = nullptr;
  std::size_t n_rows = 0;
  double G = 0.0;
  double H = 0.0;
};

// Best split of one (node, feature) item; the defaults are the no-split record.
// The children's sums include the missing bin on the side missing_left names.
struct NodeSplit {
  int feature = -1;
  int threshold = -1;  // non-missing bins <= threshold go left
  bool missing_left = true;
  double gain = -std::numeric_limits<double>::infinity();  // gamma already subtracted
  double GL = 0.0;
  double HL = 0.0;
  double GR = 0.0;
  double HR = 0.0;
};

// Scans the histogram of one item: hist[2b] and hist[2b + 1] hold the gradient
// and hessian sums of bin b, bins 0 ... m with m the largest bin present.
NodeSplit scan_bins(const double* hist, int m, double G, double H, int feature,
                    const GrowParams& params);

// Works through items [begin, end) of one level. Each item writes only its own
// result slot, in a fixed order of its own, so the thread count never changes a
// result. Thread-local histogram buffers are the only state kept between calls.
template <class Bin>
class LevelSplitFinder : public RcppParallel::Worker {
 public:
  LevelSplitFinder(MatrixView<Bin> bins, const std::vector<int>& max_bin_by_feature,
                   const GrowParams& params, const std::vector<NodeView>& nodes,
                   const std::vector<int>& item_node, const std::vector<int>& item_feature,
                   std::vector<NodeSplit>& results)
      : bins_(bins),
        max_bin_by_feature_(max_bin_by_feature),
        params_(params),
        nodes_(nodes),
        item_node_(item_node),
        item_feature_(item_feature),
        results_(results) {}

  void operator()(std::size_t begin, std::size_t end) override;

 private:
  MatrixView<Bin> bins_;
  const std::vector<int>& max_bin_by_feature_;
  const GrowParams& params_;
  const std::vector<NodeView>& nodes_;
  const std::vector<int>& item_node_;
  const std::vector<int>& item_feature_;
  std::vector<NodeSplit>& results_;
};

extern template class LevelSplitFinder<std::uint8_t>;
extern template class LevelSplitFinder<std::uint16_t>;
extern template class LevelSplitFinder<std::uint32_t>;
