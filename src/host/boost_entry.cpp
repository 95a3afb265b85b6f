// quoria_boost_cpp: every fit through one entry, its settings given by name.
// quoria_first_gradients_cpp: the gradients and hessians of a fit's first
// iteration, by the same readers.
//
// Unlike the positional fit routines, this entry checks everything it is
// given: a setting is read by name and range, an unknown or repeated name is
// an error naming it, the response vectors must have one element per row, and
// validation data must have the training columns. Validation is on exactly
// when `valid` is given; with validation on, an `early_stopping_rounds` of 0
// records the validation loss of every iteration without stopping early.
//
// Between trees, on the calling thread, a fit checks for a user interrupt
// and, once it has run `progress_after` seconds, keeps a progress line on
// the console. An interrupt ends the fit: its C++ frames unwind first
// (releasing everything the fit holds), then R's interrupt is signalled from
// the entry's own frame.
#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boosting/fit.h"
#include "competing_risks/ccsh_fit.h"
#include "host/convert.h"
#include "host/entries.h"
#include "host/model_list.h"

// R's interrupt, as R_ext/GraphicsDevice.h declares it.
extern "C" void Rf_onintr(void);

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

// The objectives this entry fits; "competing" is the cause-specific hazards
// fit of n_causes causes.
const char* const objective_names[] = {"regression", "binary", "cox",       "aft",
                                       "pexp",       "finegray", "competing"};

std::string quoted_objectives() {
  std::string out;
  for (const char* name : objective_names) {
    if (!out.empty()) out += ", ";
    out += std::string("\"") + name + "\"";
  }
  return out;
}

struct FitParams {
  std::string objective;
  bool competing = false;
  int n_causes = 0;
  double aft_sigma = 1.0;  // the error scale of "aft", or its start when estimated
  bool estimate_aft_sigma = false;
  bool progress = true;         // the progress line of long fits
  double progress_after = 3.0;  // seconds a fit runs before the line appears
  int interrupt_after = 0;      // > 0: an interrupt after this many trees (for tests)
  BoostSettings settings;
};

enum class ParamKind { whole, number, flag, text };

struct ParamSlot {
  const char* name;
  ParamKind kind;
};

// Every name `params` may hold, with its kind.
const ParamSlot param_slots[] = {
    {"objective", ParamKind::text},      {"n_causes", ParamKind::whole},
    {"ntrees", ParamKind::whole},        {"learning_rate", ParamKind::number},
    {"max_depth", ParamKind::whole},     {"min_node_size", ParamKind::whole},
    {"max_bins", ParamKind::whole},      {"subsample", ParamKind::number},
    {"colsample", ParamKind::number},    {"lambda", ParamKind::number},
    {"gamma", ParamKind::number},        {"min_hess", ParamKind::number},
    {"seed", ParamKind::whole},          {"n_threads", ParamKind::whole},
    {"verbose", ParamKind::flag},        {"early_stopping_rounds", ParamKind::whole},
    {"aft_sigma", ParamKind::number},    {"estimate_aft_sigma", ParamKind::flag},
    {"progress", ParamKind::flag},       {"progress_after", ParamKind::number},
    {"interrupt_after", ParamKind::whole}, {"histogram", ParamKind::text}};

std::string param_label(const char* name) { return std::string("`params$") + name + "`"; }

bool is_number_type(SEXP s) {
  return (TYPEOF(s) == INTSXP || TYPEOF(s) == REALSXP) && !Rf_isObject(s);
}

std::string format_number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

double number_value(SEXP s) {
  return TYPEOF(s) == INTSXP ? (INTEGER(s)[0] == NA_INTEGER ? NA_REAL : INTEGER(s)[0])
                             : REAL(s)[0];
}

// A whole number in [min, INT_MAX]; without a finite min, in the int range.
int whole_param(SEXP s, const char* name, double min = -INFINITY) {
  const double v = (is_number_type(s) && Rf_xlength(s) == 1) ? number_value(s) : NA_REAL;
  const double lowest = std::isfinite(min) ? min : -static_cast<double>(INT_MAX);
  if (!std::isfinite(v) || v != std::floor(v) || v < lowest || v > INT_MAX) {
    fail(param_label(name) + " must be a single whole number" +
         (std::isfinite(min) ? " >= " + format_number(min) : std::string()) + ".");
  }
  return static_cast<int>(v);
}

