# Speed of prediction and scoring through the public functions, and of the
# fit's pass over its training rows for node covers.
#
#   R_LIBS=<lib> Rscript bench/bench_predict.R [n_rows] [distinct_times] [runs]
#
# Defaults: 100000 rows, 3000 distinct times, 3 runs. Fits and predictions
# use 2 threads.
#
# Competing risks: three causes fitted by quoria_competing() (100 trees of
# depth 6, 20 features with 2% missing), times rounded up to a grid of
# `distinct_times` steps below their 99.9% quantile (the default gives 2431
# distinct times, 2276 of them event times, at 1e5 rows). Timed on as many
# held-out rows: predict() of the cumulative incidences at 20 times and at
# the default times (every event time of any cause), of the link, and
# concordance(). The incidences at the default times are rows x times x 3
# doubles; when they would pass BENCH_PREDICT_MAX_GB (default 2) they are
# timed on the first rows that fit, and the table says how many.
#
# Cox: quoria() on `n_rows` rows of synthetic_data.R (100 trees of depth 6),
# its fit time, the time of quoria:::node_covers() on the training matrix
# as the fit calls it (when the installed package has that function), and
# predict(type = "contrib") on 1000 rows.
#
# Each step is timed `runs` times; the table gives the median elapsed
# seconds and, beside it, the fastest and slowest runs. The competing-risks
# fit is timed once; its node_covers() pass is timed as the Cox one's.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
suppressPackageStartupMessages({
  library(quoria)
  library(survival)
})

cli <- commandArgs(trailingOnly = TRUE)
n <- if (length(cli) >= 1) as.integer(cli[1]) else 100000L
n_times <- if (length(cli) >= 2) as.integer(cli[2]) else 3000L
runs <- if (length(cli) >= 3) as.integer(cli[3]) else 3L
max_gb <- env_num("BENCH_PREDICT_MAX_GB", 2)
p <- 20L
K <- 3L
ntrees <- 100L
threads <- 2L

elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

# Median, fastest and slowest of `runs` timings of expr (evaluated in the
# caller each time).
timed <- function(expr, reps = runs) {
  e <- substitute(expr)
  env <- parent.frame()
  t <- vapply(seq_len(reps), function(i) elapsed(eval(e, env)), numeric(1))
  c(median = stats::median(t), min = min(t), max = max(t))
}

results <- list()
add <- function(step, rows, t) {
  if (length(t) == 1L) t <- c(median = t, min = t, max = t)
  results[[length(results) + 1L]] <<- data.frame(step = step, rows = rows,
                                                  median_s = t[["median"]], min_s = t[["min"]],
                                                  max_s = t[["max"]])
}

cat(sprintf("quoria %s; load average %s\n", utils::packageVersion("quoria"),
            paste(readLines("/proc/loadavg"), collapse = "")))

# Competing risks -------------------------------------------------------------

d <- make_competing(2L * n, p, K, n_times)
train <- seq_len(n)
test <- n + seq_len(n)
x_train <- d$x[train, , drop = FALSE]
x_test <- d$x[test, , drop = FALSE]
y_test <- Surv(d$time[test], factor(d$status[test], 0:K))

t_fit <- elapsed(fit <- quoria_competing(x_train, d$time[train], d$status[train],
                                         ntrees = ntrees, max_depth = 6, seed = 1,
                                         n_threads = threads))
add("competing: quoria_competing() fit", n, t_fit)

# The pass over the training rows that the fit makes for the covers of the
# shared trees, as fit_competing() calls it (when the package has it).
node_covers <- tryCatch(get("node_covers", envir = asNamespace("quoria"), inherits = FALSE),
                        error = function(e) NULL)
if (is.function(node_covers)) {
  x_enc <- x_train
  storage.mode(x_enc) <- "double"
  add("competing: node_covers() on the training rows", n,
      timed(covers <- node_covers(if (is.null(fit$fits)) fit else fit$fits[[1L]], x_enc,
                                  threads)))
  if (!identical(covers, attr(fit, "info")$node_covers)) {
    stop("node_covers() did not reproduce the covers stored with the competing-risks fit")
  }
  rm(covers, x_enc)
}

event_times <- sort(unique(d$time[train][d$status[train] > 0L]))
m <- length(event_times)
cat(sprintf(paste("competing: %d training rows x %d features, %d causes, %d trees of depth 6;",
                  "%d distinct times, %d distinct event times (the default times)\n"),
            n, p, K, ntrees, length(unique(d$time[train])), m))

times20 <- unname(stats::quantile(event_times, seq(0.05, 0.95, length.out = 20), type = 1))
add("competing: predict cif, 20 times", n,
    timed(cif20 <- predict(fit, x_test, type = "cif", times = times20)))
stopifnot(identical(dim(cif20), c(n, 20L, K)))
rm(cif20)

# The default times give rows x m x K doubles.
fit_rows <- as.integer(min(n, floor(max_gb * 2^30 / (8 * m * K))))
if (fit_rows >= 1L) {
  xd <- x_test[seq_len(fit_rows), , drop = FALSE]
  add(sprintf("competing: predict cif, default times (%d)", m), fit_rows,
      timed(cif_all <- predict(fit, xd, type = "cif")))
  stopifnot(identical(dim(cif_all), c(fit_rows, m, K)))
  rm(cif_all, xd)
} else {
  cat("competing: predict cif at the default times skipped: one row passes the memory bound\n")
}

add("competing: predict link", n, timed(eta <- predict(fit, x_test, type = "link")))
stopifnot(identical(dim(eta), c(n, K)))

add("competing: concordance()", n,
    timed(conc <- concordance(fit, newdata = x_test, y = y_test)))
cat(sprintf("competing: held-out concordance %s\n",
            paste(sprintf("%.4f", conc$concordance), collapse = " ")))
rm(fit, d, x_train, x_test, y_test, eta, conc)
invisible(gc())

# Cox -------------------------------------------------------------------------

dc <- make_data(n, p, seed = 2)
y_cox <- Surv(dc$time, dc$status)
add("cox: quoria() fit", n,
    timed(cox <- quoria(dc$x, y_cox, "cox", ntrees = ntrees, max_depth = 6, seed = 1,
                        n_threads = threads)))

if (is.function(node_covers)) {
  # As fit_single() calls it: the model list, the encoded training matrix (a
  # double matrix without column names here) and the fit's threads.
  x_enc <- dc$x
  storage.mode(x_enc) <- "double"
  add("cox: node_covers() on the training rows", n,
      timed(covers <- node_covers(cox, x_enc, threads)))
  if (!identical(covers, attr(cox, "info")$node_covers)) {
    stop("node_covers() did not reproduce the covers stored with the fit")
  }
  rm(covers, x_enc)
} else {
  cat("the installed package has no node_covers(): the fits keep their own covers\n")
}

x1000 <- dc$x[seq_len(1000L), , drop = FALSE]
add("cox: predict contrib", 1000L, timed(contrib <- predict(cox, x1000, type = "contrib")))
stopifnot(identical(dim(contrib), c(1000L, p + 1L)))

cat("\n")
print(do.call(rbind, results), digits = 3, row.names = FALSE, right = FALSE)
