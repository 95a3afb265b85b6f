// Level-wise growth of one tree, for one output or for K outputs: the level
// loop and the partition of a level's rows (the cutting of a level's search
// into work is in level_plan.cpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tree/grow.h"
#include "tree/grow_common.h"
#include "tree/histogram.h"
#include "tree/level_plan.h"
#include "tree/level_split_finder.h"
#include "tree/multi_split_finder.h"
#include "tree/subtract.h"

namespace {

// Below this many rows split at a level, its partition stays on the calling
// thread: handing it to the workers costs more than it saves.
constexpr std::size_t parallel_partition_rows = std::size_t{1} << 16;

// Where the partitions read a feature's bins: feature f's bin of row r at
// base[f * feature_step + r * row_step] (the bin matrix by row, or its copy
// by feature).
template <class Bin>
struct SplitBins {
  const Bin* base;
  std::size_t row_step;
  std::size_t feature_step;
  const Bin* of(int feature) const {
    return base + static_cast<std::size_t>(feature) * feature_step;
  }
};

// The bin matrix by feature, made once per fit in ws.columns (see
// GrowWorkspace), feature by feature on the fit's threads.
template <class Bin>
SplitBins<Bin> bins_by_feature(RowMatrixView<Bin> bins, GrowWorkspace& ws, int n_threads) {
  const std::size_t n = bins.nrow;
  const std::size_t p = bins.ncol;
  if (ws.columns_of != bins.data || ws.columns.size() != n * p * sizeof(Bin)) {
    ws.columns.resize(n * p * sizeof(Bin));
    Bin* out = reinterpret_cast<Bin*>(ws.columns.data());
    const Bin* in = bins.data;
    parallel_ranges(0, p, n_threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t f = begin; f < end; ++f) {
        Bin* col = out + f * n;
        for (std::size_t r = 0; r < n; ++r) col[r] = in[r * p + f];
      }
    });
    ws.columns_of = bins.data;
  }
  return SplitBins<Bin>{reinterpret_cast<const Bin*>(ws.columns.data()), 1, n};
}

// The partition of a level, piece by piece: count() counts each piece's left
// rows, move() writes each piece's rows to the next level. Pieces own
// disjoint positions and rows, so they run in any order and on any thread;
// the cursors of a node's pieces follow each other, so the order of the rows
// on each side is the same as from one pass over the node.
template <class Bin>
class LevelPartitioner : public RcppParallel::Worker {
 public:
  LevelPartitioner(SplitBins<Bin> bins, const std::vector<PartitionTask>& tasks,
                   std::vector<PartitionPiece>& pieces, const LevelRows& from, LevelRows* to,
                   std::uint8_t* side, int* row_leaf)
      : bins_(bins), tasks_(tasks), pieces_(pieces), from_(from), to_(to),
        side_(side), row_leaf_(row_leaf) {}

  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t k = begin; k < end; ++k) {
      PartitionPiece& piece = pieces_[k];
      const PartitionTask& task = tasks_[piece.task];
      if (counting_) {
        piece.n_left = count_left<Bin>(bins_.of(task.feature), bins_.row_step, task.threshold,
                                       task.missing_left, from_, piece.range, side_, row_leaf_,
                                       task.left_index);
      } else {
        move_rows(from_, piece.range, side_, *to_, piece.left_at, piece.right_at);
      }
    }
  }

  void set_counting(bool counting) { counting_ = counting; }

 private:
  SplitBins<Bin> bins_;
  const std::vector<PartitionTask>& tasks_;
  std::vector<PartitionPiece>& pieces_;
  const LevelRows& from_;
  LevelRows* to_;
  std::uint8_t* side_;
  int* row_leaf_;
  bool counting_ = true;
};

// Rows per piece of a node's partition when it runs on several threads.
constexpr std::size_t partition_piece_rows = std::size_t{1} << 15;

