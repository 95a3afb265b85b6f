// The response lists of the named fit entry, read by element name.
#include "host/response_reader.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "host/convert.h"

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

// The elements a response list may hold, by name.
enum Slot { time_slot, status_slot, fg_weight_slot, weight_slot, offset_slot, strata_slot,
            // The enumerators index both slot_names and the found array of read_response, so the
            // two lists must keep the same order. n_slots stands last and is therefore the number
            // of slots, and also the search result for an unknown name.
            start_slot, id_slot, n_slots };
const char* const slot_names[n_slots] = {"time",   "status", "fg_weight", "weight",
                                         "offset", "strata", "start",     "id"};

// Whole numbers without NA in [lo, hi] (event, strata and subject codes); R
// would truncate others. `range` says the range in the message ("" for the
// int range).
void check_codes(SEXP v, const std::string& label, double lo, double hi, const std::string& range) {
  const R_xlen_t n = Rf_xlength(v);
  for (R_xlen_t i = 0; i < n; ++i) {
    double x;
    if (TYPEOF(v) == REALSXP) {
      x = REAL(v)[i];
    } else {
      // NA_LOGICAL and NA_INTEGER are the same int, so the one test on the next line catches a
      // missing value of either type.
      const int k = TYPEOF(v) == INTSXP ? INTEGER(v)[i] : LOGICAL(v)[i];
      x = k == NA_INTEGER ? NA_REAL : k;
    }
    // The finite test comes first and turns away NA, NaN and infinities; 2.5 then fails because
    // its floor is 2.
    if (!std::isfinite(x) || x != std::floor(x) || x < lo || x > hi) {
      fail(label + " must hold whole numbers" + (range.empty() ? " (no NA)" : " " + range) +
           "; element " + std::to_string(i + 1) + " is not one.");
    }
  }
}

// Finite values (>= 0 with `non_negative`): a NaN weight or offset would
// silently turn every sum it enters into NaN.
void check_finite(const Rcpp::NumericVector& v, const std::string& label, bool non_negative) {
  for (R_xlen_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i]) || (non_negative && v[i] < 0)) {
      fail(label + (non_negative ? " must hold finite, non-negative weights" : " must be finite") +
           "; element " + std::to_string(i + 1) + " is not" + (non_negative ? " one." : "."));
    }
  }
}

// Subject codes, each row's subject numbered by its first row: the order of
// the row sample's draws.
void read_subjects(SEXP id_s, const std::string& label, ResponseArgs& out) {
  // The lower bound is -INT_MAX because the int below it is R's NA_integer_. This runs before
  // integer_arg, so a fractional code is refused rather than truncated.
  check_codes(id_s, label, -static_cast<double>(INT_MAX), INT_MAX, "");
  const Rcpp::IntegerVector id = integer_arg(id_s);
  const R_xlen_t n = id.size();
  for (R_xlen_t i = 0; i < n; ++i) {
    // The range 1 ... n is what lets a code index rank_of_code below, which has n + 1 elements
    // with element 0 unused.
    if (id[i] < 1 || id[i] > n) {
      fail(label + " must hold subject codes 1 ... " + std::to_string(n) +
           " (at most one subject per row); element " + std::to_string(i + 1) + " is " +
           std::to_string(id[i]) + ".");
    }
  }
  std::vector<int> rank_of_code(static_cast<std::size_t>(n) + 1, -1);
  out.subject.resize(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    // A reference, so that a new number is stored in the table for the subject's later rows. Codes
    // 3, 1, 3, 2 give subjects 0, 1, 0, 2 and n_subjects = 3.
    int& rank = rank_of_code[static_cast<std::size_t>(id[i])];
    if (rank < 0) rank = out.n_subjects++;
    out.subject[static_cast<std::size_t>(i)] = rank;
  }
}

}  // namespace

