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