double number_param(SEXP s, const char* name, double lower, bool lower_open, double upper) {
  const double v = (is_number_type(s) && Rf_xlength(s) == 1) ? number_value(s) : NA_REAL;
  const bool ok = std::isfinite(v) && (lower_open ? v > lower : v >= lower) && v <= upper;
  if (!ok) {
    std::string range = std::string(lower_open ? "> " : ">= ") + format_number(lower);
    if (std::isfinite(upper)) range += " and <= " + format_number(upper);
    fail(param_label(name) + " must be a single finite number " + range + ".");
  }
  return v;
}

bool flag_param(SEXP s, const char* name) {
  if (TYPEOF(s) != LGLSXP || Rf_xlength(s) != 1 || LOGICAL(s)[0] == NA_LOGICAL) {
    fail(param_label(name) + " must be TRUE or FALSE.");
  }
  return LOGICAL(s)[0] != 0;
}

std::string text_param(SEXP s, const char* name) {
  if (TYPEOF(s) != STRSXP || Rf_xlength(s) != 1 || STRING_ELT(s, 0) == NA_STRING) {
    fail(param_label(name) + " must be a single string.");
  }
  return CHAR(STRING_ELT(s, 0));
}

// The names of a list, "" where it has none; `what` names the list in messages.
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

const ParamSlot* find_slot(const std::string& name) {
  for (const ParamSlot& slot : param_slots) {
    if (name == slot.name) return &slot;
  }
  return nullptr;
}

