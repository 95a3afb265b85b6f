# histogram = "subtract": the larger of two siblings gets its parent's
# histograms minus its sibling's. Fits must not depend on threads or on the
# interface, must stay close to exact fits, and must not let cancellation
# make sums exact summation would not.

# A clear signal in x1 (and x2) with missing values; enough rows that nodes
# keep their histograms (4 rows per bin at 32 bins) and that the search runs
# on several threads. `valid` rows are held out.
subtract_data <- function(n = 3000, n_valid = 1000, p = 5, seed = 11) {
  set.seed(seed)
  m <- n + n_valid
  x <- matrix(rnorm(m * p), m, p)
  eta <- 1.5 * x[, 1] - x[, 2]
  x[sample(m * p, m * p %/% 20)] <- NA
  t_event <- rexp(m, exp(eta))
  t_cens <- rexp(m, 0.3)
  cause <- ifelse(runif(m) < plogis(x[, 3]), 1L, 2L)
  status3 <- ifelse(t_event <= t_cens, cause, 0L)
  resp <- list(
    regression = list(time = eta + rnorm(m), status = rep(1L, m)),
    binary = list(time = as.numeric(runif(m) < plogis(eta)), status = rep(1L, m)),
    cox = list(time = pmin(t_event, t_cens), status = as.integer(t_event <= t_cens)),
    aft = list(time = pmin(t_event, t_cens), status = as.integer(t_event <= t_cens)),
    pexp = list(time = runif(m, 0.5, 2), status = rpois(m, 0.5 * exp(eta / 2))),
    finegray = list(time = pmin(t_event, t_cens), status = status3,
                    fg_weight = ifelse(status3 == 2L, 0.5, 1)),
    competing = list(time = pmin(t_event, t_cens), status = status3)
  )
  train <- seq_len(n)
  part <- function(rows) lapply(resp, function(r) lapply(r, `[`, rows))
  list(x = x[train, ], y = part(train), x_valid = x[-train, ], y_valid = part(-train))
}

subtract_fit <- function(d, objective, mode, threads = 1L, ntrees = 10L, valid = TRUE, ...) {
  params <- entry_params(objective, ntrees = ntrees, max_depth = 4L, max_bins = 32L,
                         min_node_size = 5L, learning_rate = 0.3, seed = 5L, n_threads = threads,
                         histogram = mode, ...)
  v <- if (valid) c(list(x = d$x_valid), d$y_valid[[objective]])
  .Call(quoria:::quoria_boost_cpp, d$x, d$y[[objective]], params, v)
}

test_that("subtract fits are the same on any number of threads and from either interface", {
  d <- subtract_data()
  for (objective in c("regression", "competing")) {
    one <- subtract_fit(d, objective, "subtract", 1L, subsample = 0.8, colsample = 0.7)
    for (threads in c(2L, RcppParallel::defaultNumThreads())) {
      expect_identical(subtract_fit(d, objective, "subtract", threads, subsample = 0.8,
                                    colsample = 0.7), one,
                       label = paste(objective, "on", threads, "threads"))
    }
  }
  df <- data.frame(d$x, y = d$y$regression$time)
  a <- quoria(y ~ ., data = df, ntrees = 5, max_bins = 32, seed = 2, n_threads = 2,
              histogram = "subtract")
  b <- quoria(d$x, df$y, ntrees = 5, max_bins = 32, seed = 2, n_threads = 1,
              histogram = "subtract")
  expect_identical(a$trees, b$trees)
  status <- factor(d$y$competing$status, 0:2, c("censored", "a", "b"))
  dc <- data.frame(d$x, time = d$y$competing$time, status = status)
  a <- quoria_competing(survival::Surv(time, status) ~ ., data = dc, ntrees = 5, max_bins = 32,
                        seed = 2, n_threads = 2, histogram = "subtract")
  b <- quoria_competing(d$x, dc$time, status, ntrees = 5, max_bins = 32, seed = 2,
                        n_threads = 1, histogram = "subtract")
  expect_identical(a$trees, b$trees)
})

test_that("nodes summed in blocks of rows give the same fit on any number of threads", {
  # 150,000 rows: the root's histograms are summed in five blocks of rows and
  # its smaller child's in three, and the blocks' sums are added in order.
  d <- subtract_data(n = 150000, n_valid = 2000, p = 4)
  for (objective in c("regression", "competing")) {
    fit <- function(threads) subtract_fit(d, objective, "subtract", threads, ntrees = 3L)
    one <- fit(1L)
    expect_identical(fit(2L), one, label = paste(objective, "on 2 threads"))
    expect_identical(fit(RcppParallel::defaultNumThreads()), one,
                     label = paste(objective, "on the default threads"))
    exact <- subtract_fit(d, objective, "exact", ntrees = 3L)
    expect_equal(one$validation_history, exact$validation_history, tolerance = 1e-8)
    expect_length(one$validation_history, 3L)
  }
})

