// Stand-alone model of one tree level by level: histogram building and row
// partition under four layouts of the training data, to see what a level
// costs on a given processor and how much memory each layout carries.
//
//   g++ -O2 -std=c++17 -o /tmp/level_layout bench/level_layout.cpp
//   /tmp/level_layout [n_rows = 1000000] [depth = 6] [repeats = 3]
//
// The data are n x 20 bins in 0 ... 255 (bin 0, "missing", on 5% of the
// entries) with random gradients and hessians. Every layout grows the same
// tree (node k of depth d splits feature (3d + k) % 20 at bin 128, missing
// left), sums every bin in the order of the node's rows, and prints a
// checksum of all histograms: equal checksums mean equal sums, bit for bit.
//
// Layouts:
//   carried   the rows of a level carry their bins (padded to 24 bytes) and
//             their gradient and hessian (16 bytes) through the partition, two
//             level buffers of 44 bytes per row; histograms in passes of 4
//             features (the current grower).
//   carried1  as carried, all features in one pass over a node's rows.
//   index     a level holds only row numbers (two buffers of 4 bytes per row);
//             bins are read from the row-major bin matrix and gradients from
//             one interleaved array by row number; one pass per node.
//   index4    as index, in passes of 4 features.
//   colwise   row numbers as in index; bins column by column from a
//             column-major bin matrix; a node's gradients gathered into an
//             ordered buffer (16 bytes per row) once, then one pass per feature.
//
// Times are per tree, summed over levels; the per-level lines show where it
// goes. Times are CPU seconds of the one thread.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int p = 20;
constexpr int nb = 256;  // bins 0 ... 255
typedef double Pair __attribute__((vector_size(16)));

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

inline void add_pair(double* dst, const double* src) {
  Pair d, x;
  std::memcpy(&d, dst, sizeof d);
  std::memcpy(&x, src, sizeof x);
  d += x;
  std::memcpy(dst, &d, sizeof d);
}

inline bool goes_left(unsigned bin, int threshold) {
  return bin == 0 || static_cast<int>(bin) <= threshold;
}

struct Data {
  std::size_t n;
  std::vector<std::uint8_t> row_major;  // n x p
  std::vector<std::uint8_t> col_major;  // p x n
  std::vector<double> gh;               // g, h interleaved per row
};

Data make_data(std::size_t n) {
  Data d;
  d.n = n;
  d.row_major.resize(n * p);
  d.col_major.resize(n * p);
  d.gh.resize(2 * n);
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int> bin(1, nb - 1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (int f = 0; f < p; ++f) {
      const std::uint8_t b = u(rng) < 0.05 ? 0 : static_cast<std::uint8_t>(bin(rng));
      d.row_major[i * p + f] = b;
      d.col_major[f * n + i] = b;
    }
    d.gh[2 * i] = u(rng) - 0.5;
    d.gh[2 * i + 1] = 1.0;
  }
  return d;
}

struct Node {
  std::size_t begin, end;
};

struct Timing {
  std::vector<double> hist, part;
  double checksum = 0.0;
};

void checksum_hist(const std::vector<double>& h, double& sum) {
  for (std::size_t j = 0; j < h.size(); ++j) sum += h[j] * static_cast<double>(j % 7 + 1);
}

int split_feature(int depth, std::size_t k) { return static_cast<int>((3 * depth + k) % p); }

