// Level-wise growth of one tree: single-output trees (one gradient per row)
// and multi-output trees (K gradients per row, one shared structure, K sets
// of leaf values) come from the same grower.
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
  // false ("exact"): every node's histograms are summed from its rows. true
  // ("subtract"): of two siblings only the one with fewer rows (the left one
  // at a tie) is summed from its rows, the other is its parent's histogram
  // minus its sibling's (tree/subtract.h).
  bool subtract = false;
  // The subject of each row, 0 ... n_subjects - 1, or null: every row is its
  // own subject. min_node_size counts a node's subjects, not its rows, so
  // that cutting a subject's follow-up into more (start, stop] rows changes
  // no node's size, as it changes no risk set.
  const int* subject = nullptr;
  int n_subjects = 0;
};

// How a node's split is chosen. single_output: the candidate with the largest
// gain (K must be 1). multi_output: the candidate with the largest Fisher
// combination of the K outputs' chi-square tail probabilities, accepted on the
// summed gain.
enum class TreeKind { single_output, multi_output };

// The growers' row buffers and per-level lists (grow_common.h). A fit keeps
// one for all its trees, so they are allocated once, not once per tree; what
// it held before never changes a result.
struct GrowWorkspace;

// Grows one tree on the sampled rows (ascending, not empty when n > 0) of
// the n rows of bins, with K outputs: gh holds row r's K gradients, then its
// K hessians, from gh[r * 2K] on.
// importance (one double per column of bins) is increased by the gain of
// every accepted split. trees is resized to K trees with identical structure;
// tree k carries the values of output k. When row_leaf is not null it must
// hold n entries; for every sampled row r, (*row_leaf)[r] is set to the index
// of the leaf that r reaches, which lets the caller update sampled rows
// without walking the tree.
template <class Bin>
void grow_tree(TreeKind kind, RowMatrixView<Bin> bins, const double* gh, std::size_t K,
               const std::vector<std::uint32_t>& rows,
               const GrowParams& params, std::mt19937& rng, std::vector<double>& importance,
               const std::vector<int>& max_bin_by_feature, std::vector<int>* row_leaf,
               GrowWorkspace& workspace, std::vector<TreeModel>& trees);
