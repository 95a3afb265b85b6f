// How a level's split search is cut into work: the feature groups of the
// exact mode and the plan of a subtract-mode level.
#pragma once

#include <cstddef>
#include <vector>

#include "tree/grow.h"
#include "tree/grow_common.h"


// Below this many (row, feature) histogram updates a level's search stays on
// the calling thread: handing it to the workers costs more than it saves.
constexpr std::size_t parallel_search_work = std::size_t{1} << 14;

// Cuts each candidate's items into groups for the search: one per node, or
// with `parallel` each node's share of a few groups in proportion to its
// rows, so that every thread stays busy near the root and on levels of
// unequal nodes.
void make_groups(const WorkItems& items, const std::vector<NodeView>& views,
                 const std::vector<int>& max_bin_by_feature, std::size_t width, bool parallel,
                 std::size_t level_rows, std::vector<std::size_t>& group_first);

// Plans a subtract-mode level after its candidates and work items are drawn
// (the same draws as in exact mode): which candidates are summed from rows
// and which derived, which histograms are kept, the extra items that sum a
// sibling's histogram of a feature that only the larger sibling searches,
// the slots of the level store and the groups of phase 0. `bins` is the bin
// matrix the searches read (p bins per row). Returns whether the level's
// search is worth sharing among the threads.
bool plan_subtract(GrowWorkspace& ws, const LevelRows& from, int depth, const GrowParams& params,
                   const std::vector<int>& max_bin_by_feature, std::size_t p, std::size_t K,
                   const void* bins, const double* gh);