// Works in three passes: match names to slots, check type and length of what was found, then check
// values and convert. The later passes index the vectors by row and rely on the lengths checked
// before them. p.objective must already be set, as read_fit_params does.
ResponseArgs read_response(SEXP list, const std::string& list_name, const FitParams& p,
                           R_xlen_t rows, const char* extra) {
  const ObjectiveTraits& t = *p.objective;
  const std::string what = "`" + list_name + "`";
  const auto label = [&](int k) { return "`" + list_name + "$" + slot_names[k] + "`"; };
  if (TYPEOF(list) != VECSXP) {
    fail(what + " must be a list with elements `time` and `status`" +
         (t.fg_weight ? " and `fg_weight`." : "."));
  }
  const std::vector<std::string> names = element_names(list, what);
  // A null pointer means not given. An element given as R's NULL is R_NilValue, which is not a
  // null pointer, so it counts as given and fails the type check below.
  SEXP found[n_slots] = {};
  bool extra_seen = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // element_names returns an NA name as "" too, so both end here.
    if (name.empty()) fail(what + " has an element without a name; every element needs one.");
    // Tested before the slots, so the extra element is not reported as unknown; its content is not
    // looked at here.
    if (extra != nullptr && name == extra) {
      if (extra_seen) fail(what + " gives `" + name + "` twice.");
      extra_seen = true;
      continue;
    }
    int k = 0;
    while (k < n_slots && name != slot_names[k]) ++k;
    if (k == n_slots) fail(what + " has an unknown element `" + name + "`.");
    // A pointer to the trait that permits this slot; it stays null for slots open to every
    // objective.
    bool ObjectiveTraits::*taken_by = nullptr;
    if (k == fg_weight_slot) taken_by = &ObjectiveTraits::fg_weight;
    if (k == strata_slot) taken_by = &ObjectiveTraits::strata;
    if (k == start_slot) taken_by = &ObjectiveTraits::entry;
    if (taken_by != nullptr && !(t.*taken_by)) {
      fail(label(k) + " is read only by " + quoted_objectives(taken_by) + ".");
    }
    // Subjects matter only to the row sample, which the validation rows are not in.
    if (k == id_slot && list_name != "response") {
      fail(label(k) + " is not read: subjects are used only by the row sample of the "
                      "training rows.");
    }
    if (found[k] != nullptr) fail(what + " gives `" + name + "` twice.");
    found[k] = VECTOR_ELT(list, static_cast<R_xlen_t>(i));
  }
  for (int k = 0; k < n_slots; ++k) {
    if (found[k] == nullptr) {
      const bool required =
          k == time_slot || k == status_slot || (k == fg_weight_slot && t.fg_weight);
      if (required) fail(what + " lacks the element `" + slot_names[k] + "`.");
      continue;
    }
    const int type = TYPEOF(found[k]);
    // A factor is stored as integers but carries a class, so the object test is what refuses it.
    if ((type != REALSXP && type != INTSXP && type != LGLSXP) || Rf_isObject(found[k])) {
      fail(label(k) + " must be a numeric vector.");
    }
    // With rows = -1 the first vector present sets the length. That is `time`, since it is slot 0
    // and its absence has already failed.
    if (rows < 0) rows = Rf_xlength(found[k]);
    if (Rf_xlength(found[k]) != rows) {
      fail(label(k) + " must have one element per row (" + std::to_string(rows) + "); it has " +
           std::to_string(Rf_xlength(found[k])) + ".");
    }
  }
  // The competing fit's status codes index its causes.
  if (t.competing) {
    // With n_causes = 2 the codes 0, 1 and 2 pass and 3 fails.
    check_codes(found[status_slot], label(status_slot), 0, p.n_causes,
                "0 ... " + std::to_string(p.n_causes));
  } else {
    check_codes(found[status_slot], label(status_slot), -static_cast<double>(INT_MAX), INT_MAX, "");
  }
  ResponseArgs out;
  out.time = numeric_arg(found[time_slot]);
  out.status = integer_arg(found[status_slot]);
  if (found[fg_weight_slot] != nullptr) out.fg_weight = numeric_arg(found[fg_weight_slot]);
  if (found[weight_slot] != nullptr) {
    out.weight = numeric_arg(found[weight_slot]);
    check_finite(out.weight, label(weight_slot), true);
  }
  if (found[offset_slot] != nullptr) {
    out.offset = numeric_arg(found[offset_slot]);
    check_finite(out.offset, label(offset_slot), false);
  }
  if (found[strata_slot] != nullptr) {
    check_codes(found[strata_slot], label(strata_slot), 1, INT_MAX, ">= 1");
    out.strata = integer_arg(found[strata_slot]);
  }
  if (found[id_slot] != nullptr) read_subjects(found[id_slot], label(id_slot), out);
  if (found[start_slot] != nullptr) {
    out.start = numeric_arg(found[start_slot]);
    // A row is at risk on (start, time]: the late-entry sums need a start below its time.
    for (R_xlen_t i = 0; i < out.start.size(); ++i) {
      // Written as a negated "below" so that a NaN time, for which every comparison is false,
      // fails as well.
      if (!std::isfinite(out.start[i]) || !(out.start[i] < out.time[i])) {
        fail(label(start_slot) + " must be finite and below `" + list_name +
             "$time` on every row; row " + std::to_string(i + 1) + " is not.");
      }
    }
  }
  return out;
}

// Copies no rows: each span views a vector held by r, and a vector not given becomes an empty
// span. The subject codes are not passed on here.
FitRows fit_rows(const ResponseArgs& r) {
  FitRows out;
  out.time = as_span(r.time);
  out.status = as_span(r.status);
  out.weight = as_span(r.weight);
  out.strata = as_span(r.strata);
  out.offset = as_span(r.offset);
  out.entry = as_span(r.start);
  out.fg_weight = as_span(r.fg_weight);
  return out;
}
