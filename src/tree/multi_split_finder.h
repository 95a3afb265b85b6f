// Histogram split search of one tree level for trees with K outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parallel.h"
#include "tree/level_search.h"

// Works through items [begin, end) of one level, ranking a node's candidates
// by Fisher's combination of the outputs' chi-square tail probabilities and
// accepting them on the summed gain. Each item writes only its own slots, in a
// fixed order of its own, so the thread count never changes a result.
// Thread-local scratch and a table of score bounds, built once, are the only
// state kept between calls.
template <class Bin>
class MultiOutputSplitFinder : public RcppParallel::Worker {
 public:
  explicit MultiOutputSplitFinder(const LevelSearch<Bin>& search);
  void operator()(std::size_t begin, std::size_t end) override;

 private:
  LevelSearch<Bin> s_;
};

// Log upper-tail probability of a one-degree-of-freedom chi-square statistic
// 2g at g = gain (clamped at 0 beforehand); NaN stays NaN.
double log_chisq1_tail(double gain);

extern template class MultiOutputSplitFinder<std::uint8_t>;
extern template class MultiOutputSplitFinder<std::uint16_t>;
extern template class MultiOutputSplitFinder<std::uint32_t>;
