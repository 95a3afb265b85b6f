// A guard against storage that cannot be had: a fit estimates what it will
// keep and fails with a clear error before the operating system would have to
// kill the R process. And working memory that goes back to the system as soon
// as it is freed.
#pragma once

#include <cstddef>

// Throws std::runtime_error ("the fit needs about N GB of memory, more than
// this machine has (M GB).") when `bytes` exceed the machine's physical memory.
// Does nothing where that size is unknown.
void check_memory(double bytes);

// Bytes of the model list a fit returns for one output, without its trees: R's
// list and vector headers, and the cut table of p features of at most
// min(n, max_bins - 1) cut points each.
double model_list_bytes(double n_features, double n_rows, int max_bins);

// The block behind ReleasedBuffer: at least `bytes` bytes (sets `acquired` to
// what release_block must be given); throws std::bad_alloc when none can be had.
void* acquire_block(std::size_t bytes, std::size_t& acquired);
void release_block(void* block, std::size_t acquired);

// Working memory of a step that ends before the fit goes on (the sort of the
// binning, say): large blocks are mapped from the operating system and
// unmapped when freed, so their pages go back at once instead of staying in
// the pool of the thread that used them, where they would count towards the
// fit's peak memory until the process ends. Holds uninitialised elements of a
// trivially copyable T; small blocks come from malloc.
template <class T>
class ReleasedBuffer {
 public:
  ReleasedBuffer() = default;
  ReleasedBuffer(const ReleasedBuffer&) = delete;
  ReleasedBuffer& operator=(const ReleasedBuffer&) = delete;
  ~ReleasedBuffer() { release_block(data_, bytes_); }

  // At least n elements; the contents are not kept when the block grows.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    release_block(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
    capacity_ = 0;
    data_ = static_cast<T*>(acquire_block(n * sizeof(T), bytes_));
    capacity_ = n;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  T* data_ = nullptr;
  std::size_t bytes_ = 0;  // as acquired, for the release
  std::size_t capacity_ = 0;
};