// Settings not given keep the defaults of quoria(); `seed` defaults to 0 and
// `n_threads` to the parallel facility's default.
FitParams read_params(SEXP params_s) {
  if (TYPEOF(params_s) != VECSXP) fail("`params` must be a named list of settings.");
  const std::vector<std::string> names = element_names(params_s, "`params`");
  FitParams p;
  BoostSettings& s = p.settings;
  s.ntrees = 100;
  s.learning_rate = 0.1;
  s.grow.max_depth = 6;
  s.grow.min_node_size = 5;
  s.max_bins = 255;
  s.subsample = 1.0;
  s.grow.colsample = 1.0;
  s.grow.lambda = 1.0;
  s.grow.gamma = 0.0;
  s.grow.min_hess = 1e-3;
  s.seed = 0;
  s.grow.n_threads = -1;
  s.verbose = false;
  s.early_stopping_rounds = 0;
  bool has_objective = false;
  bool has_n_causes = false;
  bool has_aft_sigma = false;
  bool has_estimate = false;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const ParamSlot* slot = find_slot(name);
    if (slot == nullptr) {
      fail(name.empty() ? "`params` has an element without a name; every setting needs one."
                        : "`params` has an unknown setting `" + name + "`.");
    }
    for (const std::string& before : seen) {
      if (before == name) fail("`params` gives `" + name + "` twice.");
    }
    seen.push_back(name);
    const SEXP v = VECTOR_ELT(params_s, static_cast<R_xlen_t>(i));
    const char* n = slot->name;
    if (name == "objective") {
      p.objective = text_param(v, n);
      has_objective = true;
    } else if (name == "n_causes") {
      p.n_causes = whole_param(v, n, 2);
      has_n_causes = true;
    } else if (name == "ntrees") {
      s.ntrees = whole_param(v, n, 0);
    } else if (name == "learning_rate") {
      s.learning_rate = number_param(v, n, 0, true, INFINITY);
    } else if (name == "max_depth") {
      s.grow.max_depth = whole_param(v, n, 1);
    } else if (name == "min_node_size") {
      s.grow.min_node_size = whole_param(v, n, 1);
    } else if (name == "max_bins") {
      s.max_bins = whole_param(v, n, 2);
    } else if (name == "subsample") {
      s.subsample = number_param(v, n, 0, true, 1);
    } else if (name == "colsample") {
      s.grow.colsample = number_param(v, n, 0, true, 1);
    } else if (name == "lambda") {
      s.grow.lambda = number_param(v, n, 0, false, INFINITY);
    } else if (name == "gamma") {
      s.grow.gamma = number_param(v, n, 0, false, INFINITY);
    } else if (name == "min_hess") {
      s.grow.min_hess = number_param(v, n, 0, false, INFINITY);
    } else if (name == "seed") {
      s.seed = whole_param(v, n);
    } else if (name == "n_threads") {
      s.grow.n_threads = whole_param(v, n);
    } else if (name == "verbose") {
      s.verbose = flag_param(v, n);
    } else if (name == "aft_sigma") {
      p.aft_sigma = number_param(v, n, 0, true, INFINITY);
      has_aft_sigma = true;
    } else if (name == "estimate_aft_sigma") {
      p.estimate_aft_sigma = flag_param(v, n);
      has_estimate = true;
    } else if (name == "progress") {
      p.progress = flag_param(v, n);
    } else if (name == "progress_after") {
      p.progress_after = number_param(v, n, 0, false, INFINITY);
    } else if (name == "interrupt_after") {
      p.interrupt_after = whole_param(v, n, 1);
    } else if (name == "histogram") {
      // "exact": every node's histograms from its rows; "subtract": the larger
      // of two siblings as its parent's minus the smaller one's.
      const std::string mode = text_param(v, n);
      if (mode != "exact" && mode != "subtract") {
        fail("`params$histogram` must be \"exact\" or \"subtract\"; it is \"" + mode + "\".");
      }
      s.grow.subtract = mode == "subtract";
    } else {
      s.early_stopping_rounds = whole_param(v, n, 0);
    }
  }
  if (!has_objective) fail("`params$objective` is required: one of " + quoted_objectives() + ".");
  bool known = false;
  for (const char* name : objective_names) known = known || p.objective == name;
  if (!known) {
    fail("`params$objective` must be one of " + quoted_objectives() + "; it is \"" +
         p.objective + "\".");
  }
  p.competing = p.objective == "competing";
  if (p.competing && !has_n_causes) {
    fail("`params$n_causes` is required for objective \"competing\".");
  }
  if (!p.competing && has_n_causes) {
    fail("`params$n_causes` is used only by objective \"competing\".");
  }
  if ((has_aft_sigma || has_estimate) && p.objective != "aft") {
    fail(param_label(has_aft_sigma ? "aft_sigma" : "estimate_aft_sigma") +
         " is used only by objective \"aft\".");
  }
  if (has_aft_sigma && p.estimate_aft_sigma) {
    fail("`params$aft_sigma` fixes the scale that `params$estimate_aft_sigma` = TRUE estimates; "
         "give one of them.");
  }
  if (s.grow.n_threads < 1) s.grow.n_threads = -1;
  return p;
}

// A numeric matrix with at least one row and column; `what` names it.
Rcpp::NumericMatrix feature_matrix(SEXP s, const std::string& what) {
  const SEXP dim = Rf_getAttrib(s, R_DimSymbol);
  const int type = TYPEOF(s);
  if ((type != REALSXP && type != INTSXP && type != LGLSXP) || Rf_length(dim) != 2) {
    fail(what + " must be a numeric matrix.");
  }
  Rcpp::NumericMatrix x = matrix_arg(s);
  if (x.nrow() == 0) fail(what + " must have at least one row.");
  if (x.ncol() == 0) fail(what + " must have at least one column.");
  return x;
}

// The response vectors of a fit, one element per row each: time and status,
// for "finegray" the censoring weights, and optionally case weights, offsets,
// (for the objectives with risk sets) strata codes, and the subject codes
// 1 ... S that the row sample keeps or drops together (training rows only).
struct ResponseArgs {
  Rcpp::NumericVector time;
  Rcpp::IntegerVector status;
  Rcpp::NumericVector fg_weight;
  Rcpp::NumericVector weight;  // empty: unit weights
  Rcpp::NumericVector offset;  // empty: none
  Rcpp::IntegerVector strata;  // empty: one stratum
  Rcpp::NumericVector start;   // empty: every row at risk from the origin
  // The subject of each row numbered 0, 1, ... in the order of the subjects'
  // first rows; empty: every row its own subject.
  std::vector<int> subject;
  int n_subjects = 0;
};

