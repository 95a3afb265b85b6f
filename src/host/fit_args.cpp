// Conversion and checks of the arguments both fits share.
#include "host/fit_args.h"

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "host/convert.h"

DataArgs::DataArgs(SEXP x_s, SEXP time_s, SEXP status_s)
    : x(matrix_arg(x_s)), time(numeric_arg(time_s)), status(integer_arg(status_s)) {}

void DataArgs::check_lengths() const {
  const R_xlen_t n = x.nrow();
  if (time.size() != n || status.size() != n) {
    throw std::invalid_argument("`time` and `status` must match `nrow(x)`.");
  }
}

namespace {

// Shapes of the validation inputs, checked when validation is on: every
// validation row needs its p features and its response. `lengths` pairs an
// argument name with its length; each must hold at least n_valid elements.
struct NamedLength {
  const char* name;
  std::size_t length;
};

void check_validation_inputs(std::size_t p, std::size_t valid_ncol, std::size_t n_valid,
                             std::initializer_list<NamedLength> lengths) {
  if (valid_ncol != p) {
    throw std::invalid_argument("`x_valid` must have as many columns as `x`.");
  }
  for (const NamedLength& v : lengths) {
    if (v.length < n_valid) {
      throw std::invalid_argument(std::string("`") + v.name +
                                  "` must have at least `nrow(x_valid)` elements.");
    }
  }
}

}  // namespace

SettingsArgs::SettingsArgs(SEXP const* a) {
  BoostSettings& s = settings;
  s.ntrees = int_arg(a[0]);
  s.learning_rate = double_arg(a[1]);
  s.grow.max_depth = int_arg(a[2]);
  s.grow.min_node_size = int_arg(a[3]);
  s.max_bins = int_arg(a[4]);
  s.subsample = double_arg(a[5]);
  s.grow.colsample = double_arg(a[6]);
  s.grow.lambda = double_arg(a[7]);
  s.grow.gamma = double_arg(a[8]);
  s.grow.min_hess = double_arg(a[9]);
  s.seed = int_arg(a[10]);
  s.grow.n_threads = int_arg(a[11]);
  s.verbose = bool_arg(a[12]);
  // Every scalar, the last argument among them, before the validation data.
  s.early_stopping_rounds = int_arg(a[16]);
  x_valid = matrix_arg(a[13]);
  time_valid = numeric_arg(a[14]);
  status_valid = integer_arg(a[15]);
  validation = x_valid.nrow() > 0 && s.early_stopping_rounds > 0;
}

void SettingsArgs::check_validation(const DataArgs& data) const {
  if (!validation) return;
  // Everything the loop reads must be there: nothing is read past a vector.
  check_validation_inputs(static_cast<std::size_t>(data.x.ncol()),
                          static_cast<std::size_t>(x_valid.ncol()),
                          static_cast<std::size_t>(x_valid.nrow()),
                          {{"time_valid", static_cast<std::size_t>(time_valid.size())},
                           {"status_valid", static_cast<std::size_t>(status_valid.size())}});
}

FitBins bin_args(const DataArgs& data, const SettingsArgs& args) {
  return bin_fit_data(as_view(data.x), as_view(args.x_valid), args.validation,
                      args.settings.max_bins, args.settings.grow.n_threads);
}