// Partitions the rows of every task of a level: into *to (not null) for the
// next level, or only counted at the last level. Fills each task's n_left.
template <class Bin>
void partition_level(SplitBins<Bin> bins, std::vector<PartitionTask>& tasks,
                     std::vector<PartitionPiece>& pieces, const LevelRows& from, LevelRows* to,
                     std::uint8_t* side, int* row_leaf, int n_threads, std::size_t split_rows) {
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
  LevelPartitioner<Bin> worker(bins, tasks, pieces, from, to, side, row_leaf);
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
void grow(RowMatrixView<Bin> bins, const double* gh, std::size_t K,
          const std::vector<std::uint32_t>& rows, const GrowParams& params, std::mt19937& rng,
          std::vector<double>& importance, const std::vector<int>& max_bin_by_feature,
          std::vector<int>* row_leaf, GrowWorkspace& ws, std::vector<TreeModel>& trees) {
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

  // The root's rows are the sample; its sums run over the sample's order,
  // one running sum per output. Whether every row's hessian is 1 (squared
  // error without case weights) is noted on the way: subtract mode then
  // counts rows by their hessian sums.
  const std::size_t n_features = bins.ncol;
  const std::size_t stride = n_features;  // bins between consecutive rows
  const Bin* bin_data = bins.data;
  int cur = 0;
  ws.level[0].resize(n);
  if (ws.side.size() < n) ws.side.resize(n);
  if (params.subject != nullptr &&
      ws.subject_mark.size() < static_cast<std::size_t>(params.n_subjects)) {
    ws.subject_mark.resize(static_cast<std::size_t>(params.n_subjects), 0u);
  }
  ws.sums.assign(width, 0.0);
  bool unit_hessians = false;  // only a one-output tree counts rows by hessians
  {
    std::uint32_t* dst = ws.level[0].rows.data();
    double* sums = ws.sums.data();
    if (K == 1) {
      // One output: the gradient and hessian sums as one pair, each lane
      // still a running sum in the sample's order.
      histogram_detail::Pair pair = {0.0, 0.0};
      bool unit = true;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = rows[i];
        dst[i] = r;
        histogram_detail::Pair x;
        std::memcpy(&x, gh + static_cast<std::size_t>(r) * 2, sizeof x);
        pair += x;
        unit = unit && x[1] == 1.0;
      }
      sums[0] = pair[0];
      sums[1] = pair[1];
      unit_hessians = unit;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = rows[i];
        dst[i] = r;
        const double* row_gh = gh + static_cast<std::size_t>(r) * width;
        for (std::size_t j = 0; j < width; ++j) sums[j] += row_gh[j];
      }
    }
  }
  append_node(ws.sums.data(), ws.sums.data() + K);
  // Below, every row's leaf is recorded when its node stays a leaf for good
  // (or at the deepest level); without levels the root is that leaf.
  if (params.max_depth <= 0) set_row_leaf(ws.level[0], RowRange{0, n}, 0, leaf_of_row);
  const SplitBins<Bin> split_bins =
      params.max_depth > 0 && n > 0 ? bins_by_feature(bins, ws, params.n_threads)
                                    : SplitBins<Bin>{bin_data, stride, 1};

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
      // A node of too few rows has too few subjects: the subjects are
      // counted only for nodes that pass on their rows.
      std::size_t size = node.range.size();
      if (params.subject != nullptr &&
          is_candidate(size, params.min_node_size, params.min_hess, hess_sum)) {
        size = count_subjects(from.rows.data() + node.range.begin, size, params.subject,
                              ws.subject_mark, ws.subject_stamp);
      }
      if (!is_candidate(size, params.min_node_size, params.min_hess, hess_sum)) {
        set_row_leaf(from, node.range, node.index, leaf_of_row);  // a leaf for good
        continue;
      }
      const std::size_t before = ws.items.size();
      ws.items.add_candidate(p, params.colsample, rng);
      work += node.range.size() * (ws.items.size() - before);
      ws.candidates.push_back(c);
      ws.views.push_back(NodeView{from.rows.data() + node.range.begin,
                                  gh, bin_data,
                                  node.range.size(), node_sums});
    }
    if (ws.candidates.empty()) break;

    // Every item writes only its own slots, so the search gives the same
    // results on any number of threads.
    const std::size_t n_items = ws.items.size();
    bool parallel_search = false;
    if (params.subtract) {
      parallel_search = plan_subtract(ws, from, depth, params, max_bin_by_feature, n_features,
                                      K, bin_data, gh);
    } else {
      parallel_search = params.n_threads != 1 && work >= parallel_search_work;
      std::size_t level_rows = 0;
      for (const NodeView& v : ws.views) level_rows += v.n_rows;
      make_groups(ws.items, ws.views, max_bin_by_feature, width, parallel_search, level_rows,
                  ws.group_first);
    }
    const std::size_t n_all = ws.items.item_node.size();  // with subtract mode's serving items
    ws.results.assign(n_all, SplitResult());
    if (ws.child_sums.size() < n_all * 4 * K) ws.child_sums.resize(n_all * 4 * K);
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
    const int search_threads = parallel_search ? params.n_threads : 1;
    if (params.subtract) {
      SubtractState& st = ws.sub;
      SubtractPlan plan;
      plan.group_items = st.group_items.data();
      plan.group_first = st.group_first.data();
      plan.task_group = st.task_group.data();
      plan.task_block = st.task_block.data();
      plan.task_partial = st.task_partial.data();
      plan.merge_groups = st.merge_groups.data();
      plan.merge_partial = st.merge_partial.data();
      plan.merge_size = st.merge_size.data();
      plan.partial_hist = st.partial_hist.data();
      plan.partial_counts = st.partial_counts.data();
      plan.derived = st.derived.data();
      plan.item_slot = st.item_slot.data();
      plan.item_parent = st.item_parent.data();
      plan.item_sibling = st.item_sibling.data();
      plan.n_scan = n_items;
      plan.hist = st.store[st.cur].hist.data();
      plan.counts = st.store[st.cur].counts.data();
      plan.parent_hist = st.store[1 - st.cur].hist.data();
      plan.parent_counts = st.store[1 - st.cur].counts.data();
      plan.hessian_counts = unit_hessians;
      search.subtract = &plan;
      // Siblings are summed before the nodes derived from them.
      Finder fill(search);
      parallel_for(0, st.task_group.size(), fill, search_threads);
      plan.phase = 1;
      Finder merge(search);
      parallel_for(0, st.merge_groups.size(), merge, search_threads);
      plan.phase = 2;
      Finder derive(search);
      parallel_for(0, st.derived.size(), derive, search_threads);
    } else {
      Finder finder(search);
      parallel_for(0, ws.group_first.size() - 1, finder, search_threads);
    }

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
    if (to != nullptr) to->resize(n);
    partition_level<Bin>(split_bins, ws.tasks, ws.pieces, from, to, ws.side.data(),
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
        count_left<Bin>(split_bins.of(task.feature), split_bins.row_step, task.threshold,
                        task.missing_left, from, node.range, ws.side.data(), leaf_of_row, left);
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

      std::size_t parent_dir = SubtractPlan::npos;
      if (params.subtract) {
        parent_dir = ws.sub.dir_of[static_cast<std::size_t>(ws.sub.cand_of[task.frontier_pos])];
      }
      ws.next.push_back(
          FrontierNode{left, RowRange{node.range.begin, mid}, ws.next_sums.size(), parent_dir});
      ws.next_sums.insert(ws.next_sums.end(), cs, cs + 2 * K);
      ws.next.push_back(
          FrontierNode{left + 1, RowRange{mid, node.range.end}, ws.next_sums.size(), parent_dir});
      ws.next_sums.insert(ws.next_sums.end(), cs + 2 * K, cs + 4 * K);
    }
    ws.frontier.swap(ws.next);
    ws.sums.swap(ws.next_sums);
    cur = 1 - cur;
    ws.sub.cur = 1 - ws.sub.cur;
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
void grow_tree(TreeKind kind, RowMatrixView<Bin> bins, const double* gh, std::size_t K,
               const std::vector<std::uint32_t>& rows,
               const GrowParams& params, std::mt19937& rng, std::vector<double>& importance,
               const std::vector<int>& max_bin_by_feature, std::vector<int>* row_leaf,
               GrowWorkspace& workspace, std::vector<TreeModel>& trees) {
  switch (kind) {
    case TreeKind::single_output:
      grow<LevelSplitFinder<Bin>>(bins, gh, K, rows, params, rng, importance,
                                  max_bin_by_feature, row_leaf, workspace, trees);
      return;
    case TreeKind::multi_output:
      grow<MultiOutputSplitFinder<Bin>>(bins, gh, K, rows, params, rng, importance,
                                        max_bin_by_feature, row_leaf, workspace, trees);
      return;
  }
}

#define QUORIA_GROW_TREE(Bin)                                                                \
  template void grow_tree<Bin>(TreeKind, RowMatrixView<Bin>, const double*, std::size_t,    \
                               const std::vector<std::uint32_t>&,                           \
                               const GrowParams&, std::mt19937&, std::vector<double>&,      \
                               const std::vector<int>&, std::vector<int>*, GrowWorkspace&, \
                               std::vector<TreeModel>&);
QUORIA_GROW_TREE(std::uint8_t)
QUORIA_GROW_TREE(std::uint16_t)
QUORIA_GROW_TREE(std::uint32_t)
#undef QUORIA_GROW_TREE
