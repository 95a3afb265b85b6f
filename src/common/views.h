// Non-owning views over memory that someone else owns (R vectors, std::vectors).
#pragma once

#include <cstddef>
#include <vector>

template <class T>
struct Span {
  T* data = nullptr;
  std::size_t size = 0;

  Span() = default;
  Span(T* d, std::size_t n) : data(d), size(n) {}
  template <class U>
  Span(std::vector<U>& v) : data(v.data()), size(v.size()) {}
  template <class U>
  Span(const std::vector<U>& v) : data(v.data()), size(v.size()) {}

  T& operator[](std::size_t i) const { return data[i]; }
  T* begin() const { return data; }
  T* end() const { return data + size; }
  bool empty() const { return size == 0; }
  // The first n elements (n must not exceed size).
  Span first(std::size_t n) const { return Span(data, n); }
  // Elements lo ... hi - 1 (lo <= hi <= size); an empty span stays empty, so
  // that a span that may be left empty on purpose (no case weights) keeps
  // its meaning in every part.
  Span part(std::size_t lo, std::size_t hi) const {
    return empty() ? Span() : Span(data + lo, hi - lo);
  }
};

// Where an objective writes one value per row: row i's at data[i * stride].
// A fit's gradients and hessians sit row by row (row i's K gradients, then
// its K hessians), so that the tree grower reads all of a row's from one
// place; the entry that hands them to R writes them one after the other.
struct OutSpan {
  double* data = nullptr;
  std::size_t size = 0;
  std::size_t stride = 1;

  OutSpan() = default;
  OutSpan(double* d, std::size_t n, std::size_t step = 1) : data(d), size(n), stride(step) {}
  // A span of consecutive values converts implicitly.
  OutSpan(Span<double> s) : data(s.data), size(s.size) {}

  double& operator[](std::size_t i) const { return data[i * stride]; }
  // Rows lo ... hi - 1 (lo <= hi <= size).
  OutSpan part(std::size_t lo, std::size_t hi) const {
    return OutSpan(data + lo * stride, hi - lo, stride);
  }
};

// Column-major matrix view: element (i, j) at i + j * nrow.
template <class T>
struct MatrixView {
  const T* data = nullptr;
  std::size_t nrow = 0;
  std::size_t ncol = 0;

  const T* column(std::size_t j) const { return data + j * nrow; }
  const T& operator()(std::size_t i, std::size_t j) const { return data[i + j * nrow]; }
};

// Row-major matrix view: element (i, j) at i * ncol + j, so the values of one
// row sit together. Binned matrices use it: split search, partition and tree
// walks read all the bins a row needs from one or two cache lines.
template <class T>
struct RowMatrixView {
  const T* data = nullptr;
  std::size_t nrow = 0;
  std::size_t ncol = 0;

  const T* row(std::size_t i) const { return data + i * ncol; }
  const T& operator()(std::size_t i, std::size_t j) const { return data[i * ncol + j]; }
};
