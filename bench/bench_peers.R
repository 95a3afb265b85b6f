# Whole-fit timings of quoria against xgboost's and LightGBM's histogram
# methods at equal settings: 100 trees of depth 6, 255 bins, learning rate
# 0.1, L2 penalty 1, min hessian 1e-3, on the data of synthetic_data.R
# (1e6 x 20 with 5% missing; 2e5 rows for cox and aft). Each fit runs in its own R
# process; the seconds include binning (quoria_boost_cpp bins inside the fit,
# the peers build their datasets inside the timing too).
#
#   R_LIBS=<lib with quoria, xgboost, lightgbm> Rscript bench/bench_peers.R
#
# "quoria_subtract" is quoria with histogram = "subtract". Peers that are not
# installed are skipped; without the R xgboost package,
# python3 with xgboost is used when present. Sizes: BENCH_N, BENCH_N_COX,
# BENCH_P, BENCH_NTREES as in synthetic_data.R.
# Sizes (n, n_cox, p, ntrees) and make_data() come from synthetic_data.R.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))

fit_quoria <- function(d, objective, n_threads, histogram = "exact") {
  time <- switch(objective, regression = d$y, binary = d$label, d$time)
  response <- list(time = time, status = d$status)
  params <- fit_params(objective, ntrees = ntrees, min_node_size = 1L, seed = 1L,
                       n_threads = n_threads, histogram = histogram, progress = FALSE)
  system.time(.Call(quoria:::quoria_boost_cpp, d$x, response, params, NULL))[["elapsed"]]
}

# xgboost's settings for the same start as quoria's: its base_score is given
# on the scale of the prediction, not of the margin. A Cox base_score of 0
# is a margin of log(0) = -Inf, at which every tree is a single leaf; 1 is a
# margin of 0, quoria's start. AFT starts at the mean log time of the events
# (quoria's start), normal errors of scale 1 (the scale fit_params() fixes for
# quoria), censored rows bounded above by +Inf.
xgboost_objective <- function(objective) {
  switch(objective, regression = "reg:squarederror", binary = "binary:logistic",
         cox = "survival:cox", aft = "survival:aft")
}
xgboost_base_score <- function(d, objective) {
  switch(objective, regression = 0, binary = 0.5, cox = 1,
         aft = exp(mean(log(d$time[d$status == 1]))))
}
xgboost_label <- function(d, objective) {
  switch(objective, regression = d$y, binary = d$label,
         cox = ifelse(d$status == 1, d$time, -d$time), aft = d$time)
}

fit_xgboost <- function(d, objective, n_threads) {
  params <- list(objective = xgboost_objective(objective), tree_method = "hist", max_depth = 6,
                 eta = 0.1, max_bin = 256, lambda = 1, alpha = 0, gamma = 0,
                 min_child_weight = 1e-3, nthread = n_threads,
                 base_score = xgboost_base_score(d, objective))
  if (objective == "aft") {
    params$aft_loss_distribution <- "normal"
    params$aft_loss_distribution_scale <- 1
  }
  system.time({
    dm <- xgboost::xgb.DMatrix(d$x, missing = NA, nthread = n_threads)
    if (objective == "aft") {
      xgboost::setinfo(dm, "label_lower_bound", d$time)
      xgboost::setinfo(dm, "label_upper_bound", ifelse(d$status == 1, d$time, Inf))
    } else {
      xgboost::setinfo(dm, "label", xgboost_label(d, objective))
    }
    xgboost::xgb.train(params, dm, nrounds = ntrees, verbose = 0)
  })[["elapsed"]]
}

# xgboost through Debian's python3-xgboost when the R package is not
# installed (CRAN's needs a newer R): the matrix goes to a file first, and the
# python process times the same steps, DMatrix construction included.
xgboost_python <- function() {
  py <- Sys.which("python3")
  for (cand in c(py, "/usr/bin/python3")) {
    if (nzchar(cand) && system2(cand, c("-c", shQuote("import xgboost")), stdout = FALSE,
                                stderr = FALSE) == 0) return(cand)
  }
  ""
}

