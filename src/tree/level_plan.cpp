// The work of a level: feature groups and the subtract-mode plan.
#include "tree/level_plan.h"

#include <algorithm>
#include <cstdint>

#include "tree/histogram.h"
#include "tree/subtract.h"

namespace {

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

}  // namespace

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

bool plan_subtract(GrowWorkspace& ws, const LevelRows& from, int depth, const GrowParams& params,
                   const std::vector<int>& max_bin_by_feature, std::size_t p, std::size_t K,
                   const void* bins, const double* gh) {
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
