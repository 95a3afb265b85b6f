// The named settings of a fit: one row per setting, with its check.
#include "host/settings_reader.h"

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

std::string label(const char* name) { return std::string("`params$") + name + "`"; }

std::string format_number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// The value of a length-one integer or double vector that is not a classed
// object (a factor, a date); NA otherwise.
double single_number(SEXP s) {
  if ((TYPEOF(s) != INTSXP && TYPEOF(s) != REALSXP) || Rf_isObject(s) || Rf_xlength(s) != 1) {
    return NA_REAL;
  }
  if (TYPEOF(s) == REALSXP) return REAL(s)[0];
  return INTEGER(s)[0] == NA_INTEGER ? NA_REAL : INTEGER(s)[0];
}

// A whole number in [min, INT_MAX]; without a finite min, in the int range.
int whole(SEXP s, const char* name, double min = -INFINITY) {
  const double v = single_number(s);
  const double lowest = std::isfinite(min) ? min : -static_cast<double>(INT_MAX);
  if (!std::isfinite(v) || v != std::floor(v) || v < lowest || v > INT_MAX) {
    fail(label(name) + " must be a single whole number" +
         (std::isfinite(min) ? " >= " + format_number(min) : std::string()) + ".");
  }
  return static_cast<int>(v);
}

// A finite number above `lower` (or at it, unless lower_open) and at most `upper`.
double number(SEXP s, const char* name, double lower, bool lower_open, double upper = INFINITY) {
  const double v = single_number(s);
  if (!std::isfinite(v) || !(lower_open ? v > lower : v >= lower) || !(v <= upper)) {
    std::string range = std::string(lower_open ? "> " : ">= ") + format_number(lower);
    if (std::isfinite(upper)) range += " and <= " + format_number(upper);
    fail(label(name) + " must be a single finite number " + range + ".");
  }
  return v;
}

bool flag(SEXP s, const char* name) {
  if (TYPEOF(s) != LGLSXP || Rf_xlength(s) != 1 || LOGICAL(s)[0] == NA_LOGICAL) {
    fail(label(name) + " must be TRUE or FALSE.");
  }
  return LOGICAL(s)[0] != 0;
}

std::string text(SEXP s, const char* name) {
  if (TYPEOF(s) != STRSXP || Rf_xlength(s) != 1 || STRING_ELT(s, 0) == NA_STRING) {
    fail(label(name) + " must be a single string.");
  }
  return CHAR(STRING_ELT(s, 0));
}


// Which fits need a setting: every fit, the competing fit (refused by the
// others), the objectives with an error scale (one of the two scale settings;
// refused by the others), or none (a test hook).
enum class Need { always, competing, scale, optional };

struct Setting {
  const char* name;
  Need need;
  void (*read)(SEXP value, const char* name, FitParams& p);
};

// Every name `params` may hold, with its check. The counts are at least what
// the loop and the grower can run with; the fractions are shares of rows and
// features; a negative lambda, gamma or min_hess would turn the gain around.
const Setting settings_table[] = {
    {"objective", Need::always,
     [](SEXP v, const char* n, FitParams& p) {
       const std::string name = text(v, n);
       p.objective = find_objective_traits(name);
       if (p.objective == nullptr) {
         fail(label(n) + " must be one of " + quoted_objectives() + "; it is \"" + name + "\".");
       }
     }},
    {"n_causes", Need::competing,
     [](SEXP v, const char* n, FitParams& p) { p.n_causes = whole(v, n, 2); }},
    {"ntrees", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.ntrees = whole(v, n, 0); }},
    {"learning_rate", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.learning_rate = number(v, n, 0, true); }},
    {"max_depth", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.grow.max_depth = whole(v, n, 1); }},
    {"min_node_size", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.grow.min_node_size = whole(v, n, 1); }},
    {"max_bins", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.max_bins = whole(v, n, 2); }},
    {"subsample", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.subsample = number(v, n, 0, true, 1); }},
    {"colsample", Need::always,
     [](SEXP v, const char* n, FitParams& p) {
       p.settings.grow.colsample = number(v, n, 0, true, 1);
     }},
    {"lambda", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.grow.lambda = number(v, n, 0, false); }},
    {"gamma", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.grow.gamma = number(v, n, 0, false); }},
    {"min_hess", Need::always,
     [](SEXP v, const char* n, FitParams& p) {
       p.settings.grow.min_hess = number(v, n, 0, false);
     }},
    {"seed", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.seed = whole(v, n); }},
    {"n_threads", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.grow.n_threads = whole(v, n, 1); }},
    {"verbose", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.settings.verbose = flag(v, n); }},
    // Read always, used only when `valid` is given. A count above ntrees
    // records every iteration's validation loss and never stops.
    {"early_stopping_rounds", Need::always,
     [](SEXP v, const char* n, FitParams& p) {
       p.settings.early_stopping_rounds = whole(v, n, 1);
     }},
    // "exact": every node's histograms from its rows; "subtract": the larger of
    // two siblings as its parent's minus the smaller one's.
    {"histogram", Need::always,
     [](SEXP v, const char* n, FitParams& p) {
       const std::string mode = text(v, n);
       if (mode != "exact" && mode != "subtract") {
         fail(label(n) + " must be \"exact\" or \"subtract\"; it is \"" + mode + "\".");
       }
       p.settings.grow.subtract = mode == "subtract";
     }},
    {"progress", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.progress = flag(v, n); }},
    {"progress_after", Need::always,
     [](SEXP v, const char* n, FitParams& p) { p.progress_after = number(v, n, 0, false); }},
    {"aft_sigma", Need::scale,
     [](SEXP v, const char* n, FitParams& p) { p.aft_sigma = number(v, n, 0, true); }},
    {"estimate_aft_sigma", Need::scale,
     [](SEXP v, const char* n, FitParams& p) {
       p.estimate_aft_sigma = flag(v, n);
       if (!p.estimate_aft_sigma) fail(label(n) + " must be TRUE when given.");
     }},
    {"interrupt_after", Need::optional,
     [](SEXP v, const char* n, FitParams& p) { p.interrupt_after = whole(v, n, 1); }}};

