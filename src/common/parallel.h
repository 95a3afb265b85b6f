// The parallel-for facility shared by every subsystem: thread-count mapping,
// one entry point for parallel loops, and a Worker adaptor for lambdas.
#pragma once

#include <cstddef>
#include <utility>

// The facility's matrix and vector adaptors derive from std::iterator, which
// C++17 deprecates; they are not used here, so the warning is silenced for
// this include only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <RcppParallel.h>
#pragma GCC diagnostic pop

// Thread count of a fit's `n_threads` argument: values below 1 mean the
// facility's default (-1); very large requests are capped at the hardware
// thread count. Results never depend on it.
int dispatch_threads(int n_threads);

// Runs worker over [begin, end) on up to n_threads threads (as mapped by
// dispatch_threads), each call of the worker on a sub-range of at least
// `grain` indices. With n_threads == 1 or a range of one index the worker runs
// once over the whole range on the calling thread. Every index is processed
// exactly once and all of them are done when this returns. Call it from the
// R thread only, never from inside a worker.
void parallel_for(std::size_t begin, std::size_t end, RcppParallel::Worker& worker,
                  int n_threads, std::size_t grain = 1);

// A Worker around a callable body(begin, end).
template <class F>
class RangeWorker : public RcppParallel::Worker {
 public:
  explicit RangeWorker(F& body) : body_(body) {}
  void operator()(std::size_t begin, std::size_t end) override { body_(begin, end); }

 private:
  F& body_;
};

// parallel_for over a callable body(begin, end).
template <class F>
void parallel_ranges(std::size_t begin, std::size_t end, int n_threads, F&& body,
                     std::size_t grain = 1) {
  RangeWorker<std::remove_reference_t<F>> worker(body);
  parallel_for(begin, end, worker, n_threads, grain);
}