// ---- carried: bins and gradients travel with the rows ----
Timing run_carried(const Data& d, int depth_max, int group) {
  constexpr std::size_t stride = 24;
  const std::size_t n = d.n;
  Timing t;
  std::vector<std::uint32_t> rows[2];
  std::vector<double> gh[2];
  std::vector<std::uint8_t> bins[2];
  for (int b = 0; b < 2; ++b) {
    rows[b].resize(n);
    gh[b].resize(2 * n);
    bins[b].resize(n * stride);
  }
  double t0 = cpu_seconds();
  for (std::size_t i = 0; i < n; ++i) {
    rows[0][i] = static_cast<std::uint32_t>(i);
    std::memcpy(&bins[0][i * stride], &d.row_major[i * p], p);
    gh[0][2 * i] = d.gh[2 * i];
    gh[0][2 * i + 1] = d.gh[2 * i + 1];
  }
  double gather = cpu_seconds() - t0;
  std::vector<Node> level{{0, n}}, next;
  std::vector<double> hist(static_cast<std::size_t>(p) * nb * 2);
  int cur = 0;
  for (int depth = 0; depth < depth_max; ++depth) {
    t0 = cpu_seconds();
    for (const Node& node : level) {
      std::fill(hist.begin(), hist.end(), 0.0);
      for (int f0 = 0; f0 < p; f0 += group) {
        const int f1 = std::min(p, f0 + group);
        const std::uint8_t* b = bins[cur].data();
        const double* g = gh[cur].data();
        for (std::size_t i = node.begin; i < node.end; ++i) {
          const std::uint8_t* row = b + i * stride;
          for (int f = f0; f < f1; ++f) add_pair(&hist[(f * nb + row[f]) * 2], g + 2 * i);
        }
      }
      checksum_hist(hist, t.checksum);
    }
    t.hist.push_back(cpu_seconds() - t0 + (depth == 0 ? gather : 0.0));
    t0 = cpu_seconds();
    next.clear();
    for (std::size_t k = 0; k < level.size(); ++k) {
      const Node& node = level[k];
      const int f = split_feature(depth, k);
      const std::uint8_t* sb = bins[cur].data() + f;
      std::size_t n_left = 0;
      for (std::size_t i = node.begin; i < node.end; ++i) n_left += goes_left(sb[i * stride], 128);
      std::size_t lo = node.begin, hi = node.begin + n_left;
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const bool left = goes_left(sb[i * stride], 128);
        const std::size_t at = left ? lo : hi;
        lo += left;
        hi += !left;
        rows[1 - cur][at] = rows[cur][i];
        gh[1 - cur][2 * at] = gh[cur][2 * i];
        gh[1 - cur][2 * at + 1] = gh[cur][2 * i + 1];
        const std::uint8_t* from = &bins[cur][i * stride];
        std::uint8_t* to = &bins[1 - cur][at * stride];
        for (int w = 0; w < 3; ++w) {
          std::uint64_t word;
          std::memcpy(&word, from + 8 * w, 8);
          std::memcpy(to + 8 * w, &word, 8);
        }
      }
      next.push_back({node.begin, node.begin + n_left});
      next.push_back({node.begin + n_left, node.end});
    }
    level.swap(next);
    cur = 1 - cur;
    t.part.push_back(cpu_seconds() - t0);
  }
  return t;
}

// ---- index: row numbers only; bins and gradients read by row number ----
Timing run_index(const Data& d, int depth_max, int group) {
  const std::size_t n = d.n;
  Timing t;
  std::vector<std::uint32_t> rows[2] = {std::vector<std::uint32_t>(n),
                                        std::vector<std::uint32_t>(n)};
  for (std::size_t i = 0; i < n; ++i) rows[0][i] = static_cast<std::uint32_t>(i);
  std::vector<Node> level{{0, n}}, next;
  std::vector<double> hist(static_cast<std::size_t>(p) * nb * 2);
  const std::uint8_t* bins = d.row_major.data();
  const double* gh = d.gh.data();
  int cur = 0;
  for (int depth = 0; depth < depth_max; ++depth) {
    double t0 = cpu_seconds();
    for (const Node& node : level) {
      std::fill(hist.begin(), hist.end(), 0.0);
      const std::uint32_t* r = rows[cur].data();
      for (int f0 = 0; f0 < p; f0 += group) {
        const int f1 = std::min(p, f0 + group);
        for (std::size_t i = node.begin; i < node.end; ++i) {
          const std::uint8_t* row = bins + static_cast<std::size_t>(r[i]) * p;
          const double* g = gh + 2 * static_cast<std::size_t>(r[i]);
          for (int f = f0; f < f1; ++f) add_pair(&hist[(f * nb + row[f]) * 2], g);
        }
      }
      checksum_hist(hist, t.checksum);
    }
    t.hist.push_back(cpu_seconds() - t0);
    t0 = cpu_seconds();
    next.clear();
    for (std::size_t k = 0; k < level.size(); ++k) {
      const Node& node = level[k];
      const std::uint8_t* sb = bins + split_feature(depth, k);
      const std::uint32_t* from = rows[cur].data();
      std::uint32_t* to = rows[1 - cur].data();
      std::size_t n_left = 0;
      for (std::size_t i = node.begin; i < node.end; ++i) {
        n_left += goes_left(sb[static_cast<std::size_t>(from[i]) * p], 128);
      }
      std::size_t lo = node.begin, hi = node.begin + n_left;
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const bool left = goes_left(sb[static_cast<std::size_t>(from[i]) * p], 128);
        to[left ? lo : hi] = from[i];
        lo += left;
        hi += !left;
      }
      next.push_back({node.begin, node.begin + n_left});
      next.push_back({node.begin + n_left, node.end});
    }
    level.swap(next);
    cur = 1 - cur;
    t.part.push_back(cpu_seconds() - t0);
  }
  return t;
}