constexpr std::size_t n_settings = sizeof settings_table / sizeof settings_table[0];

std::size_t slot_of(const std::string& name) {
  std::size_t k = 0;
  while (k < n_settings && name != settings_table[k].name) ++k;
  return k;  // n_settings: no such setting
}

}  // namespace

std::string quoted_objectives(bool ObjectiveTraits::*trait) {
  std::string out;
  int n = 0;
  for (const ObjectiveTraits& t : objective_traits()) {
    if (trait != nullptr && !(t.*trait)) continue;
    out += std::string(n++ > 0 ? ", " : "") + "\"" + t.name + "\"";
  }
  return (trait == nullptr ? "" : n == 1 ? "objective " : "objectives ") + out;
}

std::vector<std::string> element_names(SEXP list, const std::string& what) {
  const R_xlen_t n = Rf_xlength(list);
  std::vector<std::string> out(static_cast<std::size_t>(n));
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (n > 0 && Rf_isNull(names)) fail(what + " must be a named list.");
  for (R_xlen_t i = 0; i < n; ++i) {
    const SEXP nm = STRING_ELT(names, i);
    out[static_cast<std::size_t>(i)] = nm == NA_STRING ? "" : CHAR(nm);
  }
  return out;
}

FitParams read_fit_params(SEXP params_s) {
  if (TYPEOF(params_s) != VECSXP) fail("`params` must be a named list of settings.");
  const std::vector<std::string> names = element_names(params_s, "`params`");
  // Each setting's value, found by name; null where it is not given.
  SEXP given[n_settings] = {};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t k = slot_of(names[i]);
    if (k == n_settings) {
      fail(names[i].empty() ? "`params` has an element without a name; every setting needs one."
                            : "`params` has an unknown setting `" + names[i] + "`.");
    }
    if (given[k] != nullptr) fail("`params` gives `" + names[i] + "` twice.");
    given[k] = VECTOR_ELT(params_s, static_cast<R_xlen_t>(i));
  }
  FitParams p;
  // The objective first: it decides which settings the others need.
  const std::size_t objective = slot_of("objective");
  if (given[objective] == nullptr) fail(label("objective") + " is missing.");
  settings_table[objective].read(given[objective], "objective", p);
  for (std::size_t k = 0; k < n_settings; ++k) {
    const Setting& s = settings_table[k];
    if (k == objective) continue;
    const bool refused = (s.need == Need::competing && !p.objective->competing) ||
                         (s.need == Need::scale && !p.objective->scale);
    if (given[k] == nullptr) {
      const bool required = s.need == Need::always || (s.need == Need::competing && !refused);
      if (required) fail(label(s.name) + " is missing.");
      continue;
    }
    if (refused) {
      fail(label(s.name) + " is used only by " +
           quoted_objectives(s.need == Need::competing ? &ObjectiveTraits::competing
                                                       : &ObjectiveTraits::scale) +
           ".");
    }
    s.read(given[k], s.name, p);
  }
  if (p.objective->scale) {
    const bool fixed = given[slot_of("aft_sigma")] != nullptr;
    const bool estimated = given[slot_of("estimate_aft_sigma")] != nullptr;
    if (fixed == estimated) {
      fail(fixed ? "`params` gives both `aft_sigma` and `estimate_aft_sigma`; give one of them."
                 : "`params$aft_sigma` or `params$estimate_aft_sigma` = TRUE is missing.");
    }
  }
  return p;
}
