# Memory that a fit adds to the R process: the peak resident size during the
# fit less the resident size before it, with the data already made and the
# packages already loaded. Each fit runs in its own R process (the peak of a
# process cannot be lowered again by freeing); the peak is the kernel's VmHWM
# of /proc/self/status, reset just before the fit (Linux only).
#
#   R_LIBS=<lib with quoria[, lightgbm]> Rscript bench/bench_memory.R
#
# Rows: quoria through quoria() (the user's path, x passed as a plain double
# matrix) and through the native entry quoria_boost_cpp (exact and subtract
# histograms), at 1 and 2 threads,
# and LightGBM at equal settings when installed: regression, 100 trees of depth
# 6, 255 bins, on make_data() of synthetic_data.R (BENCH_N x BENCH_P, default
# 1e6 x 20, 5% missing). BENCH_NTREES changes the tree count.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))

if (!file.exists("/proc/self/status")) {
  message("bench_memory.R needs /proc/self/status (Linux); skipped.")
  quit(save = "no")
}

# Resident and peak resident size of this process, in MB.
resident_mb <- function() {
  s <- readLines("/proc/self/status")
  kb <- function(key) as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(key, s, value = TRUE)))
  c(rss = kb("^VmRSS:") / 1024, peak = kb("^VmHWM:") / 1024)
}

# Runs in the child: makes the data, loads what the fit needs, resets the
# peak, fits, and prints "peak_added elapsed".
child <- function(how, n_threads) {
  d <- make_data(n, p)
  loadNamespace("quoria")
  options(quoria.progress = FALSE)
  histogram <- if (how == "subtract") "subtract" else "exact"
  if (how == "lightgbm") loadNamespace("lightgbm")
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")  # the peak starts again from here
  before <- resident_mb()
  elapsed <- system.time(switch(how,
    quoria = quoria::quoria(d$x, d$y, objective = "regression", ntrees = ntrees,
                            learning_rate = 0.1, max_depth = 6, min_node_size = 1,
                            max_bins = 255, lambda = 1, min_hess = 1e-3, seed = 1,
                            n_threads = n_threads),
    native = ,
    subtract = .Call(quoria:::quoria_boost_cpp, d$x, list(time = d$y, status = d$status),
                   fit_params("regression", ntrees = ntrees, min_node_size = 1L, seed = 1L,
                              n_threads = n_threads, histogram = histogram, progress = FALSE),
                   NULL),
    lightgbm = {
      ds <- lightgbm::lgb.Dataset(d$x, label = d$y, params = list(max_bin = 255L))
      lightgbm::lgb.train(list(objective = "regression", num_leaves = 64L, max_depth = 6L,
                               learning_rate = 0.1, lambda_l2 = 1, min_data_in_leaf = 1L,
                               min_sum_hessian_in_leaf = 1e-3, num_threads = n_threads,
                               verbose = -1L),
                          ds, nrounds = ntrees)
    }))[["elapsed"]]
  after <- resident_mb()
  cat(sprintf("%.1f %.1f\n", after[["peak"]] - before[["rss"]], elapsed))
}

args <- commandArgs(TRUE)
if (length(args) == 2L) {
  child(args[1L], as.integer(args[2L]))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
have_lgb <- requireNamespace("lightgbm", quietly = TRUE)
cat(sprintf("memory added by a fit, %g x %g, %d trees of depth 6 (regression)\n", n, p, ntrees))
cat(sprintf("%-34s %8s %9s\n", "fit", "peak MB", "seconds"))
for (how in c("quoria", "native", "subtract", if (have_lgb) "lightgbm")) {
  for (threads in c(1L, 2L)) {
    out <- system2(rscript, c(script, how, threads), stdout = TRUE, env = character(0))
    v <- as.numeric(strsplit(utils::tail(out, 1L), " ")[[1L]])
    label <- switch(how, quoria = "quoria()", native = "quoria_boost_cpp",
                    subtract = "quoria_boost_cpp subtract",
                    lightgbm = "LightGBM (lgb.train)")
    cat(sprintf("%-34s %8.0f %9.1f\n", paste0(label, ", ", threads, " thr"), v[1L], v[2L]))
  }
}
if (!have_lgb) cat("LightGBM not installed: skipped.\n")
