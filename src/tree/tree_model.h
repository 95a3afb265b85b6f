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

// The routing rule of a split node, the one used by growth, scoring and
// prediction alike: bin 0 (missing) goes where missing_left says; a
// non-missing bin goes left when it is at most the threshold (thresholds are
// never negative on a grown or checked tree).
inline bool goes_left(unsigned bin, int threshold, bool missing_left) {
  // The same rule without a branch on the bin, which a partition would
  // mispredict at every missing value: bin - 1 wraps to the largest unsigned
  // at bin 0, which is below no threshold, and is below the threshold
  // exactly when a non-missing bin is at most it.
  const bool present_left = bin - 1u < static_cast<unsigned>(threshold);
  return present_left | (missing_left & (bin == 0u));
}

// The child of split node `node` that a row with bin `bin` of its feature reaches.
inline int child_for(const TreeNode& node, unsigned bin) {
  return goes_left(bin, node.threshold, node.missing_left) ? node.left : node.right;
}

// Index of the leaf that row `row` of `bins` (a binned matrix view) reaches.
template <class BinView>
inline int leaf_index(const TreeModel& tree, BinView bins, std::size_t row) {
  const TreeNode* nodes = tree.nodes.data();
  int k = 0;
  while (nodes[k].feature >= 0) {
    const TreeNode& node = nodes[k];
    k = child_for(node, bins(row, static_cast<std::size_t>(node.feature)));
  }
  return k;
}
