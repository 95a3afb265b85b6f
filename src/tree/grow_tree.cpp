// Level-wise growth of one tree, for one output or for K outputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/grow.h"
#include "tree/grow_common.h"
#include "tree/level_split_finder.h"
#include "tree/multi_split_finder.h"

namespace {

// Below this many (row, feature) histogram updates a level's search stays on
// the calling thread: handing it to the workers costs more than it saves.
constexpr std::size_t parallel_search_work = std::size_t{1} << 14;
// Likewise for the partition of a level's rows.
constexpr std::size_t parallel_partition_rows = std::size_t{1} << 16;
// The most bytes of histograms that one pass over a node's rows fills, so
// that they stay in the core's cache.
constexpr std::size_t group_histogram_bytes = std::size_t{24} << 10;
// With several threads, a level's search is cut into at least this many
// feature groups, so that both threads stay busy near the root.
constexpr std::size_t parallel_groups = 4;
// The most features whose histograms one pass fills.
constexpr std::size_t group_features = 4;

// Bins between consecutive rows of the level buffers: p, padded to whole
// 8-byte words so that the partition moves a row's bins word by word.
template <class Bin>
std::size_t bin_stride(std::size_t p) {
  const std::size_t words = (p * sizeof(Bin) + 7) / 8;
  return words * 8 / sizeof(Bin);
}

// Cuts each candidate's items into groups for the search: `per_node` groups
// of about equal size, each within the histogram budget.
void make_groups(const WorkItems& items, const std::vector<int>& max_bin_by_feature,
                 std::size_t width, std::size_t per_node, std::vector<std::size_t>& group_first) {
  group_first.clear();
  for (int c = 0; c < items.n_candidates(); ++c) {
    const std::size_t first = items.first[static_cast<std::size_t>(c)];
    const std::size_t last = items.first[static_cast<std::size_t>(c) + 1];
    if (first == last) continue;
    const std::size_t groups = std::min(per_node, last - first);
    const std::size_t target = std::min((last - first + groups - 1) / groups, group_features);
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (std::size_t a = first; a < last; ++a) {
      const std::size_t nb = static_cast<std::size_t>(max_bin_by_feature[items.item_feature[a]]);
      const std::size_t feature_bytes = (nb + 1) * width * sizeof(double);
      if (count == 0 || count == target || bytes + feature_bytes > group_histogram_bytes) {
        group_first.push_back(a);
        count = 0;
        bytes = 0;
      }
      ++count;
      bytes += feature_bytes;
    }
  }
  group_first.push_back(items.size());
}

// The partition of a level, piece by piece: count() counts each piece's left
// rows, move() writes each piece's rows to the next level. Pieces own
// disjoint positions and rows, so they run in any order and on any thread;
// the cursors of a node's pieces follow each other, so the order of the rows
// on each side is the same as from one pass over the node.
template <class Bin>
class LevelPartitioner : public RcppParallel::Worker {
 public:
  LevelPartitioner(std::size_t stride, const std::vector<PartitionTask>& tasks,
                   std::vector<PartitionPiece>& pieces, const LevelRows& from, LevelRows* to,
                   std::size_t width, int* row_leaf)
      : stride_(stride), tasks_(tasks), pieces_(pieces), from_(from), to_(to), width_(width),
        row_leaf_(row_leaf) {}

  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t k = begin; k < end; ++k) {
      PartitionPiece& piece = pieces_[k];
      const PartitionTask& task = tasks_[piece.task];
      if (counting_) {
        piece.n_left = count_left<Bin>(stride_, task.feature, task.threshold, task.missing_left,
                                       from_, piece.range, row_leaf_, task.left_index);
      } else {
        move_rows<Bin>(stride_, task.feature, task.threshold, task.missing_left, from_,
                       piece.range, width_, *to_, piece.left_at, piece.right_at);
      }
    }
  }

  void set_counting(bool counting) { counting_ = counting; }

 private:
  std::size_t stride_;
  const std::vector<PartitionTask>& tasks_;
  std::vector<PartitionPiece>& pieces_;
  const LevelRows& from_;
  LevelRows* to_;
  std::size_t width_;
  int* row_leaf_;
  bool counting_ = true;
};

// Rows per piece of a node's partition when it runs on several threads.
constexpr std::size_t partition_piece_rows = std::size_t{1} << 15;

