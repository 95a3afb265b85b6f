// The memory guard of the fits.
#include "common/memory.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cmath>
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
  if (pages <= 0 || page_size <= 0) return;  // unknown: leave it to the allocator
  const double total = static_cast<double>(pages) * static_cast<double>(page_size);
  if (bytes > total) {
    const double gb = std::ceil(bytes / 1e9);
    throw std::runtime_error("the fit needs about " + std::to_string(static_cast<long long>(gb)) +
                             " GB of memory, more than this machine has (" +
                             std::to_string(static_cast<long long>(std::floor(total / 1e9))) +
                             " GB).");
  }
}