enum ResponseSlot {
  time_slot, status_slot, fg_weight_slot, weight_slot, offset_slot, strata_slot, start_slot,
  id_slot
};
const char* const response_names[] = {"time",   "status", "fg_weight", "weight",
                                      "offset", "strata", "start",     "id"};
constexpr int n_response_slots = 8;

bool uses_risk_sets(const FitParams& p) {
  return p.competing || p.objective == "cox" || p.objective == "finegray";
}

// Whole numbers without NA (event codes and counts, strata codes); R would
// truncate others.
void check_whole_numbers(SEXP v, const std::string& label) {
  const R_xlen_t n = Rf_xlength(v);
  for (R_xlen_t i = 0; i < n; ++i) {
    bool whole;
    if (TYPEOF(v) == REALSXP) {
      const double x = REAL(v)[i];
      whole = std::isfinite(x) && x == std::floor(x) && std::fabs(x) <= INT_MAX;
    } else {
      whole = (TYPEOF(v) == INTSXP ? INTEGER(v)[i] : LOGICAL(v)[i]) != NA_INTEGER;
    }
    if (!whole) {
      fail(label + " must hold whole numbers (no NA); element " + std::to_string(i + 1) +
           " is not one.");
    }
  }
}

// `list_name` names the list ("response", "valid"); `rows` the rows it must
// match, or -1 for the length of its `time`. `extra` names an element besides
// the response that the list may hold ("x" in `valid`).
ResponseArgs read_response(SEXP list, const std::string& list_name, const FitParams& p,
                           R_xlen_t rows, const char* extra = nullptr) {
  const bool finegray = p.objective == "finegray";
  const std::string what = "`" + list_name + "`";
  if (TYPEOF(list) != VECSXP) {
    fail(what + " must be a list with elements `time` and `status`" +
         (finegray ? " and `fg_weight`." : "."));
  }
  const std::vector<std::string> names = element_names(list, what);
  SEXP found[n_response_slots] = {nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};
  bool extra_seen = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) fail(what + " has an element without a name; every element needs one.");
    if (extra != nullptr && name == extra) {
      if (extra_seen) fail(what + " gives `" + name + "` twice.");
      extra_seen = true;
      continue;
    }
    int slot = -1;
    for (int k = 0; k < n_response_slots; ++k) {
      if (name == response_names[k]) slot = k;
    }
    if (slot < 0) fail(what + " has an unknown element `" + name + "`.");
    if (slot == fg_weight_slot && !finegray) {
      fail(what + " has an unknown element `fg_weight`; `fg_weight` is read only by objective "
           "\"finegray\".");
    }
    // Entry times change the risk sets of Cox's partial likelihood; Fine-Gray's
    // censoring weights would need another estimator under delayed entry.
    if (slot == start_slot && !(p.competing || p.objective == "cox" || p.objective == "aft")) {
      fail("`" + list_name + "$start` (entry times) is read only by objectives \"cox\", \"aft\" "
           "and \"competing\"; objective \"" + p.objective + "\" does not take delayed entry.");
    }
    if (slot == strata_slot && !uses_risk_sets(p)) {
      fail("`" + list_name + "$strata` is read only by the objectives with risk sets (\"cox\", "
           "\"finegray\", \"competing\"); objective \"" + p.objective + "\" has none.");
    }
    // Subjects matter only to the row sample, which the validation rows are not in.
    if (slot == id_slot && list_name != "response") {
      fail("`" + list_name + "$id` is not read: subjects are used only by the row sample of "
           "the training rows.");
    }
    if (found[slot] != nullptr) fail(what + " gives `" + name + "` twice.");
    found[slot] = VECTOR_ELT(list, static_cast<R_xlen_t>(i));
  }
  for (int k = 0; k < n_response_slots; ++k) {
    const std::string label = "`" + list_name + "$" + response_names[k] + "`";
    const bool required = k == time_slot || k == status_slot || (k == fg_weight_slot && finegray);
    if (found[k] == nullptr) {
      if (required) fail(what + " lacks the element `" + response_names[k] + "`.");
      continue;
    }
    const int type = TYPEOF(found[k]);
    if ((type != REALSXP && type != INTSXP && type != LGLSXP) || Rf_isObject(found[k])) {
      fail(label + " must be a numeric vector.");
    }
    if (rows < 0) rows = Rf_xlength(found[k]);
    if (Rf_xlength(found[k]) != rows) {
      fail(label + " must have one element per row (" + std::to_string(rows) + "); it has " +
           std::to_string(Rf_xlength(found[k])) + ".");
    }
  }
  check_whole_numbers(found[status_slot], "`" + list_name + "$status`");
  if (found[strata_slot] != nullptr) {
    check_whole_numbers(found[strata_slot], "`" + list_name + "$strata`");
  }
  ResponseArgs out;
  out.time = numeric_arg(found[time_slot]);
  out.status = integer_arg(found[status_slot]);
  if (finegray) out.fg_weight = numeric_arg(found[fg_weight_slot]);
  if (found[weight_slot] != nullptr) {
    out.weight = numeric_arg(found[weight_slot]);
    bool any_positive = false;
    for (R_xlen_t i = 0; i < out.weight.size(); ++i) {
      const double w = out.weight[i];
      if (!std::isfinite(w) || w < 0) {
        fail("`" + list_name + "$weight` must hold finite, non-negative weights; element " +
             std::to_string(i + 1) + " is not one.");
      }
      any_positive = any_positive || w > 0;
    }
    if (!any_positive && out.weight.size() > 0) {
      fail("`" + list_name + "$weight` is zero on every row: no row would count.");
    }
  }
  if (found[offset_slot] != nullptr) {
    out.offset = numeric_arg(found[offset_slot]);
    for (R_xlen_t i = 0; i < out.offset.size(); ++i) {
      if (!std::isfinite(out.offset[i])) {
        fail("`" + list_name + "$offset` must be finite; element " + std::to_string(i + 1) +
             " is not.");
      }
    }
  }
  if (found[strata_slot] != nullptr) out.strata = integer_arg(found[strata_slot]);
  if (found[id_slot] != nullptr) {
    check_whole_numbers(found[id_slot], "`" + list_name + "$id`");
    const Rcpp::IntegerVector id = integer_arg(found[id_slot]);
    const R_xlen_t n = id.size();
    for (R_xlen_t i = 0; i < n; ++i) {
      if (id[i] < 1 || id[i] > n) {
        fail("`" + list_name + "$id` must hold subject codes 1 ... " + std::to_string(n) +
             " (at most one subject per row); element " + std::to_string(i + 1) + " is " +
             std::to_string(id[i]) + ".");
      }
    }
    // Subjects numbered by their first rows: the order of the sample's draws.
    std::vector<int> rank_of_code(static_cast<std::size_t>(n) + 1, -1);
    out.subject.resize(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
      int& rank = rank_of_code[static_cast<std::size_t>(id[i])];
      if (rank < 0) rank = out.n_subjects++;
      out.subject[static_cast<std::size_t>(i)] = rank;
    }
  }
  if (found[start_slot] != nullptr) {
    out.start = numeric_arg(found[start_slot]);
    for (R_xlen_t i = 0; i < out.start.size(); ++i) {
      // A row is at risk on (start, time]: it needs a finite start below its time.
      // The AFT model takes log(start): 0 (no truncation) or more.
      if (!std::isfinite(out.start[i]) || !(out.start[i] < out.time[i]) ||
          (p.objective == "aft" && !(out.start[i] >= 0))) {
        fail("`" + list_name + "$start` must be finite" +
             (p.objective == "aft" ? ", >= 0" : "") + " and below `" + list_name +
             "$time` on every row; row " + std::to_string(i + 1) + " is not.");
      }
    }
  }
  return out;
}