// Partitions the rows of every task of a level: into *to (not null) for the
// next level, or only counted at the last level. Fills each task's n_left.
template <class Bin>
void partition_level(std::size_t stride, std::vector<PartitionTask>& tasks,
                     std::vector<PartitionPiece>& pieces, const LevelRows& from, LevelRows* to,
                     std::size_t width, int* row_leaf, int n_threads, std::size_t split_rows) {
  const bool parallel = split_rows >= parallel_partition_rows;
  pieces.clear();
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const RowRange r = tasks[t].range;
    const std::size_t step = parallel ? partition_piece_rows : std::max<std::size_t>(r.size(), 1);
    std::size_t b = r.begin;
    do {  // an empty range still gets its one piece
      PartitionPiece piece;
      piece.task = t;
      piece.range = RowRange{b, std::min(r.end, b + step)};
      pieces.push_back(piece);
      b += step;
    } while (b < r.end);
  }
  LevelPartitioner<Bin> worker(stride, tasks, pieces, from, to, width, row_leaf);
  const int threads = parallel && pieces.size() > 1 ? n_threads : 1;
  parallel_for(0, pieces.size(), worker, threads);
  // Each task's left rows come first, in piece order, then its right rows.
  for (std::size_t k = 0; k < pieces.size();) {
    PartitionTask& task = tasks[pieces[k].task];
    std::size_t last = k;
    task.n_left = 0;
    for (; last < pieces.size() && pieces[last].task == pieces[k].task; ++last) {
      task.n_left += pieces[last].n_left;
    }
    std::size_t lo = task.range.begin;
    std::size_t hi = task.range.begin + task.n_left;
    for (; k < last; ++k) {
      pieces[k].left_at = lo;
      pieces[k].right_at = hi;
      lo += pieces[k].n_left;
      hi += pieces[k].range.size() - pieces[k].n_left;
    }
  }
  if (to == nullptr) return;
  worker.set_counting(false);
  parallel_for(0, pieces.size(), worker, threads);
}

