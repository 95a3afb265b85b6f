// Thread-count mapping and the parallel loop on the facility's TBB backend.
#include "common/parallel.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#if RCPP_PARALLEL_USE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

int dispatch_threads(int n_threads) {
  if (n_threads < 1) return -1;  // the facility's default
  // More threads than cores never helps, and the facility itself crashes on
  // huge counts (10^5 and more); results do not depend on the count.
  const unsigned hw = std::thread::hardware_concurrency();
  const int cap = static_cast<int>(std::max(1u, std::min(hw, 1024u)));
  return std::min(n_threads, cap);
}

#if RCPP_PARALLEL_USE_TBB
namespace {

// One task arena per thread count, made on first use and kept for the life of
// the process. The facility's own parallelFor builds and destroys an arena on
// every call; a fit makes thousands of calls, and with arenas torn down while
// workers still leave them, each call got slower and memory grew from fit to
// fit. Reusing the arena keeps the same worker threads (and their thread-local
// histogram buffers) from call to call. Only the R thread touches this table.
tbb::task_arena& arena_for(int threads) {
  static std::vector<std::pair<int, std::unique_ptr<tbb::task_arena>>> arenas;
  for (auto& entry : arenas) {
    if (entry.first == threads) return *entry.second;
  }
  const int slots = threads > 0 ? threads : tbb::task_arena::automatic;
  arenas.emplace_back(threads, std::make_unique<tbb::task_arena>(slots));
  return *arenas.back().second;
}

}  // namespace
#endif

void parallel_for(std::size_t begin, std::size_t end, RcppParallel::Worker& worker,
                  int n_threads, std::size_t grain) {
  if (end <= begin) return;
  if (n_threads == 1 || end - begin == 1) {
    worker(begin, end);
    return;
  }
  int threads = dispatch_threads(n_threads);
  // The facility's environment variables keep their meaning: the thread count
  // when none was asked for, the grain size when below 2, the backend.
  threads = RcppParallel::resolveValue("RCPP_PARALLEL_NUM_THREADS", threads, -1);
  grain = RcppParallel::resolveValue("RCPP_PARALLEL_GRAIN_SIZE", grain, std::size_t{1});
  if (grain < 1) grain = 1;
#if RCPP_PARALLEL_USE_TBB
  if (RcppParallel::internal::backend() == RcppParallel::internal::BACKEND_TBB) {
    if (threads == 1) {
      worker(begin, end);
      return;
    }
    arena_for(threads).execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          worker(r.begin(), r.end());
                        });
    });
    return;
  }
#endif
  RcppParallel::parallelFor(begin, end, worker, grain, threads);
}
