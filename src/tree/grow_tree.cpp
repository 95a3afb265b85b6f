// Level-wise growth of one tree, for one output or for K outputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tree/grow.h"
#include "tree/grow_common.h"
#include "tree/histogram.h"
#include "tree/level_split_finder.h"
#include "tree/multi_split_finder.h"
#include "tree/subtract.h"

namespace {

// Below this many (row, feature) histogram updates a level's search stays on
// the calling thread: handing it to the workers costs more than it saves.
constexpr std::size_t parallel_search_work = std::size_t{1} << 14;
// Likewise for the partition of a level's rows.
constexpr std::size_t parallel_partition_rows = std::size_t{1} << 16;
// The most bytes of histograms that one pass over a node's rows fills, so
// that they stay in the core's cache (twenty features of 256 one-output bins
// take 80 KB).
constexpr std::size_t group_histogram_bytes = std::size_t{96} << 10;
// With several threads, a level's search is cut into about this many
// feature groups, each node's share in proportion to its rows, so that both
// threads stay busy near the root and on levels of unequal nodes.
constexpr std::size_t parallel_groups = 4;
// The most features whose histograms one pass fills.
constexpr std::size_t group_features = max_pass_features;

// The number of groups a node of `rows` rows is cut into when a level of
// `level_rows` rows is searched on several threads.
std::size_t node_groups(std::size_t rows, std::size_t level_rows) {
  if (level_rows == 0) return 1;
  const double share = static_cast<double>(rows) / static_cast<double>(level_rows);
  return std::max<std::size_t>(1, static_cast<std::size_t>(share * parallel_groups + 0.5));
}

// Cuts the n items of one node (item_at(0 ... n - 1), features ascending)
// into about `groups` groups of equal size, each within the histogram budget
// and the features of one pass; start(i) is called at each group's first.
template <class ItemAt, class Start>
void cut_node(std::size_t n, ItemAt item_at, const WorkItems& items,
              const std::vector<int>& max_bin_by_feature, std::size_t width, std::size_t groups,
              Start start) {
  if (n == 0) return;
  groups = std::min(groups, n);
  const std::size_t target = std::min((n + groups - 1) / groups, group_features);
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = item_at(i);
    const std::size_t nb = static_cast<std::size_t>(max_bin_by_feature[items.item_feature[a]]);
    const std::size_t feature_bytes = (nb + 1) * width * sizeof(double);
    if (count == 0 || count == target || bytes + feature_bytes > group_histogram_bytes) {
      start(i);
      count = 0;
      bytes = 0;
    }
    ++count;
    bytes += feature_bytes;
  }
}

// Cuts each candidate's items into groups for the search: one per node, or
// with `parallel` each node's share of parallel_groups (node_groups()).
void make_groups(const WorkItems& items, const std::vector<NodeView>& views,
                 const std::vector<int>& max_bin_by_feature, std::size_t width, bool parallel,
                 std::size_t level_rows, std::vector<std::size_t>& group_first) {
  group_first.clear();
  for (int c = 0; c < items.n_candidates(); ++c) {
    const std::size_t first = items.first[static_cast<std::size_t>(c)];
    const std::size_t last = items.first[static_cast<std::size_t>(c) + 1];
    const std::size_t groups =
        parallel ? node_groups(views[static_cast<std::size_t>(c)].n_rows, level_rows) : 1;
    cut_node(last - first, [&](std::size_t i) { return first + i; }, items, max_bin_by_feature,
             width, groups, [&](std::size_t i) { group_first.push_back(first + i); });
  }
  group_first.push_back(items.size());
}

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


// Subtract mode: a node's histograms are kept for its children only when it
// has at least this many rows per bin of its widest feature (below that,
// summing the larger child from its rows costs no more than the
// subtraction), and a level keeps at most this many bytes of them, nodes in
// frontier order.
constexpr std::size_t keep_rows_per_bin = 4;
constexpr std::size_t kept_histogram_bytes = std::size_t{64} << 20;
constexpr std::size_t npos = SubtractPlan::npos;

// Appends the groups of one node's items (ascending features) to a
// subtract-mode plan, cut as make_groups() cuts a candidate's items.
void add_node_groups(const std::vector<std::size_t>& node_items, const WorkItems& items,
                     const std::vector<int>& max_bin_by_feature, std::size_t width,
                     std::size_t groups, SubtractState& st) {
  const std::size_t base = st.group_items.size();
  cut_node(node_items.size(), [&](std::size_t i) { return node_items[i]; }, items,
           max_bin_by_feature, width, groups,
           [&](std::size_t i) { st.group_first.push_back(base + i); });
  st.group_items.insert(st.group_items.end(), node_items.begin(), node_items.end());
}

