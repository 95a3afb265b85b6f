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

  // Rows go in blocks: a block's incidences at one output time are
  // neighbours in `out`, so the writes stream instead of striding.
  constexpr std::size_t block = 64;
  parallel_ranges(
      0, n, n_threads,
      [&](std::size_t begin, std::size_t end) {
        std::vector<double> risk(block * k_causes);
        std::vector<double> cif(block * k_causes);  // cause c of row r at c * block + r
        std::vector<double> before(block);
        std::vector<double> scale(block);
        std::vector<double> dh(k_causes);
        for (std::size_t b0 = begin; b0 < end; b0 += block) {
          const std::size_t nb = std::min(block, end - b0);
          for (std::size_t r = 0; r < nb; ++r) {
            for (std::size_t c = 0; c < k_causes; ++c) {
              risk[c * block + r] = std::exp(eta(b0 + r, c));
              cif[c * block + r] = 0.0;
            }
            before[r] = 1.0;
          }
          std::size_t next = 0;  // position in `order`
          for (std::size_t j = 0;; ++j) {
            // Times with j grid times at or before them see the incidences so
            // far. They add up to 1 - S <= 1 in exact arithmetic; rounding in
            // the running sums can overshoot 1 by a few ulps, taken back here
            // with a margin for the rounding of the rescaling itself.
            if (next < n_times && static_cast<std::size_t>(steps[order[next]]) == j) {
              for (std::size_t r = 0; r < nb; ++r) {
                long double sum = 0.0L;
                for (std::size_t c = 0; c < k_causes; ++c) sum += cif[c * block + r];
                const double total = static_cast<double>(sum);
                scale[r] = total > 1 ? shrink / total : 1.0;
              }
            }
            for (; next < n_times && static_cast<std::size_t>(steps[order[next]]) == j; ++next) {
              const std::size_t t = order[next];
              for (std::size_t c = 0; c < k_causes; ++c) {
                double* o = out + c * plane + t * n + b0;
                const double* v = cif.data() + c * block;
                for (std::size_t r = 0; r < nb; ++r) o[r] = v[r] * scale[r];
              }
            }
            if (j == m) break;
            for (std::size_t r = 0; r < nb; ++r) {
              double total = 0.0;
              for (std::size_t c = 0; c < k_causes; ++c) {
                dh[c] = risk[c * block + r] * increments(j, c);
                total = c == 0 ? dh[c] : total + dh[c];
              }
              const double p = std::min(total, 1.0);
              const double share = total > 0 ? p / total : 0.0;
              for (std::size_t c = 0; c < k_causes; ++c) {
                cif[c * block + r] = cif[c * block + r] + before[r] * share * dh[c];
              }
              before[r] = before[r] * (1 - p);
            }
          }
        }
      },
      block);
}