// ---- colwise: row numbers; column-major bins; ordered gradients per node ----
Timing run_colwise(const Data& d, int depth_max) {
  const std::size_t n = d.n;
  Timing t;
  std::vector<std::uint32_t> rows[2] = {std::vector<std::uint32_t>(n),
                                        std::vector<std::uint32_t>(n)};
  for (std::size_t i = 0; i < n; ++i) rows[0][i] = static_cast<std::uint32_t>(i);
  std::vector<double> ordered(2 * n);
  std::vector<Node> level{{0, n}}, next;
  std::vector<double> hist(static_cast<std::size_t>(p) * nb * 2);
  int cur = 0;
  for (int depth = 0; depth < depth_max; ++depth) {
    double t0 = cpu_seconds();
    for (const Node& node : level) {
      std::fill(hist.begin(), hist.end(), 0.0);
      const std::uint32_t* r = rows[cur].data();
      const std::size_t m = node.end - node.begin;
      for (std::size_t i = 0; i < m; ++i) {
        const std::size_t row = r[node.begin + i];
        ordered[2 * i] = d.gh[2 * row];
        ordered[2 * i + 1] = d.gh[2 * row + 1];
      }
      for (int f = 0; f < p; ++f) {
        const std::uint8_t* col = d.col_major.data() + static_cast<std::size_t>(f) * n;
        double* h = &hist[static_cast<std::size_t>(f) * nb * 2];
        if (depth == 0) {  // all rows in order: the column is read straight
          for (std::size_t i = 0; i < m; ++i) add_pair(h + 2 * col[i], &ordered[2 * i]);
        } else {
          for (std::size_t i = 0; i < m; ++i) add_pair(h + 2 * col[r[node.begin + i]], &ordered[2 * i]);
        }
      }
      checksum_hist(hist, t.checksum);
    }
    t.hist.push_back(cpu_seconds() - t0);
    t0 = cpu_seconds();
    next.clear();
    for (std::size_t k = 0; k < level.size(); ++k) {
      const Node& node = level[k];
      const std::uint8_t* col = d.col_major.data() + static_cast<std::size_t>(split_feature(depth, k)) * n;
      const std::uint32_t* from = rows[cur].data();
      std::uint32_t* to = rows[1 - cur].data();
      std::size_t n_left = 0;
      for (std::size_t i = node.begin; i < node.end; ++i) n_left += goes_left(col[from[i]], 128);
      std::size_t lo = node.begin, hi = node.begin + n_left;
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const bool left = goes_left(col[from[i]], 128);
        to[left ? lo : hi] = from[i];
        lo += left;
        hi += !left;
      }
      next.push_back({node.begin, node.begin + n_left});
      next.push_back({node.begin + n_left, node.end});
    }
    level.swap(next);
    cur = 1 - cur;
    t.part.push_back(cpu_seconds() - t0);
  }
  return t;
}

void report(const char* name, const std::vector<Timing>& runs, double mb) {
  // The fastest repeat of each level: the least disturbed by other processes.
  const std::size_t levels = runs[0].hist.size();
  double total_h = 0.0, total_p = 0.0;
  std::string per_level;
  for (std::size_t l = 0; l < levels; ++l) {
    double h = 1e300, q = 1e300;
    for (const Timing& r : runs) {
      h = std::min(h, r.hist[l]);
      q = std::min(q, r.part[l]);
    }
    total_h += h;
    total_p += q;
    char buf[64];
    std::snprintf(buf, sizeof buf, " %5.1f+%4.1f", 1e3 * h, 1e3 * q);
    per_level += buf;
  }
  std::printf("%-9s %6.1f MB  tree %6.1f ms (hist %6.1f, partition %5.1f)  checksum %.17g\n", name,
              mb, 1e3 * (total_h + total_p), 1e3 * total_h, 1e3 * total_p, runs[0].checksum);
  std::printf("          per level, ms hist+partition:%s\n", per_level.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::atof(argv[1])) : 1000000;
  const int depth = argc > 2 ? std::atoi(argv[2]) : 6;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const Data d = make_data(n);
  std::printf("n = %zu, p = %d, depth %d, best of %d; memory = what the layout adds to the "
              "%.0f MB of bins and the gradients\n",
              n, p, depth, repeats, n * p / 1e6);
  const double mb = 1e-6 * static_cast<double>(n);
  std::vector<Timing> a, a1, b, b4, c;
  for (int r = 0; r < repeats; ++r) {  // interleaved, so load from others hits all alike
    a.push_back(run_carried(d, depth, 4));
    a1.push_back(run_carried(d, depth, p));
    b.push_back(run_index(d, depth, p));
    b4.push_back(run_index(d, depth, 4));
    c.push_back(run_colwise(d, depth));
  }
  report("carried", a, 88 * mb);
  report("carried1", a1, 88 * mb);
  report("index", b, 8 * mb);
  report("index4", b4, 8 * mb);
  report("colwise", c, 24 * mb + 20 * mb);  // + a column-major copy of the bins
  return 0;
}
