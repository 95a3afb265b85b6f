// Tree nodes, trees, and the walk of one binned row down a tree.
#pragma once

#include <cstddef>
#include <vector>

#include "common/views.h"

struct TreeNode {
  int feature = -1;       // split column; negative on a leaf
  int threshold = -1;     // non-missing bins <= threshold go left
  bool missing_left = true;
  int left = -1;
  int right = -1;
  double value = 0.0;     // -G / (H + lambda) when the node was created
};

struct TreeModel {
  std::vector<TreeNode> nodes;
};

// Index of the leaf that row `row` of `bins` reaches.
template <class Bin>
inline int leaf_index(const TreeModel& tree, MatrixView<Bin> bins, std::size_t row) {
  const TreeNode* nodes = tree.nodes.data();
  int k = 0;
  while (nodes[k].feature >= 0) {
    const TreeNode& node = nodes[k];
    const unsigned b = bins.data[row + static_cast<std::size_t>(node.feature) * bins.nrow];
    if (b == 0) {
      k = node.missing_left ? node.left : node.right;
    } else {
      k = (static_cast<unsigned>(node.threshold) >= b) ? node.left : node.right;
    }
  }
  return k;
}

// Value of the leaf that the row reaches; the learning rate is applied by callers.
template <class Bin>
inline double predict_row(const TreeModel& tree, MatrixView<Bin> bins, std::size_t row) {
  return tree.nodes[static_cast<std::size_t>(leaf_index(tree, bins, row))].value;
}