template <class Finder, class Bin>
void grow(RowMatrixView<Bin> bins, MatrixView<double> grad, MatrixView<double> hess,
          const std::vector<std::uint32_t>& rows, const GrowParams& params, std::mt19937& rng,
          std::vector<double>& importance, const std::vector<int>& max_bin_by_feature,
          std::vector<int>* row_leaf, GrowWorkspace& ws, std::vector<TreeModel>& trees) {
  const std::size_t K = grad.ncol;
  const std::size_t width = 2 * K;  // per row: K gradients, then K hessians
  const std::size_t n = rows.size();
  const int p = static_cast<int>(bins.ncol);
  const double lambda = params.lambda;
  int* leaf_of_row = row_leaf != nullptr ? row_leaf->data() : nullptr;

  std::vector<TreeNode>& nodes = ws.nodes;
  std::vector<double>& values = ws.values;
  nodes.clear();
  values.clear();
  // At most 2 x (sampled rows) + 1 nodes, and no more than a full tree of
  // max_depth levels holds (a tree grown on a million rows to depth 6 has at
  // most 127 nodes, not two million).
  std::size_t slots = 2 * n + 1;
  if (params.max_depth <= 0) {
    slots = 1;
  } else if (params.max_depth < 62) {
    slots = std::min(slots, (std::size_t{2} << params.max_depth) - 1);
  }
  nodes.reserve(slots);
  values.reserve(slots * K);
  auto append_node = [&](const double* g, const double* h) {
    nodes.push_back(TreeNode());
    for (std::size_t k = 0; k < K; ++k) values.push_back(-g[k] / (h[k] + lambda));
  };

  // Gather the sample's gradients, hessians and bins in row order; the root
  // sums run over the same order, one running sum per output.
  const std::size_t n_features = bins.ncol;
  const std::size_t stride = bin_stride<Bin>(n_features);
  int cur = 0;
  ws.level[0].resize<Bin>(n, width, stride);
  {
    Bin* dst = ws.level[0].bins<Bin>();
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(bins.row(rows[i]), n_features, dst + i * stride);
    }
  }
  ws.sums.assign(width, 0.0);
  {
    std::uint32_t* dst = ws.level[0].rows.data();
    double* gh = ws.level[0].payload.data();
    double* sums = ws.sums.data();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t r = rows[i];
      dst[i] = r;
      double* row_gh = gh + i * width;
      for (std::size_t k = 0; k < K; ++k) {
        row_gh[k] = grad.data[r + k * grad.nrow];
        row_gh[K + k] = hess.data[r + k * hess.nrow];
      }
      for (std::size_t j = 0; j < width; ++j) sums[j] += row_gh[j];
    }
  }
  append_node(ws.sums.data(), ws.sums.data() + K);
  set_row_leaf(ws.level[0], RowRange{0, n}, 0, leaf_of_row);

  ws.frontier.assign(1, FrontierNode{0, RowRange{0, n}, 0});
  for (int depth = 0; depth < params.max_depth; ++depth) {
    if (ws.frontier.empty()) break;
    const LevelRows& from = ws.level[cur];

    // Candidates in frontier order; each draws its features from the fit's engine.
    ws.items.clear();
    ws.candidates.clear();
    ws.views.clear();
    std::size_t work = 0;
    for (std::size_t c = 0; c < ws.frontier.size(); ++c) {
      const FrontierNode& node = ws.frontier[c];
      const double* node_sums = ws.sums.data() + node.sums;
      double hess_sum = 0.0;
      for (std::size_t k = 0; k < K; ++k) hess_sum += node_sums[K + k];
      if (!is_candidate(node.range.size(), params.min_node_size, params.min_hess, hess_sum)) {
        set_row_leaf(from, node.range, node.index, leaf_of_row);  // a leaf for good
        continue;
      }
      const std::size_t before = ws.items.size();
      ws.items.add_candidate(p, params.colsample, rng);
      work += node.range.size() * (ws.items.size() - before);
      ws.candidates.push_back(c);
      ws.views.push_back(NodeView{from.rows.data() + node.range.begin,
                                  from.payload.data() + node.range.begin * width,
                                  from.bins<Bin>() + node.range.begin * stride,
                                  node.range.size(), node_sums});
    }
    if (ws.candidates.empty()) break;

    // Every item writes only its own slots, so the search gives the same
    // results on any number of threads.
    const std::size_t n_items = ws.items.size();
    const bool parallel_search = params.n_threads != 1 && work >= parallel_search_work;
    const std::size_t n_candidates = ws.candidates.size();
    make_groups(ws.items, max_bin_by_feature, width,
                parallel_search ? (parallel_groups + n_candidates - 1) / n_candidates : 1,
                ws.group_first);
    const std::size_t n_groups = ws.group_first.size() - 1;
    ws.results.assign(n_items, SplitResult());
    if (ws.child_sums.size() < n_items * 4 * K) ws.child_sums.resize(n_items * 4 * K);
    LevelSearch<Bin> search;
    search.bin_stride = stride;
    search.max_bin_by_feature = max_bin_by_feature.data();
    search.params = &params;
    search.n_outputs = K;
    search.nodes = ws.views.data();
    search.item_node = ws.items.item_node.data();
    search.item_feature = ws.items.item_feature.data();
    search.group_first = ws.group_first.data();
    search.results = ws.results.data();
    search.child_sums = ws.child_sums.data();
    Finder finder(search);
    parallel_for(0, n_groups, finder, parallel_search ? params.n_threads : 1);

    // Accept each candidate's best split; children are numbered in candidate
    // order, two per accepted split.
    ws.tasks.clear();
    int left_index = static_cast<int>(nodes.size());
    std::size_t split_rows = 0;
    for (std::size_t c = 0; c < ws.candidates.size(); ++c) {
      const std::size_t last = ws.items.first[c + 1];
      const std::size_t a = best_result(ws.results.data(), ws.items.first[c], last);
      if (a == last || !accepts(ws.results[a])) {
        const FrontierNode& node = ws.frontier[ws.candidates[c]];
        set_row_leaf(from, node.range, node.index, leaf_of_row);
        continue;
      }
      const SplitResult& best = ws.results[a];
      PartitionTask task;
      task.feature = best.feature;
      task.threshold = best.threshold;
      task.missing_left = best.missing_left;
      task.range = ws.frontier[ws.candidates[c]].range;
      task.left_index = left_index;
      task.item = a;
      task.frontier_pos = ws.candidates[c];
      left_index += 2;
      split_rows += task.range.size();
      ws.tasks.push_back(task);
    }

    // Children of the deepest level are never searched: their rows are only
    // counted and their leaves recorded, not moved. A row's leaf is recorded
    // once, when its node stays a leaf, so the partitions of the levels above
    // leave row_leaf alone.
    const bool last_level = depth + 1 >= params.max_depth;
    LevelRows* to = last_level ? nullptr : &ws.level[1 - cur];
    if (to != nullptr) to->resize<Bin>(n, width, stride);
    partition_level<Bin>(stride, ws.tasks, ws.pieces, from, to, width,
                         last_level ? leaf_of_row : nullptr, params.n_threads, split_rows);

    ws.next.clear();
    ws.next_sums.clear();
    for (const PartitionTask& task : ws.tasks) {
      const FrontierNode node = ws.frontier[task.frontier_pos];
      if (task.n_left == 0 || task.n_left == node.range.size()) {
        // Every row went one way: the node stays a leaf.
        set_row_leaf(from, node.range, node.index, leaf_of_row);
        continue;
      }
      const int left = static_cast<int>(nodes.size());
      const std::size_t mid = node.range.begin + task.n_left;
      if (last_level && left != task.left_index && leaf_of_row != nullptr) {
        // An earlier node of this level stayed a leaf: the children moved down.
        count_left<Bin>(stride, task.feature, task.threshold, task.missing_left, from, node.range,
                        leaf_of_row, left);
      }
      const double* cs = ws.child_sums.data() + task.item * 4 * K;  // GL, HL, GR, HR
      append_node(cs, cs + K);
      append_node(cs + 2 * K, cs + 3 * K);
      TreeNode& parent = nodes[static_cast<std::size_t>(node.index)];
      parent.feature = task.feature;
      parent.threshold = task.threshold;
      parent.missing_left = task.missing_left;
      parent.left = left;
      parent.right = left + 1;
      importance[static_cast<std::size_t>(task.feature)] += ws.results[task.item].gain;

      ws.next.push_back(FrontierNode{left, RowRange{node.range.begin, mid}, ws.next_sums.size()});
      ws.next_sums.insert(ws.next_sums.end(), cs, cs + 2 * K);
      ws.next.push_back(FrontierNode{left + 1, RowRange{mid, node.range.end}, ws.next_sums.size()});
      ws.next_sums.insert(ws.next_sums.end(), cs + 2 * K, cs + 4 * K);
    }
    ws.frontier.swap(ws.next);
    ws.sums.swap(ws.next_sums);
    cur = 1 - cur;
  }

  // K trees of one structure; each is handed over without spare slots.
  trees.resize(K);
  for (std::size_t k = 0; k < K; ++k) {
    std::vector<TreeNode>& out = trees[k].nodes;
    out.assign(nodes.begin(), nodes.end());
    if (out.capacity() > out.size()) out.shrink_to_fit();
    for (std::size_t j = 0; j < out.size(); ++j) out[j].value = values[j * K + k];
  }
}

}  // namespace