// Plans a subtract-mode level after its candidates and work items are drawn
// (the same draws as in exact mode): which candidates are summed from rows
// and which derived, which histograms are kept, the extra items that sum a
// sibling's histogram of a feature that only the larger sibling searches,
// the slots of the level store and the groups of phase 0. Returns the work
// of the level in histogram updates.
template <class Bin>
std::size_t plan_subtract(GrowWorkspace& ws, const LevelRows& from, int depth,
                          const GrowParams& params, const std::vector<int>& max_bin_by_feature,
                          std::size_t p, std::size_t K, const Bin* bins, const double* gh) {
  SubtractState& st = ws.sub;
  WorkItems& items = ws.items;
  const std::size_t width = 2 * K;
  const std::size_t nc = ws.candidates.size();
  const std::size_t n_scan = items.size();
  HistogramStore& cur = st.store[st.cur];
  const HistogramStore& prev = st.store[1 - st.cur];
  auto n_bins = [&](std::size_t a) {
    const int nb = max_bin_by_feature[static_cast<std::size_t>(items.item_feature[a])];
    return nb > 1 ? static_cast<std::size_t>(nb) + 1 : std::size_t{0};
  };
  auto rows_of = [&](std::size_t c) { return ws.frontier[ws.candidates[c]].range.size(); };

  st.cand_of.assign(ws.frontier.size(), -1);
  for (std::size_t c = 0; c < nc; ++c) st.cand_of[ws.candidates[c]] = static_cast<int>(c);
  st.kept.assign(nc, 0);
  st.stored.assign(nc, 0);
  st.dir_of.assign(nc, npos);
  st.item_slot.assign(n_scan, npos);
  st.item_parent.assign(n_scan, npos);
  st.item_sibling.assign(n_scan, npos);
  st.derived.clear();

  // Which candidates keep their histograms for the next level.
  if (depth + 1 < params.max_depth) {
    std::size_t widest = 0;
    for (const int nb : max_bin_by_feature) widest = std::max(widest, static_cast<std::size_t>(nb) + 1);
    std::size_t used = 0;
    for (std::size_t c = 0; c < nc; ++c) {
      if (rows_of(c) < keep_rows_per_bin * widest) continue;
      std::size_t bytes = 0;
      for (std::size_t a = items.first[c]; a < items.first[c + 1]; ++a) {
        bytes += n_bins(a) * (width * sizeof(double) + sizeof(std::uint32_t));
      }
      if (used + bytes > kept_histogram_bytes) continue;
      used += bytes;
      st.kept[c] = 1;
    }
  }

  // The larger of two siblings whose parent kept its histograms is derived,
  // feature by feature where the parent has the feature's histogram.
  st.feature_item.assign(p, npos);
  for (std::size_t c = 0; c < nc; ++c) {
    const std::size_t i = ws.candidates[c];
    const FrontierNode& node = ws.frontier[i];
    if (node.parent_dir == npos) continue;
    const std::size_t j = i ^ 1;  // children come in pairs, left first
    const FrontierNode& sib = ws.frontier[j];
    const bool larger = node.range.size() > sib.range.size() ||
                        (node.range.size() == sib.range.size() && (i & 1) != 0);
    if (!larger) continue;
    const int sc = st.cand_of[j];
    std::size_t sib_view = npos;
    if (sc >= 0) {
      sib_view = static_cast<std::size_t>(sc);
      for (std::size_t a = items.first[sc]; a < items.first[sc + 1]; ++a) {
        st.feature_item[static_cast<std::size_t>(items.item_feature[a])] = a;
      }
      st.stored[static_cast<std::size_t>(sc)] = 1;
    }
    for (std::size_t a = items.first[c]; a < items.first[c + 1]; ++a) {
      const std::size_t f = static_cast<std::size_t>(items.item_feature[a]);
      if (n_bins(a) == 0) continue;
      const std::size_t ps = prev.dir[node.parent_dir * p + f];
      if (ps == npos) continue;
      std::size_t sa = st.feature_item[f];
      if (sa == npos) {  // an item that only serves this derivation
        if (sib_view == npos) {
          sib_view = ws.views.size();
          ws.views.push_back(NodeView{from.rows.data() + sib.range.begin,
                                      gh, bins,
                                      sib.range.size(), ws.sums.data() + sib.sums});
        }
        sa = items.item_node.size();
        items.item_node.push_back(static_cast<int>(sib_view));
        items.item_feature.push_back(static_cast<int>(f));
        st.item_slot.push_back(npos);
        st.item_parent.push_back(npos);
        st.item_sibling.push_back(npos);
        st.feature_item[f] = sa;
      }
      st.item_parent[a] = ps;
      st.item_sibling[a] = sa;  // an item for now, its slot below
      st.derived.push_back(a);
    }
    std::fill(st.feature_item.begin(), st.feature_item.end(), npos);
  }

  // Slots of the level store, in item order.
  const std::size_t n_all = items.item_node.size();
  std::size_t total = 0;
  for (std::size_t a = 0; a < n_all; ++a) {
    const std::size_t v = static_cast<std::size_t>(items.item_node[a]);
    const bool needed =
        a >= n_scan || st.kept[v] != 0 || st.stored[v] != 0 || st.item_parent[a] != npos;
    const std::size_t nb = n_bins(a);
    if (!needed || nb == 0) continue;
    st.item_slot[a] = total;
    total += nb;
  }
  for (const std::size_t a : st.derived) st.item_sibling[a] = st.item_slot[st.item_sibling[a]];
  if (cur.hist.size() < total * width) cur.hist.resize(total * width);
  if (cur.counts.size() < total) cur.counts.resize(total);
  cur.dir.clear();
  for (std::size_t c = 0; c < nc; ++c) {
    if (st.kept[c] == 0) continue;
    st.dir_of[c] = cur.dir.size() / p;
    cur.dir.resize(cur.dir.size() + p, npos);
    for (std::size_t a = items.first[c]; a < items.first[c + 1]; ++a) {
      cur.dir[st.dir_of[c] * p + static_cast<std::size_t>(items.item_feature[a])] = st.item_slot[a];
    }
  }

  // Work: row updates of the filled items, bins of the derived ones.
  std::size_t work = 0;
  for (std::size_t a = 0; a < n_all; ++a) {
    if (a < n_scan && st.item_parent[a] != npos) {
      work += n_bins(a);
    } else {
      work += ws.views[static_cast<std::size_t>(items.item_node[a])].n_rows;
    }
  }
  const bool parallel = params.n_threads != 1 && work >= parallel_search_work;
  std::size_t fill_rows = 0;  // rows of the nodes summed from their rows
  for (const NodeView& v : ws.views) fill_rows += v.n_rows;
  // A node summed in blocks of rows is one group (within the histogram
  // budget): its blocks share it out among the threads.
  auto groups_of = [&](std::size_t v) {
    const std::size_t rows = ws.views[v].n_rows;
    if (!parallel || node_blocks(rows) > 1) return std::size_t{1};
    return node_groups(rows, fill_rows);
  };

  // Phase 0 groups: each candidate's items that are not derived, then the
  // serving items of each sibling (they come in one run per sibling).
  st.group_items.clear();
  st.group_first.clear();
  for (std::size_t c = 0; c < nc; ++c) {
    st.node_items.clear();
    for (std::size_t a = items.first[c]; a < items.first[c + 1]; ++a) {
      if (st.item_parent[a] == npos) st.node_items.push_back(a);
    }
    add_node_groups(st.node_items, items, max_bin_by_feature, width, groups_of(c), st);
  }
  for (std::size_t a = n_scan; a < n_all;) {
    st.node_items.clear();
    const int v = items.item_node[a];
    for (; a < n_all && items.item_node[a] == v; ++a) st.node_items.push_back(a);
    add_node_groups(st.node_items, items, max_bin_by_feature, width,
                    groups_of(static_cast<std::size_t>(v)), st);
  }
  st.group_first.push_back(st.group_items.size());

  // Fill tasks: a group of a node of several blocks is one task per block,
  // its partial histograms laid out one block after the other.
  st.task_group.clear();
  st.task_block.clear();
  st.task_partial.clear();
  st.merge_groups.clear();
  st.merge_partial.clear();
  st.merge_size.clear();
  std::size_t partial = 0;
  for (std::size_t g = 0; g + 1 < st.group_first.size(); ++g) {
    const std::size_t first = st.group_first[g];
    const std::size_t last = st.group_first[g + 1];
    const std::size_t v = static_cast<std::size_t>(items.item_node[st.group_items[first]]);
    const std::size_t blocks = node_blocks(ws.views[v].n_rows);
    std::size_t size = 0;
    for (std::size_t i = first; i < last; ++i) size += n_bins(st.group_items[i]) * width;
    if (blocks == 1 || size == 0) {
      st.task_group.push_back(g);
      st.task_block.push_back(0);
      st.task_partial.push_back(npos);
      continue;
    }
    st.merge_groups.push_back(g);
    st.merge_partial.push_back(partial);
    st.merge_size.push_back(size);
    for (std::size_t b = 0; b < blocks; ++b) {
      st.task_group.push_back(g);
      st.task_block.push_back(b);
      st.task_partial.push_back(partial);
      partial += size;
    }
  }
  if (st.partial_hist.size() < partial) st.partial_hist.resize(partial);
  if (st.partial_counts.size() < partial / width) st.partial_counts.resize(partial / width);
  return parallel;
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
      if (!is_candidate(node.range.size(), params.min_node_size, params.min_hess, hess_sum)) {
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
      parallel_search = plan_subtract<Bin>(ws, from, depth, params, max_bin_by_feature,
                                           n_features, K, bin_data, gh);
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

      std::size_t parent_dir = npos;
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
