test_that("cut points are midpoints between quantiles of the distinct finite values", {
  ten <- as.numeric(1:10)
  none <- numeric(0)
  cases <- list(
    list(x = ten, max_bins = 4, cuts = c(2.5, 5.5, 7.5)),
    list(x = rep(ten, each = 100), max_bins = 4, cuts = c(2.5, 5.5, 7.5)),
    list(x = rev(ten), max_bins = 3, cuts = c(3.5, 6.5)),
    list(x = c(4, 1, 2, 2, 1), max_bins = 256, cuts = c(1.5, 3)),
    list(x = c(1, Inf, 2, -Inf, NA, NaN, 4), max_bins = 256, cuts = c(1.5, 3)),
    list(x = ten, max_bins = 10, cuts = ten[-10] + 0.5),
    list(x = ten, max_bins = 2, cuts = 5.5),
    list(x = as.numeric(1:7), max_bins = 2, cuts = 3.5),
    list(x = c(3, 3, NA, 3), max_bins = 256, cuts = none),
    list(x = c(NA, NaN, Inf, -Inf), max_bins = 256, cuts = none),
    list(x = ten, max_bins = 1, cuts = none),
    list(x = ten, max_bins = 0, cuts = none),
    list(x = ten, max_bins = -3, cuts = none)
  )
  for (case in cases) {
    got <- cuts_via_fit(matrix(case$x), case$max_bins)
    expect_identical(got$cuts, list(case$cuts), info = deparse(case))
    expect_identical(got$max_bin_by_feature, length(case$cuts) + 1L, info = deparse(case))
  }
})

test_that("columns are cut independently, and empty matrices have empty tables", {
  x <- cbind(as.numeric(1:10), c(1, 2, 4, NA, 4, 2, 1, 1, 1, 1), 7)
  got <- cuts_via_fit(x, 4)
  expect_identical(got$cuts, list(c(2.5, 5.5, 7.5), c(1.5, 3), numeric(0)))
  expect_identical(got$max_bin_by_feature, c(4L, 3L, 1L))

  expect_identical(cuts_via_fit(matrix(numeric(0), 0, 2), 255),
                   list(cuts = list(numeric(0), numeric(0)), max_bin_by_feature = c(1L, 1L)))
  expect_identical(cuts_via_fit(matrix(numeric(0), 5, 0), 255),
                   list(cuts = list(), max_bin_by_feature = integer(0)))
})

test_that("midpoints near the largest double stay finite and keep the plain formula's bits", {
  big <- .Machine$double.xmax
  cases <- list(
    list(u = c(1e308, 1.5e308), cut = 1.25e308),
    list(u = c(-1.5e308, -1e308), cut = -1.25e308),
    list(u = c(big / 2, big), cut = big * 0.75),
    list(u = c(1e308, 7e307), cut = (7e307 + 1e308) * 0.5),
    list(u = c(-big, big), cut = 0),
    list(u = c(0.1, 0.7), cut = (0.1 + 0.7) * 0.5),
    list(u = c(5e-324, 1e-323), cut = (5e-324 + 1e-323) * 0.5)
  )
  for (case in cases) {
    cut <- cuts_via_fit(matrix(case$u), 256)$cuts[[1]]
    expect_true(is.finite(cut), info = deparse(case$u))
    expect_identical(cut, case$cut, info = deparse(case$u))
  }
})

test_that("a value gets 1 + the number of cut points at or below it, 0 when not finite", {
  values <- c(-5, 1, 2, 2.9, 3, 4, 100, 1.5, 1.4999999, NA, NaN, Inf, -Inf)
  expect_identical(bins_via_predict(values, c(1.5, 3)),
                   c(1, 1, 2, 2, 3, 3, 3, 2, 1, 0, 0, 0, 0))
  # No cut points: every finite value shares bin 1.
  expect_identical(bins_via_predict(c(-1e300, 0, 1e300, NA, Inf), numeric(0)), c(1, 1, 1, 0, 0))
  # Every length of cut vector, repeated cut points included, against findInterval.
  for (n_cuts in 1:9) {
    cuts <- sort(c(seq_len(n_cuts), if (n_cuts > 4) 3))
    values <- c(cuts, cuts + 0.5, cuts - 0.5)
    expect_identical(bins_via_predict(values, cuts),
                     as.numeric(findInterval(values, cuts) + 1), info = n_cuts)
  }
  # The training values of 1..10 cut with max_bins = 4 fall into four groups.
  cuts <- cuts_via_fit(matrix(as.numeric(1:10)), 4)$cuts[[1]]
  expect_identical(bins_via_predict(as.numeric(1:10), cuts), c(1, 1, 2, 2, 2, 3, 3, 4, 4, 4))
})