Response as_response(const ResponseArgs& r, const FitParams& p) {
  Response out;
  out.time = as_span(r.time);
  out.status = as_span(r.status);
  if (p.objective == "finegray") out.fg_weight = as_span(r.fg_weight);
  out.weight = as_span(r.weight);
  out.aft_sigma = p.aft_sigma;
  if (p.objective == "aft") out.start = as_span(r.start);
  return out;
}

// Runs R_CheckUserInterrupt() where R's jump on an interrupt cannot cross a
// C++ frame: R_ToplevelExec() stops it and reports it.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
bool user_interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// "12 seconds", "3 minutes, 5 seconds", "2 hours, 10 minutes".
std::string duration_text(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  const auto unit = [](long v, const char* name) {
    return std::to_string(v) + " " + name + (v == 1 ? "" : "s");
  };
  if (s < 60) return unit(s, "second");
  if (s < 3600) return unit(s / 60, "minute") + ", " + unit(s % 60, "second");
  return unit(s / 3600, "hour") + ", " + unit(s % 3600 / 60, "minute");
}

// What the fit runs between trees: the interrupt check and, once the fit
// has run `after` seconds, a progress line on R's error stream with the
// share of trees grown and the time left at the pace so far (early stopping
// may end the fit sooner). The line is rewritten in place about every
// second; with `whole_lines` (the iteration lines of verbose = TRUE go to
// the same console) it is a new line about every ten seconds instead.
class FitMonitor {
 public:
  FitMonitor(int ntrees, bool show, double after, bool whole_lines, int interrupt_after)
      : ntrees_(ntrees), show_(show), after_(after), whole_lines_(whole_lines),
        interrupt_after_(interrupt_after), start_(Clock::now()) {}
  FitMonitor(const FitMonitor&) = delete;
  FitMonitor& operator=(const FitMonitor&) = delete;
  // A fit that stops by an error or an interrupt leaves no open line.
  ~FitMonitor() {
    if (open_) REprintf("\n");
  }

