// Objective selection by name and the clamped exponential of a score.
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

double clamped_exp(double s) {
  // s < 35 is false for NaN, so a NaN score counts as 35.
  const double c = s < 35.0 ? std::max(s, -35.0) : 35.0;
  return std::exp(c);
}
