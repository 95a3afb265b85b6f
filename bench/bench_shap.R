# Speed of exact per-feature contributions (path-dependent TreeSHAP) and of
# leaf indices, beside xgboost's pred_contribs on a model of the same size:
# 100 trees of depth 6 on the data of synthetic_data.R at 1e5 x 20 (5%
# missing), regression, learning rate 0.1, 255 bins, L2 penalty 1.
#
#   R_LIBS=<lib> Rscript bench/bench_shap.R
#
# Sizes: BENCH_SHAP_N (rows, default 1e5), BENCH_P, BENCH_NTREES. Timings are
# in-process, for the explaining call alone (the fits are not timed), at 1
# and 2 threads: elapsed seconds, and the CPU seconds of all the process's
# threads, which say more on a busy machine. xgboost runs in its own python3
# process on the very same matrix when its python module is installed, and
# is skipped otherwise.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
n <- env_num("BENCH_SHAP_N", 1e5)
suppressPackageStartupMessages(library(quoria))

d <- make_data(n, p)
cat(sprintf("%g x %g, %d trees of depth 6; load average %s\n", n, p, ntrees,
            paste(readLines("/proc/loadavg"), collapse = "")))
fit <- quoria(d$x, d$y, "regression", ntrees = ntrees, max_depth = 6, learning_rate = 0.1,
              max_bins = 255, lambda = 1, min_node_size = 1, seed = 1, n_threads = 2)
leaves <- vapply(fit$trees, function(tree) sum(tree$feature < 0), integer(1))
cat(sprintf("quoria model: %d trees, %.1f leaves per tree on average\n", length(fit$trees),
            mean(leaves)))

secs <- function(expr) {
  t <- system.time(expr)
  c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
}
report <- function(step, threads, t) {
  cat(sprintf("%-24s %7d %10.3f %10.3f\n", step, threads, t[1], t[2]))
}
with_threads <- function(fit, threads) {
  info <- attr(fit, "info")
  info$n_threads <- threads
  attr(fit, "info") <- info
  fit
}

cat(sprintf("%-24s %7s %10s %10s\n", "step", "threads", "elapsed", "cpu"))
# The covers contributions weigh by are counted by the fit and stored with it.
for (threads in c(1L, 2L)) {
  f <- with_threads(fit, threads)
  report("quoria leaf indices", threads, secs(leaf <- quoria:::predict_leaf(f, d$x)))
  report("quoria contributions", threads, secs(contrib <- quoria:::predict_contrib(f, d$x)))
}
eta <- predict(fit, d$x, type = "link")
cat(sprintf("largest |row sum - link prediction|: %.3g\n", max(abs(rowSums(contrib) - eta))))

# xgboost on the same matrix, in its own process.
# The first python3 on the path that has the module (a system package may sit
# behind another python3 earlier on the path).
candidates <- unique(c(Sys.which("python3"), "/usr/bin/python3"))
candidates <- candidates[nzchar(candidates) & file.exists(candidates)]
has_xgb <- vapply(candidates, function(py) {
  system2(py, c("-c", shQuote("import xgboost")), stdout = FALSE, stderr = FALSE) == 0
}, logical(1))
python <- candidates[has_xgb][1]
if (is.na(python)) {
  cat("xgboost (python3) not installed: skipped\n")
} else {
  dir <- tempfile("bench_shap")
  dir.create(dir)
  writeBin(as.vector(d$x), file.path(dir, "x.bin"))
  writeBin(d$y, file.path(dir, "y.bin"))
  script <- file.path(dir, "xgb.py")
  writeLines(c(
    "import sys, time",
    "import numpy as np",
    "import xgboost as xgb",
    "n, p, ntrees, threads = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])",
    "x = np.fromfile(sys.argv[1] + '/x.bin', dtype='<f8').reshape((p, n)).T.copy()",
    "y = np.fromfile(sys.argv[1] + '/y.bin', dtype='<f8')",
    "dm = xgb.DMatrix(x, label=y, missing=np.nan, nthread=threads)",
    "params = {'objective': 'reg:squarederror', 'tree_method': 'hist', 'max_depth': 6,",
    "          'eta': 0.1, 'max_bin': 256, 'lambda': 1, 'min_child_weight': 1e-3,",
    "          'base_score': 0, 'nthread': threads}",
    "bst = xgb.train(params, dm, num_boost_round=ntrees)",
    "start, cpu = time.perf_counter(), time.process_time()",
    "contrib = bst.predict(dm, pred_contribs=True)",
    "elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu",
    "leaves = sum(tree.count('leaf=') for tree in bst.get_dump()) / ntrees",
    "print('%-24s %7d %10.3f %10.3f  (%.1f leaves per tree)' %",
    "      ('xgboost pred_contribs', threads, elapsed, cpu, leaves))"
  ), script)
  for (threads in c(1L, 2L)) {
    system2(python, c(script, dir, sprintf("%d", as.integer(c(n, p, ntrees, threads)))))
  }
  unlink(dir, recursive = TRUE)
}