  // False stops the fit.
  bool after_tree(int trees_done) {
    if (interrupt_after_ > 0 && trees_done >= interrupt_after_) return false;
    if (user_interrupted()) return false;
    if (!show_ || trees_done >= ntrees_) return true;
    const double elapsed = seconds_since(start_);
    if (elapsed < after_ || (shown_ && seconds_since(last_) < (whole_lines_ ? 10.0 : 1.0))) {
      return true;
    }
    const double left = elapsed / trees_done * (ntrees_ - trees_done);
    const int percent = static_cast<int>(100.0 * trees_done / ntrees_);
    write("Growing trees.. Progress: " + std::to_string(percent) +
          "%. Estimated remaining time: " + duration_text(left) + ".");
    return true;
  }

  // After a fit that ran to its end: the last state of a line shown.
  void finish(int trees_done) {
    if (!shown_) return;
    write("Growing trees.. Done: " + std::to_string(trees_done) + " trees in " +
          duration_text(seconds_since(start_)) + ".");
    if (open_) REprintf("\n");
    open_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }

  // In place: back to the start of the line, padded over a longer one.
  void write(const std::string& text) {
    if (whole_lines_) {
      REprintf("%s\n", text.c_str());
    } else {
      const int pad = std::max(0, width_ - static_cast<int>(text.size()));
      REprintf("\r%s%*s", text.c_str(), pad, "");
      width_ = std::max(width_, static_cast<int>(text.size()));
      open_ = true;
    }
    shown_ = true;
    last_ = Clock::now();
  }

  int ntrees_;
  bool show_;
  double after_;
  bool whole_lines_;
  int interrupt_after_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_ = false;
  bool open_ = false;
  int width_ = 0;
};

// Element `name` of `valid`, which must be there.
SEXP valid_element(SEXP valid, const char* name) {
  const std::vector<std::string> names = element_names(valid, "`valid`");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return VECTOR_ELT(valid, static_cast<R_xlen_t>(i));
  }
  fail(std::string("`valid` lacks the element `") + name + "`.");
}

