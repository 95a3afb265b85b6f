// Histogram split searches of one tree level: LevelSplitFinder for
// single-output trees, MultiLevelSplitFinder for trees with K outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/parallel.h"
#include "common/views.h"
#include "tree/grow.h"
#include "tree/split.h"

// Everything a level's search reads and writes, owned by the grower and valid
// for one dispatch: the candidate nodes (their rows' bins bin_stride apart),
// the work items (item a searches node item_node[a] on feature
// item_feature[a]), one result and 4K child sums per item. Items come in groups of one node's features,
// group g holding items group_first[g] ... group_first[g + 1] - 1: one pass
// over the node's rows builds the histograms of a whole group, each bin
// still summed in row order.
template <class Bin>
struct LevelSearch {
  std::size_t bin_stride = 0;  // bins between consecutive rows of a node's bins
  const int* max_bin_by_feature = nullptr;
  const GrowParams* params = nullptr;
  std::size_t n_outputs = 1;
  const NodeView* nodes = nullptr;
  const int* item_node = nullptr;
  const int* item_feature = nullptr;
  const std::size_t* group_first = nullptr;
  SplitResult* results = nullptr;
  double* child_sums = nullptr;
};

// A group's features that can split (more than one bin), with the offset of
// each one's histogram in the thread's buffer, and the buffer's size.
struct GroupLayout {
  std::vector<std::size_t> item;    // the feature's work item
  std::vector<int> feature;
  std::vector<int> n_bins;          // nb, the largest finite bin
  std::vector<std::size_t> offset;  // in doubles
  std::size_t size = 0;

  // Lays out the group [first, last) for histograms of `width` doubles per
  // bin; items of features that cannot split get the no-split record.
  template <class Bin>
  void build(const LevelSearch<Bin>& s, std::size_t first, std::size_t last, std::size_t width) {
    item.clear();
    feature.clear();
    n_bins.clear();
    offset.clear();
    size = 0;
    for (std::size_t a = first; a < last; ++a) {
      s.results[a] = SplitResult();
      const int f = s.item_feature[a];
      const int nb = s.max_bin_by_feature[f];
      if (nb <= 1) continue;
      item.push_back(a);
      feature.push_back(f);
      n_bins.push_back(nb);
      offset.push_back(size);
      size += (static_cast<std::size_t>(nb) + 1) * width;
    }
  }
};

// The largest bin present in a histogram of `width` doubles per bin whose
// hessian sums sit at `hess_at` within a bin: every objective's hessian is at
// least 1e-6, so a bin holds rows exactly when its hessian sum is positive.
inline unsigned largest_bin(const double* hist, int nb, std::size_t width, std::size_t hess_at) {
  unsigned b = static_cast<unsigned>(nb);
  while (b > 0 && !(hist[b * width + hess_at] > 0.0)) --b;
  return b;
}

// Works through items [begin, end) of one level, ranking a node's candidates
// by gain. Each item writes only its own slots, in a fixed order of its own,
// so the thread count never changes a result. Thread-local histogram buffers
// are the only state kept between calls.
template <class Bin>
class LevelSplitFinder : public RcppParallel::Worker {
 public:
  explicit LevelSplitFinder(const LevelSearch<Bin>& search) : s_(search) {}
  void operator()(std::size_t begin, std::size_t end) override;

 private:
  LevelSearch<Bin> s_;
};

// The same for K outputs: candidates are ranked by Fisher's combination of
// the outputs' chi-square tail probabilities, and accepted on the summed gain.
template <class Bin>
class MultiLevelSplitFinder : public RcppParallel::Worker {
 public:
  explicit MultiLevelSplitFinder(const LevelSearch<Bin>& search);
  void operator()(std::size_t begin, std::size_t end) override;

 private:
  LevelSearch<Bin> s_;
};

// Log upper-tail probability of a one-degree-of-freedom chi-square statistic
// 2g at g = gain (clamped at 0 beforehand); NaN stays NaN.
double log_chisq1_tail(double gain);

extern template class LevelSplitFinder<std::uint8_t>;
extern template class LevelSplitFinder<std::uint16_t>;
extern template class LevelSplitFinder<std::uint32_t>;
extern template class MultiLevelSplitFinder<std::uint8_t>;
extern template class MultiLevelSplitFinder<std::uint16_t>;
extern template class MultiLevelSplitFinder<std::uint32_t>;
