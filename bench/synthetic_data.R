# Sizes, synthetic data and the fit settings shared by the benchmark scripts.
# Sizes come from the environment: BENCH_N (rows, default 1e6), BENCH_N_COX
# (rows for cox, default 2e5), BENCH_P (features, default 20), BENCH_NTREES
# (default 100). The data have 5% missing values, a regression response, a
# 0/1 label and right-censored times whose hazard follows the same linear
# predictor.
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

# The complete settings list of the native fit entry (quoria_boost_cpp), which
# keeps no defaults and requires every setting it reads: quoria()'s general
# defaults (those of regression and binary, for every objective: 100 trees,
# learning rate 0.1, depth 6, min_node_size 5, 255 bins, no row or feature
# sampling, lambda 1, gamma 0, min_hess 1e-3), "exact" histograms, verbose
# off and the long-fit progress line on after 3 seconds, with the fixed seed
# 0 and the default thread count; `...` overrides any of them by name or adds
# the objective's own (n_causes for "competing"). early_stopping_rounds is one
# above ntrees unless given, so a fit with validation rows records every
# iteration's loss and never stops early; "aft" fits a fixed error scale of 1
# unless aft_sigma or estimate_aft_sigma = TRUE is given.
fit_params <- function(objective, ...) {
  given <- list(...)
  if (length(given) > 0L &&
      (is.null(names(given)) || any(!nzchar(names(given))) || anyDuplicated(names(given)) > 0L)) {
    stop("fit_params(): every override needs a name of its own.")
  }
  params <- list(objective = objective, ntrees = 100L, learning_rate = 0.1, max_depth = 6L,
                 min_node_size = 5L, max_bins = 255L, subsample = 1, colsample = 1, lambda = 1,
                 gamma = 0, min_hess = 1e-3, seed = 0L, verbose = FALSE, histogram = "exact",
                 progress = TRUE, progress_after = 3)
  params[names(given)] <- given
  if (is.null(params[["n_threads"]])) params$n_threads <- RcppParallel::defaultNumThreads()
  if (is.null(params[["early_stopping_rounds"]])) {
    params$early_stopping_rounds <- min(params[["ntrees"]], .Machine$integer.max - 1L) + 1L
  }
  if (objective == "aft" && is.null(params[["aft_sigma"]]) &&
      is.null(params[["estimate_aft_sigma"]])) {
    params$aft_sigma <- 1
  }
  params
}
