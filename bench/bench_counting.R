# Cost of counting-process data in a Cox fit: the same rows fitted as
# right-censored data and as (start, stop] intervals with delayed entry, in
# turn (A B A B ...), through the package's native entry.
#
#   Rscript bench/bench_counting.R [subjects] [rows_per_subject] [runs]
#
# Defaults: 200000 subjects with 5 rows each (1e6 rows), 20 features with 5%
# missing values, 100 trees of depth 6, 255 bins, 2 threads, 3 runs of each.
# Each subject's follow-up is cut into `rows_per_subject` intervals at
# random inner times; the right-censored fit takes each row's stop time and
# event as its own (so both fits have the same rows, times and events).
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
library(quoria)

cli <- commandArgs(trailingOnly = TRUE)
subjects <- if (length(cli) >= 1) as.integer(cli[1]) else 200000L
per <- if (length(cli) >= 2) as.integer(cli[2]) else 5L
runs <- if (length(cli) >= 3) as.integer(cli[3]) else 3L
n <- subjects * per
d <- make_data(n, p)
set.seed(3)
follow <- rexp(subjects, 0.1) + 0.01
cuts <- t(apply(matrix(runif(subjects * (per - 1)), subjects), 1, sort))
cuts <- if (per > 1) cuts * follow else matrix(numeric(0), subjects, 0)
bounds <- cbind(0, cuts, follow)
start <- as.vector(t(bounds[, seq_len(per)]))
stop <- as.vector(t(bounds[, seq_len(per) + 1L]))
last <- rep(seq_len(per) == per, subjects)
event <- as.integer(last & rep(runif(subjects) < 0.6, each = per))

params <- fit_params("cox", ntrees = ntrees, min_node_size = 20L, seed = 1L, n_threads = 2L)
variants <- list(
  `right-censored` = list(time = stop, status = event),
  `counting process` = list(time = stop, status = event, start = start)
)
# Whole-process figures of one fit: elapsed and user CPU seconds, and the
# size of the trees (two fits on different gradients grow different trees,
# so the time per tree and the leaves per tree tell the objective's cost from
# the growth's).
fit <- function(r) {
  gc()
  t0 <- proc.time()
  m <- .Call(quoria:::quoria_boost_cpp, d$x, r, params, NULL)
  t <- proc.time() - t0
  leaves <- vapply(m$trees, function(tr) sum(tr$left < 0L), numeric(1))
  c(elapsed = t[["elapsed"]], user = t[["user.self"]] + t[["user.child"]],
    trees = length(m$trees), leaves = mean(leaves))
}
stats <- c("elapsed", "user", "trees", "leaves")
res <- array(NA_real_, c(runs, length(variants), length(stats)),
             dimnames = list(NULL, names(variants), stats))
for (i in seq_len(runs)) for (v in names(variants)) res[i, v, ] <- fit(variants[[v]])
med <- apply(res, c(2, 3), stats::median)
cat(sprintf("Cox fit, %d rows (%d subjects x %d intervals) x %d features, %d trees of depth 6, 2 threads, %d runs\n",
            n, subjects, per, p, ntrees, runs))
print(data.frame(variant = names(variants), median_s = round(med[, "elapsed"], 3),
                 min_s = round(apply(res[, , "elapsed", drop = FALSE], 2, min), 3),
                 ratio = round(med[, "elapsed"] / med[1L, "elapsed"], 3),
                 user_s = round(med[, "user"], 3),
                 user_ratio = round(med[, "user"] / med[1L, "user"], 3),
                 ms_per_tree = round(1000 * med[, "elapsed"] / med[, "trees"], 1),
                 leaves_per_tree = round(med[, "leaves"], 1), row.names = NULL))
