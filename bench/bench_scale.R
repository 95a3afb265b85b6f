# How the cost of a fit grows with rows and with trees: regression on 1e7 x 20
# (1.6 GB of doubles) with the exact histograms and with sibling subtraction
# (`histogram = "subtract"` of quoria_boost_cpp; skipped while that setting is
# unknown), beside LightGBM at equal settings when installed; and the fit at
# 1e6 rows with 100 and with 1,000 trees. Every fit runs in its own R process;
# its seconds include binning, its memory is the peak resident size the fit
# adds to the process (VmHWM of /proc/self/status, reset before the fit; Linux
# only, NA elsewhere). 100 trees of depth 6, 255 bins, learning rate 0.1,
# min_node_size 1, on make_data() of synthetic_data.R (5% missing).
#
#   BENCH_SCALE=1 R_LIBS=<lib with quoria[, lightgbm]> Rscript bench/bench_scale.R
#
# It takes tens of minutes and about 5 GB of memory, so `make bench` runs it
# only with BENCH_SCALE=1 set; without it the script says so and exits.
# BENCH_SCALE_N (default 1e7) sets the large row count, BENCH_N (default 1e6)
# the rows of the tree-count comparison, BENCH_NTREES (default 100) the trees
# (ten times as many in the long fit), BENCH_THREADS (default 2) the threads of
# every fit, BENCH_P the features.
if (!nzchar(Sys.getenv("BENCH_SCALE"))) {
  cat("bench_scale.R: set BENCH_SCALE=1 to run it (tens of minutes, about 5 GB).\n")
  quit(save = "no")
}
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
n_large <- env_num("BENCH_SCALE_N", 1e7)
threads <- as.integer(env_num("BENCH_THREADS", 2))

resident_mb <- function() {
  if (!file.exists("/proc/self/status")) return(c(rss = NA, peak = NA))
  s <- readLines("/proc/self/status")
  kb <- function(key) as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(key, s, value = TRUE)))
  c(rss = kb("^VmRSS:") / 1024, peak = kb("^VmHWM:") / 1024)
}

quoria_params <- function(trees, mode) {
  params <- fit_params("regression", ntrees = trees, min_node_size = 1L, seed = 1L,
                       n_threads = threads, progress = FALSE)
  # "default": a quoria without the setting, whose fits are exact.
  if (mode == "default") params$histogram <- NULL else params$histogram <- mode
  params
}

# Whether quoria_boost_cpp reads `histogram`: a one-row fit of no trees with it.
knows_histogram <- function() {
  params <- fit_params("regression", ntrees = 0L, histogram = "exact")
  ok <- tryCatch({
    .Call(quoria:::quoria_boost_cpp, matrix(0, 1, 1), list(time = 0, status = 1L), params, NULL)
    TRUE
  }, error = function(e) !grepl("histogram", conditionMessage(e)))
  isTRUE(ok)
}

# Runs in the child; prints "seconds peak_MB", or "NA NA" when this quoria
# does not know the histogram mode asked for.
child <- function(who, rows, trees, mode) {
  d <- make_data(rows, p)
  loadNamespace("quoria")
  if (who == "lightgbm") loadNamespace("lightgbm")
  invisible(gc())
  if (file.exists("/proc/self/clear_refs")) cat("5", file = "/proc/self/clear_refs")
  before <- resident_mb()
  fit <- function() {
    if (who == "lightgbm") {
      # The settings of bench_peers.R, column-wise histograms included.
      ds <- lightgbm::lgb.Dataset(d$x, label = d$y, params = list(max_bin = 255L, verbose = -1L))
      return(lightgbm::lgb.train(
        list(objective = "regression", num_leaves = 64L, max_depth = 6L, learning_rate = 0.1,
             max_bin = 255L, lambda_l2 = 1, min_data_in_leaf = 1L,
             min_sum_hessian_in_leaf = 1e-3, num_threads = threads, verbose = -1L,
             force_col_wise = TRUE, deterministic = TRUE),
        ds, nrounds = trees))
    }
    .Call(quoria:::quoria_boost_cpp, d$x, list(time = d$y, status = d$status),
          quoria_params(trees, mode), NULL)
  }
  # A quoria without the setting fits exactly, so "exact" then runs without it.
  if (who == "quoria" && mode == "exact" && !knows_histogram()) mode <- "default"
  elapsed <- tryCatch({
    start <- proc.time()[["elapsed"]]
    fit()
    proc.time()[["elapsed"]] - start
  }, error = function(e) {
    if (!grepl("histogram", conditionMessage(e))) stop(e)
    NA_real_
  })
  after <- resident_mb()
  cat(sprintf("%s %s\n", format(elapsed), format(after[["peak"]] - before[["rss"]])))
}

args <- commandArgs(TRUE)
if (length(args) == 4L) {
  child(args[1L], as.numeric(args[2L]), as.integer(args[3L]), args[4L])
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
have_lgb <- requireNamespace("lightgbm", quietly = TRUE)

run <- function(who, rows, trees, mode) {
  out <- system2(rscript, c(script, who, format(rows, scientific = FALSE), trees, mode),
                 stdout = TRUE)
  v <- suppressWarnings(as.numeric(strsplit(utils::tail(out, 1L), " ")[[1L]]))
  label <- if (who == "lightgbm") "LightGBM" else paste0("quoria, ", mode)
  if (is.na(v[1L])) {
    cat(sprintf("%-18s %6s %6d   skipped: this quoria has no `histogram = \"%s\"`\n",
                label, format(rows, scientific = TRUE), trees, mode))
  } else {
    cat(sprintf("%-18s %6s %6d %9.1f %9.3f %9.0f\n", label, format(rows, scientific = TRUE),
                trees, v[1L], v[1L] / trees, v[2L]))
  }
  invisible(v)
}

cat(sprintf("regression fits, %g features, depth 6, 255 bins, %d threads\n", p, threads))
cat(sprintf("%-18s %6s %6s %9s %9s %9s\n", "fit", "rows", "trees", "seconds", "s/tree",
            "peak MB"))
for (mode in c("exact", "subtract")) run("quoria", n_large, ntrees, mode)
if (have_lgb) run("lightgbm", n_large, ntrees, "default")
for (trees in c(ntrees, 10L * ntrees)) {
  for (mode in c("exact", "subtract")) run("quoria", n, trees, mode)
  if (have_lgb) run("lightgbm", n, trees, "default")
}
if (!have_lgb) cat("LightGBM not installed: skipped.\n")
