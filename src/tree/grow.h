// The two tree growers: single-output (one gradient per row) and multi-output
// (K gradients per row, one shared structure, K sets of leaf values).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/views.h"
#include "tree/tree_model.h"

struct GrowParams {
  int max_depth = 6;
  int min_node_size = 1;
  double lambda = 1.0;
  double gamma = 0.0;
  double min_hess = 0.0;
  double colsample = 1.0;
  int n_threads = 1;  // 1: no parallel dispatch; below 1: the parallel facility's default
};

// Grows one tree on the sampled rows (ascending, not empty when n > 0).
// grad and hess hold one value per training row. importance (p doubles) is
// increased by the gain of every accepted split. When row_leaf is not null it
// must hold n entries; for every sampled row r, (*row_leaf)[r] is set to the
// index of the leaf that r reaches, which lets the caller update sampled rows
// without walking the tree. workspace holds the growers' row buffers
// (grow_common.h): a fit keeps one for all its trees, so the per-level row
// lists are allocated once, not once per tree; what it held before never
// changes a result.
struct GrowWorkspace;

template <class Bin>
TreeModel grow_tree(MatrixView<Bin> bins, const double* grad, const double* hess,
                    const std::vector<std::uint32_t>& rows, const GrowParams& params, int p,
                    std::mt19937& rng, std::vector<double>& importance,
                    const std::vector<int>& max_bin_by_feature, std::vector<int>* row_leaf,
                    GrowWorkspace& workspace);

// Multi-output growth. grad and hess are n x K, column-major (output k of row r
// at k * n + r). Returns K trees with identical structure; tree k carries the
// values of output k. row_leaf as for grow_tree.
template <class Bin>
std::vector<TreeModel> grow_multi_tree(MatrixView<Bin> bins, MatrixView<double> grad,
                                       MatrixView<double> hess, int K,
                                       const std::vector<std::uint32_t>& rows,
                                       const GrowParams& params, int p, std::mt19937& rng,
                                       std::vector<double>& importance,
                                       const std::vector<int>& max_bin_by_feature,
                                       std::vector<int>* row_leaf, GrowWorkspace& workspace);
