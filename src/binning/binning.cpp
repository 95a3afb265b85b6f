// Cut points from distinct finite values, the bin rule, and binned matrices.
#include "binning/binning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <stdexcept>
#include <string>

#include "common/memory.h"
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

// Keys that sort like the finite doubles they come from: the sign bit set
// for non-negative values, every bit flipped for negative ones. -0 gets the
// key just below +0's.
std::uint64_t order_key(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
double from_order_key(std::uint64_t key) {
  const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Working memory of one thread's columns, kept from column to column and
// handed back to the system when the thread's columns are done.
struct CutScratch {
  ReleasedBuffer<std::uint64_t> keys;
  ReleasedBuffer<std::uint64_t> spare;
  std::vector<std::size_t> top_count;  // keys per value of the top 16 bits
  std::vector<std::size_t> low_count;  // one histogram per 8-bit digit of the low 48 bits
};

constexpr int top_shift = 48;
constexpr std::size_t n_top_values = std::size_t{1} << (64 - top_shift);
constexpr int low_digit_bits = 8;
constexpr std::size_t n_low_values = std::size_t{1} << low_digit_bits;
constexpr int n_low_digits = top_shift / low_digit_bits;
// Buckets of fewer keys are sorted by comparison: the digit histograms would
// cost more than the sort.
constexpr std::size_t radix_bucket_keys = 256;

// One stable counting-sort pass: count[v] holds the number of keys of
// from[0 .. len) whose digit(key) is v, for v < n_values; each key moves to
// to[] after the keys of smaller digits, keys of one digit in their order.
// Leaves count[v] at the end of digit v's keys in to[].
template <class Digit>
void counting_pass(const std::uint64_t* from, std::uint64_t* to, std::size_t len,
                   std::size_t* count, std::size_t n_values, Digit digit) {
  std::size_t offset = 0;
  for (std::size_t v = 0; v < n_values; ++v) {
    const std::size_t c = count[v];
    count[v] = offset;
    offset += c;
  }
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint64_t k = from[i];
    to[count[digit(k)]++] = k;
  }
}

// Sorts the keys a[0 .. len), which share their top 16 bits, with tmp[0 ..
// len) as working memory: least-significant-digit radix passes over the low
// 48 bits, 8 bits a pass, whose histograms all come from one pass over the
// keys; passes whose digit is the same for every key are skipped.
void sort_bucket(std::uint64_t* a, std::uint64_t* tmp, std::size_t len,
                 std::vector<std::size_t>& count_store) {
  if (len < radix_bucket_keys) {
    std::sort(a, a + len);
    return;
  }
  count_store.assign(n_low_digits * n_low_values, 0);
  std::size_t* count = count_store.data();
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint64_t k = a[i];
#pragma GCC unroll 6
    for (int d = 0; d < n_low_digits; ++d) {
      ++count[d * n_low_values + ((k >> (d * low_digit_bits)) & (n_low_values - 1))];
    }
  }
  std::uint64_t* from = a;
  std::uint64_t* to = tmp;
  for (int d = 0; d < n_low_digits; ++d) {
    const int shift = d * low_digit_bits;
    std::size_t* c = count + d * n_low_values;
    if (c[(from[0] >> shift) & (n_low_values - 1)] == len) continue;
    counting_pass(from, to, len, c, n_low_values,
                  [shift](std::uint64_t k) { return (k >> shift) & (n_low_values - 1); });
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + len, a);
}

