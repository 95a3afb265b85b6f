// Aalen-Johansen incidences, row by row.
#include "apply/incidence.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "common/parallel.h"

void aalen_johansen(MatrixView<double> eta, MatrixView<double> increments,
                    const std::vector<int>& steps, double* out, int n_threads) {
  const std::size_t n = eta.nrow;
  const std::size_t k_causes = eta.ncol;
  const std::size_t m = increments.nrow;
  const std::size_t n_times = steps.size();
  if (n == 0 || n_times == 0 || k_causes == 0) return;
  // Output times in the order the grid reaches them.
  std::vector<std::size_t> order(n_times);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return steps[a] < steps[b]; });
  const std::size_t plane = n * n_times;  // one cause's block of out
  const double shrink = 1.0 - static_cast<double>(k_causes + 2) * DBL_EPSILON;

  parallel_ranges(
      0, n, n_threads,
      [&](std::size_t begin, std::size_t end) {
        std::vector<double> risk(k_causes);
        std::vector<double> dh(k_causes);
        std::vector<double> cif(k_causes);
        for (std::size_t i = begin; i < end; ++i) {
          for (std::size_t c = 0; c < k_causes; ++c) {
            risk[c] = std::exp(eta(i, c));
            cif[c] = 0.0;
          }
          double before = 1.0;
          std::size_t next = 0;  // position in `order`
          for (std::size_t j = 0;; ++j) {
            // Times with j grid times at or before them see the incidences so far.
            for (; next < n_times && static_cast<std::size_t>(steps[order[next]]) == j; ++next) {
              const std::size_t t = order[next];
              for (std::size_t c = 0; c < k_causes; ++c) out[c * plane + t * n + i] = cif[c];
            }
            if (j == m) break;
            double total = 0.0;
            for (std::size_t c = 0; c < k_causes; ++c) {
              dh[c] = risk[c] * increments(j, c);
              total = c == 0 ? dh[c] : total + dh[c];
            }
            const double p = std::min(total, 1.0);
            const double share = total > 0 ? p / total : 0.0;
            for (std::size_t c = 0; c < k_causes; ++c) cif[c] = cif[c] + before * share * dh[c];
            before = before * (1 - p);
          }
          // The incidences add up to 1 - S <= 1 in exact arithmetic; rounding
          // in the running sums can overshoot 1 by a few ulps, taken back here
          // with a margin for the rounding of the rescaling itself.
          for (std::size_t t = 0; t < n_times; ++t) {
            long double sum = 0.0L;
            for (std::size_t c = 0; c < k_causes; ++c) sum += out[c * plane + t * n + i];
            const double total = static_cast<double>(sum);
            if (total > 1) {
              const double scale = shrink / total;
              for (std::size_t c = 0; c < k_causes; ++c) out[c * plane + t * n + i] *= scale;
            }
          }
        }
      },
      256);
}
