// Objective selection by name, the objectives' traits and the clamped
// exponential of a score.
#include <algorithm>
#include <cmath>

#include "objectives/objectives.h"

ObjectiveKind select_objective(const std::string& name) {
  if (name == "finegray") return ObjectiveKind::finegray;
  if (name == "aft") return ObjectiveKind::aft;
  if (name == "pexp") return ObjectiveKind::pexp;
  if (name == "regression") return ObjectiveKind::regression;
  if (name == "binary") return ObjectiveKind::binary;
  return ObjectiveKind::cox;  // "cox", and every name not above, whatever its case
}

namespace {

// Entry times change the risk sets of a partial likelihood and condition the
// AFT likelihood on survival to entry; Fine-Gray's censoring weights would
// need another estimator under delayed entry. Strata split the risk sets, so
// only the objectives with risk sets take them.
constexpr ObjectiveTraits traits_table[] = {
    // name        kind                      competing strata entry  fg_weight interval scale
    {"regression", ObjectiveKind::regression, false,   false, false, false,    false,   false},
    {"binary",     ObjectiveKind::binary,     false,   false, false, false,    false,   false},
    {"cox",        ObjectiveKind::cox,        false,   true,  true,  false,    false,   false},
    {"aft",        ObjectiveKind::aft,        false,   false, true,  false,    false,   true},
    {"pexp",       ObjectiveKind::pexp,       false,   false, false, false,    false,   false},
    {"finegray",   ObjectiveKind::finegray,   false,   true,  false, true,     false,   false},
    {"competing",  ObjectiveKind::cox,        true,    true,  true,  false,    false,   false}};

}  // namespace

Span<const ObjectiveTraits> objective_traits() {
  return Span<const ObjectiveTraits>(traits_table, sizeof traits_table / sizeof traits_table[0]);
}

const ObjectiveTraits* find_objective_traits(const std::string& name) {
  for (const ObjectiveTraits& t : objective_traits()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

double clamped_exp(double s) {
  // s < 35 is false for NaN, so a NaN score counts as 35.
  const double c = s < 35.0 ? std::max(s, -35.0) : 35.0;
  return std::exp(c);
}
