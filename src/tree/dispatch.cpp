// Thread count handed to the parallel facility.
#include <algorithm>
#include <thread>

#include "tree/grow.h"

int dispatch_threads(int n_threads) {
  if (n_threads < 1) return -1;  // the facility's default
  // More threads than cores never helps, and the facility itself crashes on
  // huge counts (10^5 and more); results do not depend on the count.
  const unsigned hw = std::thread::hardware_concurrency();
  const int cap = static_cast<int>(std::max(1u, std::min(hw, 1024u)));
  return std::min(n_threads, cap);
}