test_that("squared error without weights counts rows by hessian sums and fits as with counts", {
  # With every hessian 1 a bin's hessian sum is its row count, so the row
  # counts are not kept; weights of 2 double every sum exactly and keep them.
  # Without lambda the two fits must choose the same splits and leaf values.
  # 70,000 rows: the top nodes are summed in blocks; x4 follows x1, so the
  # larger child has empty bins beside the split feature's.
  d <- subtract_data(n = 70000, n_valid = 10, p = 4)
  d$x[, 4] <- round(d$x[, 1] * 2)
  y <- d$y$regression
  fit <- function(w, threads) {
    y$weight <- rep(w, length(y$time))
    params <- entry_params("regression", ntrees = 3L, max_depth = 6L, max_bins = 64L,
                           min_node_size = 1L, lambda = 0, seed = 5L, n_threads = threads,
                           histogram = "subtract", subsample = 0.9)
    fit <- .Call(quoria:::quoria_boost_cpp, d$x, y, params, NULL)
    lapply(fit$trees, function(tree) tree[c("feature", "threshold", "missing_left", "left", "value")])
  }
  one <- fit(1, 1L)
  expect_identical(fit(2, 1L), one)
  expect_identical(fit(1, 2L), one)
})

test_that("subtract fits stay close to exact fits for every objective", {
  d <- subtract_data()
  for (objective in c("regression", "binary", "cox", "aft", "pexp", "finegray", "competing")) {
    exact <- subtract_fit(d, objective, "exact")
    sub <- subtract_fit(d, objective, "subtract")
    # The first tree's top splits are those of exact summation.
    e1 <- exact$trees[[1]]
    s1 <- sub$trees[[1]]
    expect_identical(s1$feature[1:3], e1$feature[1:3], label = objective)
    expect_identical(s1$threshold[1:3], e1$threshold[1:3], label = objective)
    expect_equal(s1$value, e1$value, tolerance = 1e-8, label = objective)
    # Held-out loss after the last tree within noise of the exact fit's.
    le <- exact$validation_history[10]
    ls <- sub$validation_history[10]
    expect_true(is.finite(ls) && abs(ls - le) <= 0.01 * abs(le), label = objective)
  }
  # The subtraction is really used: the sums differ from exact ones in their last bits.
  expect_false(identical(subtract_fit(d, "regression", "subtract"),
                         subtract_fit(d, "regression", "exact")))
})

test_that("cancellation against huge hessians of a small sibling falls back to exact sums", {
  # Ten rows of weight 1e20 sit alone at the top of x1, so the root splits
  # them off into the smaller child; in x2 and x3 they share bins with the
  # thousand rows of weight 1 in the larger child, whose bins would be
  # parent minus sibling: differences of sums near 1e21, whose unit in the
  # last place is 131072.
  set.seed(3)
  n_light <- 1000
  n <- n_light + 10
  x <- cbind(c(sample(0:1, n_light, TRUE), rep(5, 10)), round(runif(n), 1), round(runif(n), 1))
  y <- c(4 * x[seq_len(n_light), 2] + rnorm(n_light, sd = 0.1), rep(10, 10))
  w <- c(rep(1, n_light), rep(1e20, 10))
  params <- entry_params("regression", ntrees = 3L, max_depth = 3L, max_bins = 16L,
                         min_node_size = 1L, min_hess = 0, lambda = 1, seed = 1L)
  fit <- function(mode) {
    .Call(quoria:::quoria_boost_cpp, x, list(time = y, status = rep(1L, n), weight = w),
          modifyList(params, list(histogram = mode)), NULL)
  }
  exact <- fit("exact")
  root <- exact$trees[[1]]
  expect_identical(root$feature[1:2], c(0L, 1L))  # heavy rows off, then the light ones split
  # The fixture provokes the cancellation: in a bin of x2 with heavy rows,
  # parent minus heavy rows (left-to-right double sums, hessian = weight) is
  # far from the light rows' sum.
  bin <- x[, 2] == x[n, 2]
  light <- seq_sum(w[bin & w == 1])
  expect_gt(abs((seq_sum(w[bin]) - seq_sum(w[bin & w > 1])) - light), light / 2)
  # With the guard those histograms are summed from rows: the model is exact's.
  expect_identical(fit("subtract"), exact)
})

test_that("the positional fits ignore the mode of an earlier fit", {
  # A subtract fit leaves nothing behind that the positional routines would see.
  invisible(subtract_fit(subtract_data(), "competing", "subtract", 2L))
  cases <- readRDS(test_path("fixtures", "reference-models.rds"))
  for (name in names(cases)) {
    case <- cases[[name]]
    routine <- if (case$routine == "fit") quoria:::quoria_fit_cpp else quoria:::quoria_fit_ccsh_cpp
    expect_identical(do.call(.Call, c(list(routine), unname(case$args))), case$model, label = name)
  }
})

test_that("an unknown histogram mode is an error naming the argument", {
  d <- subtract_data(n = 50, n_valid = 1)
  for (mode in list("fast", NA_character_, c("exact", "subtract"), 1)) {
    expect_error(.Call(quoria:::quoria_boost_cpp, d$x, d$y$regression,
                       entry_params("regression", histogram = mode), NULL),
                 "params\\$histogram", label = deparse(mode))
  }
  for (mode in list("fast", "Exact", NA_character_, 1)) {
    expect_error(quoria(d$x, d$y$regression$time, ntrees = 1, histogram = mode),
                 "`histogram` must be one of \"exact\", \"subtract\"", label = deparse(mode))
  }
  expect_error(quoria_cv(d$x, d$y$regression$time, ntrees = 1, nfold = 2, histogram = "fast"),
               "`histogram`")
})
