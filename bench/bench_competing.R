# Seconds per iteration of the cause-specific hazards fit (K = 3 causes, one
# multi-output tree per iteration) against K separate single-cause Cox fits of
# the same size, each on its cause indicator.
#
#   Rscript bench/bench_competing.R [n_rows] [ntrees] [threads, comma-separated] [histogram]
#
# Defaults: 200000 rows, 20 features (2% missing), 100 trees of depth 6,
# 255 bins, threads 1 and 2, histogram "exact" (both fits use the same mode).
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
library(quoria)

cli <- commandArgs(trailingOnly = TRUE)
n <- if (length(cli) >= 1) as.integer(cli[1]) else 200000L
ntrees <- if (length(cli) >= 2) as.integer(cli[2]) else 100L
threads <- if (length(cli) >= 3) as.integer(strsplit(cli[3], ",")[[1]]) else c(1L, 2L)
histogram <- if (length(cli) >= 4) cli[4] else "exact"
p <- 20L
K <- 3L

d <- make_competing(n, p, K)
x <- d$x
time <- d$time
status <- d$status

# The settings both fits share; only the objective and the response differ.
settings <- function(objective, n_threads, ...) {
  fit_params(objective, ntrees = ntrees, min_node_size = 20L, min_hess = 0, seed = 1L,
             n_threads = n_threads, progress = FALSE, histogram = histogram, ...)
}
fit_competing <- function(n_threads) {
  params <- settings("competing", n_threads, n_causes = K)
  .Call(quoria:::quoria_boost_cpp, x, list(time = time, status = status), params, NULL)
}
fit_cox <- function(k, n_threads) {
  params <- settings("cox", n_threads)
  .Call(quoria:::quoria_boost_cpp, x, list(time = time, status = as.integer(status == k)),
        params, NULL)
}
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

cat(sprintf("%d rows x %d features, %d causes, %d trees of depth 6, 255 bins, histogram %s\n",
            n, p, K, ntrees, histogram))
table_rows <- list()
for (thr in threads) {
  t_competing <- elapsed(fit <- fit_competing(thr))
  t_cox <- sum(vapply(seq_len(K), function(k) elapsed(fit_cox(k, thr)), numeric(1)))
  table_rows[[length(table_rows) + 1]] <- data.frame(
    threads = thr, competing_s_per_iter = t_competing / ntrees, cox_x3_s_per_iter = t_cox / ntrees,
    ratio = t_competing / t_cox, competing_leaves = mean(vapply(fit$trees, function(t) {
      sum(t$feature < 0)
    }, numeric(1))))
}
print(do.call(rbind, table_rows), digits = 3, row.names = FALSE)
