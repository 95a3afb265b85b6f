// Histogram split search of one tree level for single-output trees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parallel.h"
#include "tree/level_search.h"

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

extern template class LevelSplitFinder<std::uint8_t>;
extern template class LevelSplitFinder<std::uint16_t>;
extern template class LevelSplitFinder<std::uint32_t>;