// The fit itself, for boost_fit() below.
SEXP boost_fit_body(const Rcpp::NumericMatrix& x, FitParams& p, SEXP response_s, SEXP valid_s,
                    FitMonitor& monitor) {
  if (x.nrow() > INT_MAX) fail("`x` must have fewer than 2^31 rows.");
  const ResponseArgs response = read_response(response_s, "response", p, x.nrow());
  const bool validation = !Rf_isNull(valid_s);
  Rcpp::NumericMatrix x_valid(0, x.ncol());
  ResponseArgs valid_response;
  if (validation) {
    if (TYPEOF(valid_s) != VECSXP) fail("`valid` must be NULL or a list with `x` and the response.");
    x_valid = feature_matrix(valid_element(valid_s, "x"), "`valid$x`");
    if (x_valid.ncol() != x.ncol()) {
      fail("`valid$x` must have the " + std::to_string(x.ncol()) + " columns of `x`; it has " +
           std::to_string(x_valid.ncol()) + ".");
    }
    if (x_valid.nrow() > INT_MAX) fail("`valid$x` must have fewer than 2^31 rows.");
    valid_response = read_response(valid_s, "valid", p, x_valid.nrow(), "x");
  }
  BoostSettings& settings = p.settings;
  settings.keep_covers = true;
  settings.subject = Span<const int>(response.subject);
  settings.n_subjects = response.n_subjects;
  const Rcpp::CharacterVector names = feature_names(x, x.ncol());

  if (p.competing) {
    check_ccsh_memory(p.n_causes, static_cast<double>(x.nrow()),
                      static_cast<double>(x_valid.nrow()), static_cast<double>(x.ncol()),
                      settings);
  }
  const FitBins bins = bin_fit_data(as_view(x), as_view(x_valid), validation, settings.max_bins,
                                    settings.grow.n_threads);
  if (p.competing) {
    CcshData data;
    data.time = as_span(response.time);
    data.status = as_span(response.status);
    data.weight = as_span(response.weight);
    data.strata = as_span(response.strata);
    data.offset = as_span(response.offset);
    data.entry = as_span(response.start);
    data.n_causes = p.n_causes;
    data.validation = validation;
    data.time_valid = as_span(valid_response.time);
    data.status_valid = as_span(valid_response.status);
    data.weight_valid = as_span(valid_response.weight);
    data.strata_valid = as_span(valid_response.strata);
    data.offset_valid = as_span(valid_response.offset);
    data.entry_valid = as_span(valid_response.start);
    BoostResult fit = fit_ccsh(settings, bins, data, Rcpp::Rcout);
    monitor.finish(fit.n_iterations);
    const Rcpp::List covers = covers_to_list(fit.covers);
    return concat_lists(competing_result(fit, names, bins, settings),
                        Rcpp::List::create(Rcpp::Named("node_covers") = covers));
  }
  ObjectiveFitData data;
  data.objective = select_objective(p.objective);
  data.train = as_response(response, p);
  data.estimate_aft_sigma = p.estimate_aft_sigma;
  data.strata = as_span(response.strata);
  data.offset = as_span(response.offset);
  data.entry = as_span(response.start);
  data.validation = validation;
  if (validation) {
    data.valid = as_response(valid_response, p);
    data.valid_strata = as_span(valid_response.strata);
    data.valid_offset = as_span(valid_response.offset);
    data.valid_entry = as_span(valid_response.start);
  }
  const ObjectiveFit fit = run_fit(settings, bins, data, Rcpp::Rcout);
  monitor.finish(fit.boost.n_iterations);
  return concat_lists(
      single_model_list(Rcpp::CharacterVector::create(p.objective), fit.init_score, fit.boost,
                        names, bins, settings, fit.aft_sigma),
      Rcpp::List::create(Rcpp::Named("node_covers") = covers_to_list(fit.boost.covers)));
}

