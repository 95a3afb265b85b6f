# Exact against subtract histograms: seconds (elapsed and CPU) per fit and the
# held-out loss of each mode, runs interleaved (exact, subtract, exact, ...)
# so that load from other processes falls on both modes alike.
#
#   R_LIBS=<lib> Rscript bench/bench_subtract.R [objectives] [reps] [threads]
#
# objectives: comma-separated among regression, binary, cox, aft, competing
# (default all); reps: runs per mode (default 2); threads (default 2).
# Sizes from synthetic_data.R: BENCH_N rows for regression and binary
# (default 1e6), BENCH_N_COX for cox, aft and the 3-cause competing fit
# (default 2e5), BENCH_P features (default 20), BENCH_NTREES trees (default
# 100); depth 6, 255 bins. The held-out rows (a tenth as many, drawn with
# the training rows) give the validation loss after the last tree; scoring
# them each iteration is included in the seconds of both modes.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
library(quoria)

cli <- commandArgs(trailingOnly = TRUE)
objectives <- if (length(cli) >= 1) strsplit(cli[1], ",")[[1]] else
  c("regression", "binary", "cox", "aft", "competing")
reps <- if (length(cli) >= 2) as.integer(cli[2]) else 2L
threads <- if (length(cli) >= 3) as.integer(cli[3]) else 2L

split_rows <- function(d, n_train) {
  take <- function(rows) lapply(d, function(v) if (is.matrix(v)) v[rows, , drop = FALSE] else v[rows])
  list(train = take(seq_len(n_train)), valid = take(-seq_len(n_train)))
}

problem <- function(objective) {
  rows <- if (objective %in% c("regression", "binary")) n else n_cox
  n_all <- rows + rows %/% 10
  if (objective == "competing") {
    d <- make_competing(n_all, p, 3L)
  } else {
    d <- make_data(n_all, p, seed = if (objective %in% c("cox", "aft")) 2 else 1)
    d$time <- switch(objective, regression = d$y, binary = d$label, d$time)
    d <- d[c("x", "time", "status")]
  }
  split_rows(d, rows)
}

fit_once <- function(objective, data, mode) {
  # All trees are grown: early_stopping_rounds is above ntrees (fit_params()).
  params <- fit_params(objective, ntrees = ntrees, min_node_size = 1L, seed = 1L,
                       n_threads = threads, histogram = mode, progress = FALSE)
  if (objective == "competing") {
    params$n_causes <- 3L
    params$min_node_size <- 20L
    params$min_hess <- 0
  }
  tr <- data$train
  va <- data$valid
  invisible(gc())
  t <- system.time(fit <- .Call(quoria:::quoria_boost_cpp, tr$x,
                                list(time = tr$time, status = tr$status), params,
                                list(x = va$x, time = va$time, status = va$status)))
  h <- fit$validation_history
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]], loss = h[length(h)])
}

cat(sprintf("%g x %g (survival %g x %g), %d trees of depth 6, 255 bins, %d threads; load %s\n",
            n, p, n_cox, p, ntrees, threads, paste(readLines("/proc/loadavg"), collapse = "")))
cat(sprintf("%-10s %-8s %4s %9s %9s %14s\n", "objective", "mode", "rep", "elapsed", "cpu",
            "heldout_loss"))
for (objective in objectives) {
  data <- problem(objective)
  for (r in seq_len(reps)) {
    for (mode in c("exact", "subtract")) {
      res <- fit_once(objective, data, mode)
      cat(sprintf("%-10s %-8s %4d %9.2f %9.2f %14.8g\n", objective, mode, r, res[["elapsed"]],
                  res[["cpu"]], res[["loss"]]))
    }
  }
}
