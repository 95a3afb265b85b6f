# Fits large enough for every parallel path: binning cuts and bins columns in
# parallel from 2^16 matrix entries on, and a level's partition runs in parallel
# from 2^16 sampled rows on. With 70,000 rows, a 95% subsample keeps some
# 66,500 rows in each level, so the row-sampling path runs too. One and two
# threads must give the same model bit for bit.

parallel_sizes_data <- function(n = 70000, seed = 11) {
  set.seed(seed)
  x <- matrix(rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  x[, 5] <- round(x[, 5], 1)  # few distinct values: bins of many ties
  eta <- x[, 1] - 0.5 * x[, 2] + 0.5 * x[, 3] * x[, 4]
  x[sample.int(n * 5, n / 2)] <- NA
  t_event <- rexp(n, exp(eta))
  t_cens <- rexp(n, 0.5)
  status <- as.integer(t_event <= t_cens)
  time <- pmin(t_event, t_cens)
  cause <- status * ifelse(runif(n) < 0.4, 1L, 2L)
  exposure <- runif(n, 0.5, 2)
  list(x = x, time = time, cause = cause,
       y = list(regression = eta + rnorm(n),
                binary = as.numeric(runif(n) < plogis(eta)),
                cox = survival::Surv(time, status),
                aft = survival::Surv(time, status),
                pexp = cbind(exposure, rpois(n, exposure * exp(eta / 2))),
                finegray = survival::Surv(time, factor(cause, 0:2, c("censor", "a", "b")))))
}

test_that("every objective gives the same model on 1 and 2 threads at 70,000 rows", {
  d <- parallel_sizes_data()
  settings <- list(ntrees = 3, max_depth = 3, subsample = 0.95, seed = 3)
  for (objective in names(d$y)) {
    fits <- lapply(1:2, function(threads) {
      do.call(quoria, c(list(d$x, d$y[[objective]], objective, n_threads = threads), settings))
    })
    expect_length(fits[[1]]$trees, 3)
    expect_identical(model_list(fits[[2]]), model_list(fits[[1]]), label = objective)
  }
  fits <- lapply(1:2, function(threads) {
    do.call(quoria_competing, c(list(d$x, d$time, d$cause, n_threads = threads), settings))
  })
  expect_identical(fits[[1]]$n_outputs, 2L)
  expect_identical(model_list(fits[[2]]), model_list(fits[[1]]))
})