// The fit of quoria_boost_cpp; `stopped` is set, and NULL returned, when the
// fit was stopped by an interrupt.
SEXP boost_fit(SEXP x_s, SEXP response_s, SEXP params_s, SEXP valid_s, bool& stopped) {
  BEGIN_RCPP
  const Rcpp::NumericMatrix x = feature_matrix(x_s, "`x`");
  FitParams p = read_params(params_s);
  FitMonitor monitor(p.settings.ntrees, p.progress, p.progress_after, p.settings.verbose,
                     p.interrupt_after);
  p.settings.after_tree = [&monitor](int trees_done) { return monitor.after_tree(trees_done); };
  try {
    return boost_fit_body(x, p, response_s, valid_s, monitor);
  } catch (const FitStopped&) {
    stopped = true;
    return R_NilValue;
  }
  END_RCPP
}

}  // namespace

extern "C" SEXP quoria_boost_cpp(SEXP x_s, SEXP response_s, SEXP params_s, SEXP valid_s) {
  bool stopped = false;
  const SEXP out = boost_fit(x_s, response_s, params_s, valid_s, stopped);
  if (stopped) {
    // No C++ object lives in this frame: R's interrupt may jump from here.
    // It returns only if a handler resumed, or interrupts are suspended.
    Rf_onintr();
    Rf_error("the fit was interrupted.");
  }
  return out;
}

// The gradients and hessians of the first iteration, at the objective's
// initial score plus the offsets; for "competing", of the all-cause Cox
// hazard (an event of any cause 1 ... n_causes as the event) at 0 plus the
// offsets, and the loss there. Weights and strata count as in the fit; with
// `estimate_aft_sigma`, at the AFT scale estimated at those scores, as the
// fit's first tree is. Only `objective`, `n_causes`, `aft_sigma` and
// `estimate_aft_sigma` of `params` matter.
extern "C" SEXP quoria_first_gradients_cpp(SEXP response_s, SEXP params_s) {
  BEGIN_RCPP
  const FitParams p = read_params(params_s);
  const ResponseArgs r = read_response(response_s, "response", p, -1);
  const std::size_t n = static_cast<std::size_t>(r.time.size());
  if (r.time.size() > INT_MAX) fail("`response$time` must have fewer than 2^31 elements.");
  Rcpp::NumericVector grad(static_cast<R_xlen_t>(n));
  Rcpp::NumericVector hess(static_cast<R_xlen_t>(n));
  ObjectiveKind kind = ObjectiveKind::cox;
  std::vector<int> any_cause;
  Response response;
  if (p.competing) {
    any_cause.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      any_cause[i] = r.status[static_cast<R_xlen_t>(i)] >= 1 &&
                     r.status[static_cast<R_xlen_t>(i)] <= p.n_causes;
    }
    response.time = as_span(r.time);
    response.status = StatusSpan(any_cause.data(), n);
    response.weight = as_span(r.weight);
  } else {
    kind = select_objective(p.objective);
    response = as_response(r, p);
  }
  const double init =
      p.competing ? 0.0 : initial_score(kind, response.time, response.status, response.weight);
  std::vector<double> score(n, init);
  for (R_xlen_t i = 0; i < r.offset.size(); ++i) score[static_cast<std::size_t>(i)] += r.offset[i];
  const TimeBlocks blocks = uses_time_order(kind)
                                ? group_time_blocks(response.time, as_span(r.strata),
                                                    as_span(r.start))
                                : TimeBlocks();
  if (p.estimate_aft_sigma) {
    response.aft_sigma = aft_sigma_estimate(ScoreSpan(score), response.time, response.status,
                                            response.weight, response.aft_sigma,
                                            aft_sigma_full_steps, response.start);
  }
  ObjectiveScratch scratch;
  objective_grad_hess(kind, ScoreSpan(score), response, blocks, scratch, as_mut_span(grad),
                      as_mut_span(hess));
  const double loss = objective_loss(kind, ScoreSpan(score), response, blocks, scratch);
  return Rcpp::List::create(Rcpp::Named("grad") = grad, Rcpp::Named("hess") = hess,
                            Rcpp::Named("init_score") = init, Rcpp::Named("loss") = loss);
  END_RCPP
}
