// The interrupt check and progress line between a fit's trees.
#include "host/fit_monitor.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>

namespace {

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

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

FitMonitor::FitMonitor(int ntrees, bool show, double after, bool whole_lines, int interrupt_after)
    : ntrees_(ntrees),
      show_(show),
      after_(after),
      whole_lines_(whole_lines),
      interrupt_after_(interrupt_after),
      start_(Clock::now()) {}

FitMonitor::~FitMonitor() {
  if (open_) REprintf("\n");
}

bool FitMonitor::after_tree(int trees_done) {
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

void FitMonitor::finish(int trees_done) {
  if (!shown_) return;
  write("Growing trees.. Done: " + std::to_string(trees_done) + " trees in " +
        duration_text(seconds_since(start_)) + ".");
  if (open_) REprintf("\n");
  open_ = false;
}

// In place: back to the start of the line, padded over a longer one.
void FitMonitor::write(const std::string& text) {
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
