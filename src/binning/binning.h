// Cut points, the bin rule and binned matrices.
//
// Bin 0 holds missing values (NA, NaN, +Inf, -Inf); a finite value gets
// 1 + the number of cut points <= it. Binned matrices are kept row by row in
// the narrowest unsigned type that holds the largest bin of the fit, since
// split search streams them over and over, a row's bins at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/views.h"

int value_to_bin(double value, const double* cuts, std::size_t n_cuts);

enum class BinWidth { u8, u16, u32 };

// Smallest width whose type holds every bin 0 ... max_bin.
BinWidth bin_width_for(long long max_bin);

struct BinnedMatrix {
  std::size_t nrow = 0;
  std::size_t ncol = 0;
  BinWidth width = BinWidth::u8;
  std::vector<std::uint8_t> data8;
  std::vector<std::uint16_t> data16;
  std::vector<std::uint32_t> data32;

  template <class T>
  RowMatrixView<T> view() const;
};

template <>
inline RowMatrixView<std::uint8_t> BinnedMatrix::view<std::uint8_t>() const {
  return {data8.data(), nrow, ncol};
}
template <>
inline RowMatrixView<std::uint16_t> BinnedMatrix::view<std::uint16_t>() const {
  return {data16.data(), nrow, ncol};
}
template <>
inline RowMatrixView<std::uint32_t> BinnedMatrix::view<std::uint32_t>() const {
  return {data32.data(), nrow, ncol};
}

// Calls f(RowMatrixView<T>) with the matrix's own bin type; returns what f returns.
template <class F>
decltype(auto) visit_bins(const BinnedMatrix& m, F&& f) {
  switch (m.width) {
    case BinWidth::u8:
      return f(m.view<std::uint8_t>());
    case BinWidth::u16:
      return f(m.view<std::uint16_t>());
    default:
      return f(m.view<std::uint32_t>());
  }
}

// The cut table of a training matrix and the matrix binned with it.
struct CutsAndBins {
  std::vector<std::vector<double>> cuts;  // per column, ascending
  std::vector<int> max_bin_by_feature;    // per column, its number of cut points + 1
  BinnedMatrix bins;
};

// Cut points of every column of x (n x p, column-major) and the binned matrix.
// Columns are cut and binned on up to n_threads threads (1: the calling thread
// only; below 1: the parallel facility's default); each column is independent,
// so the result never depends on the thread count.
CutsAndBins build_cuts(MatrixView<double> x, int max_bins, int n_threads = 1);

// Bins x with an existing cut table; column j uses cuts[j]. Throws
// std::invalid_argument when x has more columns than the table has vectors.
// The width is the one that holds the largest bin the table can produce, so a
// validation matrix binned with the training cuts has the training matrix's width.
BinnedMatrix bin_matrix(MatrixView<double> x, const std::vector<std::vector<double>>& cuts,
                        int n_threads = 1);
