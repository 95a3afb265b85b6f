# Cost of case weights, offsets and strata in a Cox fit: the same data fitted
# without them, with unit weights (the same trees: the cost of carrying
# weights), with case weights, and with case weights, an offset and five
# strata, in turn (A B C D A B C D ...), through the package's native entry.
# Weighted fits grow other trees than the plain fit, so their times also
# differ by the work those trees take.
#
#   Rscript bench/bench_weights.R [n_rows] [runs]
#
# Defaults: 200000 rows (BENCH_N_COX), 20 features with 5% missing values,
# 100 trees of depth 6, 255 bins, 2 threads, 5 runs of each. Prints the
# median elapsed seconds of each and their ratios to the plain fit.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
library(quoria)

cli <- commandArgs(trailingOnly = TRUE)
n <- if (length(cli) >= 1) as.integer(cli[1]) else as.integer(n_cox)
runs <- if (length(cli) >= 2) as.integer(cli[2]) else 5L
d <- make_data(n, p)
set.seed(2)
weight <- runif(n, 0.2, 3)
offset <- rnorm(n, sd = 0.2)
strata <- sample.int(5L, n, replace = TRUE)

params <- fit_params("cox", ntrees = ntrees, min_node_size = 20L, seed = 1L, n_threads = 2L)
response <- list(time = d$time, status = d$status)
variants <- list(
  plain = response,
  `unit weights` = c(response, list(weight = rep(1, n))),
  weighted = c(response, list(weight = weight)),
  `weighted, offset, 5 strata` = c(response, list(weight = weight, offset = offset,
                                                  strata = strata))
)
fit <- function(r) {
  system.time(.Call(quoria:::quoria_boost_cpp, d$x, r, params, NULL), gcFirst = TRUE)[["elapsed"]]
}
times <- matrix(NA_real_, runs, length(variants), dimnames = list(NULL, names(variants)))
for (i in seq_len(runs)) for (v in names(variants)) times[i, v] <- fit(variants[[v]])
med <- apply(times, 2, stats::median)
cat(sprintf("Cox fit, %d rows x %d features, %d trees of depth 6, 2 threads, %d runs\n",
            n, p, ntrees, runs))
print(data.frame(variant = names(med), median_s = round(med, 3),
                 min_s = round(apply(times, 2, min), 3),
                 ratio_to_plain = round(med / med[["plain"]], 3), row.names = NULL))
