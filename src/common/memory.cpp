// The memory guard of the fits.
#include "common/memory.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

void check_memory(double bytes) {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
#else
  const long pages = 0;
  const long page_size = 0;
#endif
  // sysconf returns -1 on failure, which ends here too.
  if (pages <= 0 || page_size <= 0) return;  // unknown: leave it to the allocator
  // Multiplied as doubles, so the product cannot overflow a 32-bit long.
  const double total = static_cast<double>(pages) * static_cast<double>(page_size);
  if (bytes > total) {
    // Need rounds up and capacity rounds down, so the message never shows equal figures: 16.2
    // against 16.1 GB reads as 17 and 16.
    const double gb = std::ceil(bytes / 1e9);
    throw std::runtime_error("the fit needs about " + std::to_string(static_cast<long long>(gb)) +
                             " GB of memory, more than this machine has (" +
                             std::to_string(static_cast<long long>(std::floor(total / 1e9))) +
                             " GB).");
  }
}

double model_list_bytes(double n_features, double n_rows, int max_bins) {
  constexpr double list_bytes = 2048.0;    // the list, its names and small vectors
  constexpr double vector_header = 64.0;   // one R vector per feature's cut points
  // With max_bins 256, a million rows give 255 cuts and 100 rows give 100; max_bins of 1 or less
  // gives 0.
  const double cuts_per_feature = std::min(n_rows, std::max(0.0, max_bins - 1.0));
  // Ten features of 255 cuts take 2048 + 10 * (64 + 2040) = 23088 bytes.
  return list_bytes + n_features * (vector_header + 8.0 * cuts_per_feature);
}

namespace {

// Blocks from this size on are mapped; below it malloc's pools do well.
constexpr std::size_t mapped_block_bytes = std::size_t{1} << 20;

}  // namespace

void* acquire_block(std::size_t bytes, std::size_t& acquired) {
  // malloc(0) may return null, so asking for one byte keeps null a sure sign of failure.
  acquired = bytes == 0 ? 1 : bytes;
#if !defined(_WIN32) && defined(MAP_ANONYMOUS)
  if (acquired >= mapped_block_bytes) {
    void* p = mmap(nullptr, acquired, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
#endif
  void* p = std::malloc(acquired);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release_block(void* block, std::size_t acquired) {
  if (block == nullptr) return;
#if !defined(_WIN32) && defined(MAP_ANONYMOUS)
  // Must mirror the test in acquire_block: the size alone tells a mapped block from a malloc one,
  // so `acquired` has to be passed back unchanged.
  if (acquired >= mapped_block_bytes) {
    munmap(block, acquired);
    return;
  }
#endif
  std::free(block);
}