fit_xgboost_python <- function(d, objective, n_threads) {
  label <- xgboost_label(d, objective)
  obj <- xgboost_objective(objective)
  dir <- tempfile("xgb")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeBin(as.vector(t(d$x)), file.path(dir, "x.bin"))
  writeBin(as.double(label), file.path(dir, "y.bin"))
  writeBin(as.double(d$status), file.path(dir, "status.bin"))
  script <- file.path(dir, "fit.py")
  writeLines(c(
    "import sys, time, numpy as np, xgboost as xgb",
    "d, n, p, obj, nt, ntrees = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6])",
    "base = float(sys.argv[7])",
    "x = np.fromfile(d + '/x.bin').reshape(n, p); y = np.fromfile(d + '/y.bin')",
    "status = np.fromfile(d + '/status.bin')",
    "t = time.time()",
    "dm = xgb.DMatrix(x, missing=np.nan, nthread=nt)",
    "if obj == 'survival:aft':",
    "    dm.set_float_info('label_lower_bound', y)",
    "    dm.set_float_info('label_upper_bound', np.where(status == 1, y, np.inf))",
    "else:",
    "    dm.set_label(y)",
    "params = dict(objective=obj, tree_method='hist', max_depth=6, eta=0.1, max_bin=256,",
    "              reg_lambda=1, reg_alpha=0, gamma=0, min_child_weight=1e-3, nthread=nt,",
    "              base_score=base)",
    "if obj == 'survival:aft':",
    "    params.update(aft_loss_distribution='normal', aft_loss_distribution_scale=1.0)",
    "xgb.train(params, dm, num_boost_round=ntrees)",
    "print(time.time() - t)"), script)
  out <- system2(xgboost_python(), c(script, dir, nrow(d$x), ncol(d$x), obj, n_threads, ntrees,
                                     format(xgboost_base_score(d, objective), digits = 17)),
                 stdout = TRUE)
  as.numeric(tail(out, 1))
}

fit_lightgbm <- function(d, objective, n_threads) {
  if (objective %in% c("cox", "aft")) return(NA)
  label <- if (objective == "regression") d$y else d$label
  params <- list(objective = objective, max_depth = 6, num_leaves = 64, learning_rate = 0.1,
                 max_bin = 255, lambda_l2 = 1, min_data_in_leaf = 1,
                 min_sum_hessian_in_leaf = 1e-3, num_threads = n_threads, verbose = -1,
                 force_col_wise = TRUE, deterministic = TRUE)
  system.time({
    ds <- lightgbm::lgb.Dataset(d$x, label = label, params = list(max_bin = 255, verbose = -1))
    lightgbm::lgb.train(params, ds, nrounds = ntrees, verbose = -1)
  })[["elapsed"]]
}

run_one <- function(library_name, objective, n_threads) {
  survival <- objective %in% c("cox", "aft")
  d <- make_data(if (survival) n_cox else n, p, seed = if (survival) 2 else 1)
  # loading stays out of the timing
  if (library_name != "xgboost_py") loadNamespace(sub("_subtract$", "", library_name))
  fit <- switch(library_name, quoria = fit_quoria, xgboost = fit_xgboost,
                quoria_subtract = function(...) fit_quoria(..., histogram = "subtract"),
                xgboost_py = fit_xgboost_python, lightgbm = fit_lightgbm)
  secs <- fit(d, objective, n_threads)
  if (!is.na(secs)) {
    cat(sprintf("%-10s %-9s %8d %7d %10.2f %12.4f\n", objective, library_name, nrow(d$x),
                n_threads, secs, secs / ntrees))
  }
}

cmd <- commandArgs(trailingOnly = TRUE)
if (length(cmd) == 3) {
  run_one(cmd[1], cmd[2], as.integer(cmd[3]))
} else {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  libs <- c("quoria", "xgboost", "lightgbm")
  libs <- libs[vapply(libs, requireNamespace, logical(1), quietly = TRUE)]
  if ("quoria" %in% libs) libs <- append(libs, "quoria_subtract", after = 1L)
  if (!"xgboost" %in% libs && nzchar(xgboost_python())) libs <- c(libs, "xgboost_py")
  cat(sprintf("%g x %g (cox, aft %g x %g), %d trees of depth 6, 255 bins; load average %s\n",
              n, p, n_cox, p, ntrees, paste(readLines("/proc/loadavg"), collapse = "")))
  cat(sprintf("%-10s %-9s %8s %7s %10s %12s\n", "objective", "library", "rows", "threads",
              "seconds", "sec_per_tree"))
  for (objective in c("regression", "binary", "cox", "aft")) {
    for (n_threads in c(1L, 2L)) {
      for (lib in libs) {
        system2(file.path(R.home("bin"), "Rscript"), c(script, lib, objective, n_threads))
      }
    }
  }
}
