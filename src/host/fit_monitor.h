// What a fit of the named entry runs between trees: the check for a user
// interrupt and the progress line of long fits.
#pragma once

#include <chrono>
#include <string>

// The interrupt check and, once the fit has run `after` seconds, a progress
// line on R's error stream with the share of trees grown and the time left at
// the pace so far (early stopping may end the fit sooner). The line is
// rewritten in place about every second; with `whole_lines` (the iteration
// lines of verbose = TRUE go to the same console) it is a new line about every
// ten seconds instead. Runs on the calling thread only.
class FitMonitor {
 public:
  FitMonitor(int ntrees, bool show, double after, bool whole_lines, int interrupt_after);
  FitMonitor(const FitMonitor&) = delete;
  FitMonitor& operator=(const FitMonitor&) = delete;
  // A fit that stops by an error or an interrupt leaves no open line.
  ~FitMonitor();

  // False stops the fit: a user interrupt, or `interrupt_after` trees grown.
  bool after_tree(int trees_done);
  // After a fit that ran to its end: the last state of a line shown.
  void finish(int trees_done);

 private:
  using Clock = std::chrono::steady_clock;
  void write(const std::string& text);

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
