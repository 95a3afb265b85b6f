// Uniform draws and feature sampling from the fit's MT19937 engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

// A uniform number in [0, 1) from two consecutive 32-bit outputs a, b:
// (a + b * 2^32) / 2^64 in double arithmetic, 1.0 replaced by the largest
// double below 1. Part of every fit's reproducibility: do not swap for a
// standard-library distribution, whose draws differ.
inline double uniform01(std::mt19937& rng) {
  const double a = static_cast<double>(rng());
  const double b = static_cast<double>(rng());
  double u = (a + b * 4294967296.0) / 18446744073709551616.0;
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  return u;
}

// The engine seeded with the 32-bit two's-complement pattern of `seed`.
inline std::mt19937 make_engine(int seed) {
  return std::mt19937(static_cast<std::uint32_t>(seed));
}

// Features offered to one node: each j with probability colsample (no draw when
// colsample >= 1); all features when none was taken.
inline void draw_features(int p, double colsample, std::mt19937& rng, std::vector<int>& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(p > 0 ? p : 0));
  for (int j = 0; j < p; ++j) {
    if (colsample >= 1.0) {
      out.push_back(j);
    } else if (colsample > uniform01(rng)) {
      out.push_back(j);
    }
  }
  if (out.empty() && p > 0) {
    for (int j = 0; j < p; ++j) out.push_back(j);
  }
}

// The iteration's row sample, ascending: every row when subsample >= 1 (no
// draw), otherwise row i when a fresh uniform u < subsample; all rows when
// none was taken. With subsample < 1 this always consumes n draws.
inline void draw_rows(std::size_t n, double subsample, std::mt19937& rng,
                      std::vector<std::uint32_t>& out) {
  out.clear();
  out.reserve(n);
  if (subsample >= 1.0) {  // every row, and no draws
    out.resize(n);
    std::iota(out.begin(), out.end(), std::uint32_t{0});
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (uniform01(rng) < subsample) out.push_back(static_cast<std::uint32_t>(i));
  }
  if (n > 0 && out.empty()) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint32_t>(i));
  }
}

// The iteration's row sample drawn by subject: rank[i] is the subject of row
// i, numbered 0 ... n_subjects - 1 in the order of their first rows. With
// subsample < 1 one fresh uniform per subject, in that order, keeps all of its
// rows when u < subsample and none otherwise; all rows when none was taken.
// With every row its own subject (rank[i] = i) the draws and the sample are
// those of draw_rows().
inline void draw_subject_rows(const int* rank, std::size_t n, std::size_t n_subjects,
                              double subsample, std::mt19937& rng, std::vector<char>& keep,
                              std::vector<std::uint32_t>& out) {
  if (subsample >= 1.0) {
    draw_rows(n, subsample, rng, out);
    return;
  }
  keep.assign(n_subjects, 0);
  for (std::size_t s = 0; s < n_subjects; ++s) keep[s] = uniform01(rng) < subsample;
  out.clear();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[static_cast<std::size_t>(rank[i])]) out.push_back(static_cast<std::uint32_t>(i));
  }
  if (n > 0 && out.empty()) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint32_t>(i));
  }
}
