# Speed and memory of quoria_boost_cpp on synthetic data: seconds per tree and
# peak resident memory for regression, binary, cox and aft, 1 and 2 threads.
#
#   R_LIBS=<lib> Rscript bench/bench_fit.R
#
# Sizes can be reduced through the environment: BENCH_N (rows, default 1e6),
# BENCH_N_COX (rows for cox, default 2e5), BENCH_P (features, default 20),
# BENCH_NTREES (default 100). Every fit runs in a fresh R process, which
# reports its resident size before the fit and its peak during the fit
# (VmHWM, reset through /proc/self/clear_refs; Linux only). Binning is
# included in the seconds per tree.
# Sizes (n, n_cox, p, ntrees) and make_data() come from synthetic_data.R.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))

status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# One fit in this process; prints one line of results.
run_one <- function(objective, n_threads) {
  library(quoria)
  d <- make_data(if (objective == "cox") n_cox else n, p, seed = if (objective == "cox") 2 else 1)
  time <- switch(objective, regression = d$y, binary = d$label, d$time)
  response <- list(time = time, status = d$status)
  params <- fit_params(objective, ntrees = ntrees, min_node_size = 1L, seed = 1L,
                       n_threads = n_threads)
  invisible(gc())
  before <- status_mb("VmRSS")
  reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                    error = function(e) FALSE, warning = function(w) FALSE)
  elapsed <- system.time(
    fit <- .Call(quoria:::quoria_boost_cpp, d$x, response, params, NULL))[["elapsed"]]
  peak <- if (reset) status_mb("VmHWM") else NA
  cat(sprintf("%-10s %8d %7d %5d %12.4f %9.0f %9.0f\n", objective, nrow(d$x), n_threads,
              length(fit$trees), elapsed / length(fit$trees), before, peak))
}

cmd <- commandArgs(trailingOnly = TRUE)
if (length(cmd) == 2) {
  run_one(cmd[1], as.integer(cmd[2]))
} else {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  cat(sprintf("%g x %g (cox %g x %g), %d trees of depth 6, 255 bins; load average %s\n",
              n, p, n_cox, p, ntrees, paste(readLines("/proc/loadavg"), collapse = "")))
  cat(sprintf("%-10s %8s %7s %5s %12s %9s %9s\n", "objective", "rows", "threads", "trees",
              "sec_per_tree", "rss_mb", "peak_mb"))
  for (objective in c("regression", "binary", "cox", "aft")) {
    for (n_threads in c(1L, 2L)) {
      system2(file.path(R.home("bin"), "Rscript"), c(script, objective, n_threads))
    }
  }
}