test_that("features with many cut points keep their large bin numbers", {
  # Enough cut points to need 16- and 32-bit bins; a stump at threshold k
  # sends a value right exactly when its bin exceeds k.
  cases <- list(
    list(n_cuts = 300, value = 299.5, threshold = 299, side = 1),
    list(n_cuts = 300, value = 299.5, threshold = 300, side = 0),
    list(n_cuts = 300, value = 1e9, threshold = 300, side = 1),
    list(n_cuts = 70000, value = 69999.5, threshold = 69999, side = 1),
    list(n_cuts = 70000, value = 69999.5, threshold = 70000, side = 0),
    list(n_cuts = 70000, value = 70000, threshold = 70000, side = 1),
    list(n_cuts = 70000, value = 0.5, threshold = 1, side = 0)
  )
  for (case in cases) {
    model <- hand_model(list(stump(0, case$threshold)), list(as.numeric(seq_len(case$n_cuts))))
    expect_identical(score_model(model, matrix(case$value)), case$side, info = deparse(case))
  }
})

test_that("cut points and bins do not depend on the thread count", {
  # Large enough (>= 65536 entries) for the columns to be cut on several threads.
  set.seed(11)
  x <- matrix(round(rnorm(4000 * 20), 2), 4000, 20)
  x[sample(length(x), 2000)] <- NA
  x[, 7] <- 1
  xv <- x[1:300, ]
  args <- fit_args(x, rnorm(4000), ntrees = 2L, max_bins = 63L, x_valid = xv,
                   time_valid = rnorm(300), status_valid = rep(1L, 300),
                   early_stopping_rounds = 5L)
  one <- call_fit(modifyList(args, list(n_threads = 1L)))
  for (n_threads in c(2L, -1L)) {
    expect_identical(call_fit(modifyList(args, list(n_threads = n_threads))), one)
  }
  expect_identical(one$cuts[[7]], numeric(0))
  expect_identical(lengths(one$cuts)[-7] + 1L, one$max_bin_by_feature[-7])
})

test_that("the sort behind the cut points orders every finite double as R's sort does", {
  # The cut points of an R reference built on sort(): signs, both zeros,
  # subnormals, values near the largest double, ties and missing values, in
  # one column and at many bins, so every distinct value is a quantile.
  ref_cuts <- function(x, max_bins) {
    v <- unique(sort(x[is.finite(x)]))
    m <- length(v)
    e <- min(m, max_bins)
    if (m <= 1 || e <= 1) return(numeric(0))
    k <- pmin(pmax(floor((seq_len(e - 1) * m) / e), 1), m - 1)
    mid <- (v[k] + v[k + 1]) * 0.5
    far <- !is.finite(mid)
    mid[far] <- v[k][far] * 0.5 + v[k + 1][far] * 0.5
    unique(mid)
  }
  set.seed(5)
  tricky <- c(-0, 0, 5e-324, -5e-324, 2.2e-308, -1e308, 1.7e308, -1.7e308, 1, -1, 1 + 2^-52,
              NA, NaN, Inf, -Inf)
  columns <- list(
    sample(c(tricky, rnorm(300), rep(c(-2.5, 0, 3), 50))),
    sample(c(-0, 0, -0, 0, 1, -1)),
    c(rnorm(5000) * 10^sample(-300:300, 5000, replace = TRUE), -0, 0),
    round(rnorm(3000), 1),
    # Thousands of values sharing sign, exponent and leading significand
    # bits, with ties, on both sides of zero; and thousands of neighbouring
    # doubles that differ in their last 17 bits only.
    sample(c(u <- 1 + runif(20000) / 32, -u, u[1:500], 2^40 + sample(0:70000, 3000) * 2^-12,
             rnorm(1000)))
  )
  for (x in columns) {
    for (max_bins in c(4, 255, 100000)) {
      expect_identical(cuts_via_fit(matrix(x), max_bins)$cuts[[1]], ref_cuts(x, max_bins))
    }
  }
})
