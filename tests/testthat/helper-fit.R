# The single-objective fit called directly, and its fixtures. Every call of
# quoria_fit_cpp in the tests goes through fit_args() and call_fit().

# The 23 arguments of quoria_fit_cpp in call order; `...` overrides any of them.
fit_args <- function(x, time, status = rep(1L, nrow(x)), ...) {
  args <- list(
    x = x, time = time, status = status, objective = "regression", ntrees = 1L,
    learning_rate = 0.3, max_depth = 3L, min_node_size = 1L, max_bins = 255L,
    subsample = 1, colsample = 1, lambda = 1, gamma = 0, min_hess = 0, seed = 1L,
    n_threads = 1L, verbose = FALSE, x_valid = x[0, , drop = FALSE],
    time_valid = numeric(0), status_valid = integer(0), early_stopping_rounds = 0L,
    fg_weight = numeric(0), fg_weight_valid = numeric(0)
  )
  modifyList(args, list(...))
}

call_fit <- function(args) do.call(.Call, c(list(quoria:::quoria_fit_cpp), unname(args)))

# A left-to-right double sum, as the library adds (R's sum() uses long doubles).
seq_sum <- function(v) Reduce(`+`, v, 0)

# A small data set with missing values: n rows, p features, a signal in the
# first two features and survival-style responses for every objective.
fit_data <- function(n = 120, p = 6, seed = 7) {
  set.seed(seed)
  x <- matrix(round(rnorm(n * p), 2), n, p)
  eta <- x[, 1] - 0.5 * x[, 2]
  x[sample(n * p, n %/% 4)] <- NA
  time <- round(rexp(n, exp(eta)), 3) + 0.01
  status <- sample(0:2, n, replace = TRUE, prob = c(0.3, 0.5, 0.2))
  list(x = x, y = eta + rnorm(n), label = as.numeric(eta + rnorm(n) > 0),
       time = time, status = status, event = as.integer(status == 1),
       weight = runif(n, 0.5, 1))
}

# Responses and extras of each objective on fit_data(): a list of overrides.
objective_args <- function(d, objective) {
  switch(objective,
    regression = list(time = d$y, status = d$event),
    binary = list(time = d$label, status = d$event),
    cox = list(time = d$time, status = d$event),
    aft = list(time = d$time, status = d$event),
    pexp = list(time = d$time, status = as.integer(d$status == 1) + 0L),
    finegray = list(time = d$time, status = as.integer(d$status), fg_weight = d$weight)
  )
}

# The first k outputs of std::mt19937 seeded with `seed`, through R's own
# Mersenne Twister: its state is set to the standard seeding of `seed`, and
# each runif() is one 32-bit output divided by 2^32.
mt_outputs <- function(seed, k) {
  mulmod <- function(a, b) {  # a * b mod 2^32 without losing bits
    b_lo <- b %% 65536
    b_hi <- (b - b_lo) / 65536
    (a * b_lo + ((a * b_hi) %% 65536) * 65536) %% 2^32
  }
  xor32 <- function(a, b) {
    a_lo <- a %% 65536
    b_lo <- b %% 65536
    bitwXor((a - a_lo) / 65536, (b - b_lo) / 65536) * 65536 + bitwXor(a_lo, b_lo)
  }
  state <- numeric(624)
  state[1] <- seed %% 2^32
  for (i in 2:624) {
    s <- state[i - 1]
    state[i] <- (mulmod(1812433253, xor32(s, floor(s / 2^30))) + (i - 1)) %% 2^32
  }
  as_int <- function(v) as.integer(ifelse(v >= 2^31, v - 2^32, v))
  old_kind <- RNGkind()
  old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (!is.null(old_seed)) assign(".Random.seed", old_seed, globalenv())
  })
  RNGkind("Mersenne-Twister")
  assign(".Random.seed", c(.Random.seed[1], 624L, as_int(state)), globalenv())
  runif(k) * 2^32
}

# Uniform numbers of the fit's engine: (a + b * 2^32) / 2^64 from output pairs.
fit_uniforms <- function(seed, k) {
  out <- mt_outputs(seed, 2 * k)
  (out[c(TRUE, FALSE)] + out[c(FALSE, TRUE)] * 2^32) / 2^64
}