// The distinct finite values of a column, ascending, as order keys in
// scratch.keys[0 .. returned count). The keys are first spread into buckets
// by their top 16 bits (sign, exponent and the first 4 bits of the
// significand), in one pass over memory; each bucket is then sorted on its
// own while it sits in the cache. -0 and +0 are one value: the first in order
// (-0) stands for both. Equal values merge exactly as they would after any
// comparison sort, so the cut points keep every bit.
std::size_t distinct_values(const double* column, std::size_t n, CutScratch& s) {
  s.keys.reserve(n);
  std::uint64_t* keys = s.keys.data();
  std::size_t m = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(column[i])) keys[m++] = order_key(column[i]);
  }
  if (m == 0) return 0;
  s.spare.reserve(m);
  std::uint64_t* spare = s.spare.data();
  s.top_count.assign(n_top_values, 0);
  std::size_t* top = s.top_count.data();
  for (std::size_t i = 0; i < m; ++i) ++top[keys[i] >> top_shift];
  counting_pass(keys, spare, m, top, n_top_values,
                [](std::uint64_t k) { return k >> top_shift; });
  // top[v] is now the end of bucket v; keys[] is free to serve as working
  // memory, each bucket using the same positions as in spare[].
  std::size_t begin = 0;
  for (std::size_t v = 0; v < n_top_values && begin < m; ++v) {
    const std::size_t end = top[v];
    if (end - begin > 1) sort_bucket(spare + begin, keys + begin, end - begin, s.low_count);
    begin = end;
  }
  std::size_t n_distinct = 0;
  double last = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double v = from_order_key(spare[i]);
    if (n_distinct > 0 && last == v) continue;
    keys[n_distinct++] = spare[i];
    last = v;
  }
  return n_distinct;
}

std::vector<double> feature_cuts(const double* column, std::size_t n, int max_bins,
                                 CutScratch& scratch) {
  std::vector<double> cuts;
  const std::size_t m = distinct_values(column, n, scratch);
  if (m <= 1) return cuts;
  const std::uint64_t* values = scratch.keys.data();
  // Cut points are quantiles of the distinct values, not of the rows.
  const long long e = std::min<long long>(static_cast<long long>(m), max_bins);
  if (e <= 1) return cuts;
  cuts.reserve(static_cast<std::size_t>(e - 1));
  for (long long l = 1; l < e; ++l) {
    const double q = (static_cast<double>(l) * static_cast<double>(m)) / static_cast<double>(e);
    std::size_t k = static_cast<std::size_t>(q);
    if (k == 0) k = 1;
    if (k >= m) k = m - 1;
    cuts.push_back(midpoint(from_order_key(values[k - 1]), from_order_key(values[k])));
  }
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Columns are independent: each one is cut and binned on its own, so running
// them on several threads gives the same bits as running them in order.
constexpr std::size_t min_parallel_entries = 1 << 16;

template <class F>
void for_columns(MatrixView<double> x, int n_threads, F&& body) {
  if (x.nrow * x.ncol < min_parallel_entries) n_threads = 1;
  parallel_ranges(0, x.ncol, n_threads, body);
}

// Bins row blocks on several threads: each block writes only its own rows.
template <class T>
void fill_bins(MatrixView<double> x, const std::vector<std::vector<double>>& cuts,
               std::vector<T>& out, int n_threads) {
  constexpr std::size_t block = 1024;
  out.assign(x.nrow * x.ncol, 0);
  if (x.nrow * x.ncol < min_parallel_entries) n_threads = 1;
  const std::size_t n_blocks = (x.nrow + block - 1) / block;
  parallel_ranges(0, n_blocks, n_threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const std::size_t first = b * block;
      const std::size_t last = std::min(x.nrow, first + block);
      for (std::size_t j = 0; j < x.ncol; ++j) {
        const double* col = x.column(j);
        const double* c = cuts[j].data();
        const std::size_t nc = cuts[j].size();
        T* dst = out.data() + j;
        for (std::size_t i = first; i < last; ++i) {
          dst[i * x.ncol] = static_cast<T>(value_to_bin(col[i], c, nc));
        }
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

CutsAndBins build_cuts(MatrixView<double> x, int max_bins, int n_threads) {
  CutsAndBins out;
  std::vector<std::vector<double>>& cuts = out.cuts;
  std::vector<int>& max_bin_by_feature = out.max_bin_by_feature;
  cuts.assign(x.ncol, std::vector<double>());
  max_bin_by_feature.assign(x.ncol, 1);
  for_columns(x, n_threads, [&](std::size_t begin, std::size_t end) {
    CutScratch scratch;
    for (std::size_t j = begin; j < end; ++j) {
      cuts[j] = feature_cuts(x.column(j), x.nrow, max_bins, scratch);
      max_bin_by_feature[j] = static_cast<int>(cuts[j].size()) + 1;
    }
  });
  out.bins = bin_with_width(x, cuts, width_for_cuts(cuts, x.ncol), n_threads);
  return out;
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
