// Histogram split searches of one tree level: LevelSplitFinder for
// single-output trees, MultiLevelSplitFinder for trees with K outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parallel.h"
#include "common/views.h"
#include "tree/grow.h"
#include "tree/split.h"

// Everything a level's search reads and writes, owned by the grower and valid
// for one dispatch: the binned matrix, the candidate nodes, the work items
// (item a searches node item_node[a] on feature item_feature[a]), one result
// and 4K child sums per item.
template <class Bin>
struct LevelSearch {
  MatrixView<Bin> bins;
  const int* max_bin_by_feature = nullptr;
  const GrowParams* params = nullptr;
  std::size_t n_outputs = 1;
  const NodeView* nodes = nullptr;
  const int* item_node = nullptr;
  const int* item_feature = nullptr;
  SplitResult* results = nullptr;
  double* child_sums = nullptr;
};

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
