# Speed and memory of quoria_fit_cpp on synthetic data: seconds per tree and
# peak resident memory for regression, binary, cox and aft, 1 and 2 threads.
#
#   R_LIBS=<lib> Rscript bench/bench_fit.R
#
# Sizes can be reduced through the environment: BENCH_N (rows, default 1e6),
# BENCH_N_COX (rows for cox, default 2e5), BENCH_P (features, default 20),
# BENCH_NTREES (default 100). Peak memory is the process's high-water mark
# during the fit (VmHWM, reset before each fit through /proc/self/clear_refs),
# minus the resident size before it; Linux only.
library(quoria)

env_num <- function(name, default) as.numeric(Sys.getenv(name, default))
n <- env_num("BENCH_N", 1e6)
n_cox <- env_num("BENCH_N_COX", 2e5)
p <- env_num("BENCH_P", 20)
ntrees <- as.integer(env_num("BENCH_NTREES", 100))

make_data <- function(n, p, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  eta <- x[, 1] - 0.5 * x[, 2] + 0.25 * x[, 3] * x[, 4] + sin(x[, 5])
  x[sample.int(n * p, n * p %/% 20)] <- NA  # 5% missing
  t_event <- rexp(n, exp(eta))
  t_cens <- rexp(n, 0.5)
  list(x = x, y = eta + rnorm(n), label = as.numeric(runif(n) < plogis(eta)),
       time = pmin(t_event, t_cens), status = as.integer(t_event <= t_cens))
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

fit_once <- function(d, objective, n_threads) {
  time <- switch(objective, regression = d$y, binary = d$label, d$time)
  args <- list(d$x, time, d$status, objective, ntrees, 0.1, 6L, 1L, 255L, 1, 1, 1, 0, 1e-3,
               1L, n_threads, FALSE, d$x[0, , drop = FALSE], numeric(0), integer(0), 0L,
               numeric(0), numeric(0))
  gc()
  before <- status_kb("VmRSS")
  reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                    error = function(e) FALSE, warning = function(w) FALSE)
  elapsed <- system.time(fit <- do.call(.Call, c(list(quoria:::quoria_fit_cpp), args)))[["elapsed"]]
  peak <- if (reset) (status_kb("VmHWM") - before) / 1024 else NA
  data.frame(objective = objective, rows = nrow(d$x), threads = n_threads,
             trees = length(fit$trees), sec_per_tree = elapsed / length(fit$trees),
             peak_extra_mb = round(peak))
}

big <- make_data(n, p)
cox_data <- make_data(n_cox, p, seed = 2)
cat(sprintf("data: %g x %g (cox %g x %g), %d trees of depth 6, 255 bins\n", n, p, n_cox, p, ntrees))
results <- list()
for (objective in c("regression", "binary", "cox", "aft")) {
  d <- if (objective == "cox") cox_data else big
  for (n_threads in c(1L, 2L)) {
    r <- fit_once(d, objective, n_threads)
    print(r, row.names = FALSE)
    results[[length(results) + 1]] <- r
  }
}
cat("\n")
print(do.call(rbind, results), row.names = FALSE, digits = 3)
