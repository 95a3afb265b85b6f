// Cut points from distinct finite values, the bin rule, and binned matrices.
#include "binning/binning.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <stdexcept>
#include <string>

#include "common/parallel.h"

int value_to_bin(double value, const double* cuts, std::size_t n_cuts) {
  if (!std::isfinite(value)) return 0;
  if (n_cuts == 0) return 1;
  // Counts the cut points <= value (equal to a cut point goes to the bin above
  // it) by a bisection whose step is a conditional move, not a branch: on
  // unsorted data the branch of std::upper_bound mispredicts about every other
  // step, and this loop bins every entry of every fit and prediction.
  // Invariant: cuts[0 .. lo) are <= value and the count lies in [lo, lo + n].
  std::size_t lo = 0;
  std::size_t n = n_cuts;
  while (n > 1) {
    const std::size_t half = n / 2;
    lo = (cuts[lo + half] <= value) ? lo + half : lo;
    n -= half;
  }
  return 1 + static_cast<int>(lo) + (cuts[lo] <= value ? 1 : 0);
}

BinWidth bin_width_for(long long max_bin) {
  if (max_bin <= std::numeric_limits<std::uint8_t>::max()) return BinWidth::u8;
  if (max_bin <= std::numeric_limits<std::uint16_t>::max()) return BinWidth::u16;
  return BinWidth::u32;
}

namespace {

// Midpoint of two ascending finite doubles. (a + b) * 0.5 overflows when both
// lie near the largest double; only then is the sum halved term by term, so
// every cut point that the plain formula gets finite keeps its bits.
double midpoint(double a, double b) {
  const double mid = (a + b) * 0.5;
  if (std::isfinite(mid)) return mid;
  return a * 0.5 + b * 0.5;
}

std::vector<double> feature_cuts(const double* column, std::size_t n, int max_bins,
                                 std::vector<double>& scratch) {
  std::vector<double> cuts;
  scratch.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(column[i])) scratch.push_back(column[i]);
  }
  std::sort(scratch.begin(), scratch.end());
  scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
  const std::size_t m = scratch.size();
  if (m <= 1) return cuts;
  // Cut points are quantiles of the distinct values, not of the rows.
  const long long e = std::min<long long>(static_cast<long long>(m), max_bins);
  if (e <= 1) return cuts;
  cuts.reserve(static_cast<std::size_t>(e - 1));
  for (long long l = 1; l < e; ++l) {
    const double q = (static_cast<double>(l) * static_cast<double>(m)) / static_cast<double>(e);
    std::size_t k = static_cast<std::size_t>(q);
    if (k == 0) k = 1;
    if (k >= m) k = m - 1;
    cuts.push_back(midpoint(scratch[k - 1], scratch[k]));
  }
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Columns are independent: each one is cut and binned on its own, so running
// them on several threads gives the same bits as running them in order.
template <class F>
void for_columns(MatrixView<double> x, int n_threads, F&& body) {
  constexpr std::size_t min_parallel_entries = 1 << 16;
  if (x.nrow * x.ncol < min_parallel_entries) n_threads = 1;
  parallel_ranges(0, x.ncol, n_threads, body);
}

template <class T>
void fill_bins(MatrixView<double> x, const std::vector<std::vector<double>>& cuts,
               std::vector<T>& out, int n_threads) {
  out.assign(x.nrow * x.ncol, 0);
  for_columns(x, n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      const double* col = x.column(j);
      const double* c = cuts[j].data();
      const std::size_t nc = cuts[j].size();
      T* dst = out.data() + j * x.nrow;
      for (std::size_t i = 0; i < x.nrow; ++i) {
        dst[i] = static_cast<T>(value_to_bin(col[i], c, nc));
      }
    }
  });
}

BinnedMatrix bin_with_width(MatrixView<double> x, const std::vector<std::vector<double>>& cuts,
                            BinWidth width, int n_threads) {
  BinnedMatrix out;
  out.nrow = x.nrow;
  out.ncol = x.ncol;
  out.width = width;
  switch (width) {
    case BinWidth::u8:
      fill_bins(x, cuts, out.data8, n_threads);
      break;
    case BinWidth::u16:
      fill_bins(x, cuts, out.data16, n_threads);
      break;
    default:
      fill_bins(x, cuts, out.data32, n_threads);
      break;
  }
  return out;
}

BinWidth width_for_cuts(const std::vector<std::vector<double>>& cuts, std::size_t n_columns) {
  long long largest = 1;
  for (std::size_t j = 0; j < n_columns && j < cuts.size(); ++j) {
    largest = std::max<long long>(largest, static_cast<long long>(cuts[j].size()) + 1);
  }
  return bin_width_for(largest);
}

}  // namespace

BinnedMatrix build_cuts(MatrixView<double> x, int max_bins,
                        std::vector<std::vector<double>>& cuts,
                        std::vector<int>& max_bin_by_feature, int n_threads) {
  cuts.assign(x.ncol, std::vector<double>());
  max_bin_by_feature.assign(x.ncol, 1);
  for_columns(x, n_threads, [&](std::size_t begin, std::size_t end) {
    std::vector<double> scratch;
    scratch.reserve(x.nrow);
    for (std::size_t j = begin; j < end; ++j) {
      cuts[j] = feature_cuts(x.column(j), x.nrow, max_bins, scratch);
      max_bin_by_feature[j] = static_cast<int>(cuts[j].size()) + 1;
    }
  });
  return bin_with_width(x, cuts, width_for_cuts(cuts, x.ncol), n_threads);
}

BinnedMatrix bin_matrix(MatrixView<double> x, const std::vector<std::vector<double>>& cuts,
                        int n_threads) {
  // Callers check column counts with their own messages; this guard only keeps
  // a forgotten check from reading past the table.
  if (x.ncol > cuts.size()) {
    throw std::invalid_argument("cannot bin " + std::to_string(x.ncol) + " columns with " +
                                std::to_string(cuts.size()) + " cut vectors.");
  }
  return bin_with_width(x, cuts, width_for_cuts(cuts, x.ncol), n_threads);
}
