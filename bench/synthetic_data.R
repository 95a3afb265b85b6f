# Sizes and synthetic data shared by the benchmark scripts. Sizes come from the
# environment: BENCH_N (rows, default 1e6), BENCH_N_COX (rows for cox, default
# 2e5), BENCH_P (features, default 20), BENCH_NTREES (default 100). The data
# have 5% missing values, a regression response, a 0/1 label and
# right-censored times whose hazard follows the same linear predictor.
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

# Competing risks of K causes: 2% missing features, cause-specific hazards on
# the first four features, exponential censoring. With `n_times`, times are
# rounded up to a grid whose step puts about that many steps below the 99.9%
# quantile: a realistic number of tied, distinct times.
make_competing <- function(n, p, K, n_times = NULL, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  x[sample(length(x), length(x) %/% 50)] <- NA
  lp <- cbind(0.8 * x[, 1] - 0.5 * x[, 2], 0.6 * x[, 3] + 0.4 * x[, 2], -0.7 * x[, 4])
  lp[is.na(lp)] <- 0
  event_time <- matrix(rexp(n * K, 0.1 * exp(lp)), n)
  cause <- max.col(-event_time)
  t_event <- event_time[cbind(seq_len(n), cause)]
  t_cens <- rexp(n, 0.1)
  time <- pmin(t_event, t_cens)
  if (!is.null(n_times)) {
    step <- unname(stats::quantile(time, 0.999)) / n_times
    time <- ceiling(time / step) * step
  }
  status <- as.integer(ifelse(t_event <= t_cens, cause, 0L))
  list(x = x, time = time, status = status)
}