template <class Bin>
void grow_tree(TreeKind kind, RowMatrixView<Bin> bins, MatrixView<double> grad,
               MatrixView<double> hess, const std::vector<std::uint32_t>& rows,
               const GrowParams& params, std::mt19937& rng, std::vector<double>& importance,
               const std::vector<int>& max_bin_by_feature, std::vector<int>* row_leaf,
               GrowWorkspace& workspace, std::vector<TreeModel>& trees) {
  switch (kind) {
    case TreeKind::single_output:
      grow<LevelSplitFinder<Bin>>(bins, grad, hess, rows, params, rng, importance,
                                  max_bin_by_feature, row_leaf, workspace, trees);
      return;
    case TreeKind::multi_output:
      grow<MultiOutputSplitFinder<Bin>>(bins, grad, hess, rows, params, rng, importance,
                                        max_bin_by_feature, row_leaf, workspace, trees);
      return;
  }
}

#define QUORIA_GROW_TREE(Bin)                                                                \
  template void grow_tree<Bin>(TreeKind, RowMatrixView<Bin>, MatrixView<double>,            \
                               MatrixView<double>, const std::vector<std::uint32_t>&,       \
                               const GrowParams&, std::mt19937&, std::vector<double>&,      \
                               const std::vector<int>&, std::vector<int>*, GrowWorkspace&, \
                               std::vector<TreeModel>&);
QUORIA_GROW_TREE(std::uint8_t)
QUORIA_GROW_TREE(std::uint16_t)
QUORIA_GROW_TREE(std::uint32_t)
#undef QUORIA_GROW_TREE
