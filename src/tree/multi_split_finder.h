// Split search of one tree level for trees with K outputs per node.
#pragma once

#include "common/parallel.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/views.h"
#include "tree/grow.h"

// One candidate node as the finder sees it. The grower gathers the node's
// gradients and hessians once per level into a row-major block, row i of the
// node holding its K gradients then its K hessians (gh[i * 2K + k] and
// gh[i * 2K + K + k]), so every (node, feature) item streams memory.
struct MultiNodeView {
  const std::uint32_t* rows = nullptr;
  std::size_t n_rows = 0;
  const double* g_sum = nullptr;  // K gradient sums of the node
  const double* h_sum = nullptr;  // K hessian sums of the node
  const double* gh = nullptr;     // n_rows x 2K, see above
};

// Best split of one (node, feature) item. The children's per-output sums live
// in the finder's flat `child_sums` array: item a owns the 4K doubles from
// a * 4K on, laid out as GL[K], HL[K], GR[K], HR[K].
struct MultiNodeSplit {
  int feature = -1;
  int threshold = -1;
  bool missing_left = true;
  double score = -std::numeric_limits<double>::infinity();  // Fisher statistic
  double gain = -std::numeric_limits<double>::infinity();   // sum of clamped gains - gamma
};

// Log upper-tail probability of a one-degree-of-freedom chi-square statistic
// 2g at g = gain (clamped at 0 beforehand); NaN stays NaN.
double log_chisq1_tail(double gain);

// Works through items [begin, end) of one level; each item writes only its own
// result slot and child-sum block, so the thread count never changes a result.
template <class Bin>
class MultiLevelSplitFinder : public RcppParallel::Worker {
 public:
  MultiLevelSplitFinder(MatrixView<Bin> bins, int n_outputs,
                        const std::vector<int>& max_bin_by_feature, const GrowParams& params,
                        const std::vector<MultiNodeView>& nodes,
                        const std::vector<int>& item_node, const std::vector<int>& item_feature,
                        std::vector<MultiNodeSplit>& results, double* child_sums);

  void operator()(std::size_t begin, std::size_t end) override;

 private:
  MatrixView<Bin> bins_;
  int k_;
  const std::vector<int>& max_bin_by_feature_;
  double lambda_;
  double gamma_;
  double min_hess_;
  const std::vector<MultiNodeView>& nodes_;
  const std::vector<int>& item_node_;
  const std::vector<int>& item_feature_;
  std::vector<MultiNodeSplit>& results_;
  double* child_sums_;
};

extern template class MultiLevelSplitFinder<std::uint8_t>;
extern template class MultiLevelSplitFinder<std::uint16_t>;
extern template class MultiLevelSplitFinder<std::uint32_t>;
