# Split search and level-wise growth, seen through one-tree regression fits:
# with squared error every hessian is 1 and every gradient is mean(y) - y, so
# the sums behind each split are known exactly.

one_tree <- function(x, y, ...) {
  call_fit(fit_args(as.matrix(x), y, ntrees = 1L, ...))$trees[[1]]
}

test_that("the lowest threshold, missing-left and the lowest feature win ties", {
  # Gradients 1, 1, -2, -2, 1, 1: thresholds 2 and 4 give the same gain.
  y <- c(0, 0, 3, 3, 0, 0)
  tree <- one_tree(cbind(1:6), y, max_depth = 1L)
  expect_identical(tree$feature, c(0L, -1L, -1L))
  expect_identical(tree$threshold, c(2L, -1L, -1L))
  expect_identical(tree$missing_left, c(TRUE, TRUE, TRUE))
  expect_identical(tree$value, c(-0 / (1 + 6), -2 / (1 + 2), 2 / (1 + 4)))

  # A second column with the same best gain (reversed values) loses to the first,
  # whichever of the two comes first.
  for (x in list(cbind(1:6, 6:1), cbind(6:1, 1:6))) {
    tree <- one_tree(x, y, max_depth = 1L)
    expect_identical(tree$feature[1], 0L)
    expect_identical(tree$threshold[1], 2L)
  }
})

test_that("missing values go to the side that gains most", {
  x <- cbind(c(1, 2, 3, 4, NA, NA))
  cases <- list(
    list(y = c(0, 0, 3, 3, 3, 3), missing_left = FALSE),
    list(y = c(0, 0, 3, 3, 0, 0), missing_left = TRUE)
  )
  for (case in cases) {
    fit <- call_fit(fit_args(x, case$y, max_depth = 1L))
    tree <- fit$trees[[1]]
    expect_identical(tree$threshold[1], 2L)
    expect_identical(tree$missing_left[1], case$missing_left)
    # Leaf values from the sides' sums with lambda 1, the missing rows included.
    grad <- fit$init_score - case$y
    left <- c(TRUE, TRUE, FALSE, FALSE, rep(case$missing_left, 2))
    expect_equal(tree$value[2:3], -c(sum(grad[left]) / (sum(left) + 1),
                                     sum(grad[!left]) / (sum(!left) + 1)), tolerance = 1e-12)
    leaf <- if (case$missing_left) 2 else 3
    expect_identical(score_model(fit, cbind(c(NA, NaN, Inf))),
                     rep(fit$init_score + 0.3 * tree$value[leaf], 3))
  }
})

test_that("features and nodes without a usable threshold stay unsplit", {
  y <- c(0, 0, 0, 5, 5, 5)
  for (x in list(c(1, 1, 1, NA, NA, NA), rep(NA_real_, 6), rep(2, 6))) {
    expect_identical(one_tree(cbind(x), y)$feature, -1L)
  }
})

test_that("min_hess bounds nodes and both sides; gamma is taken off every gain", {
  x <- cbind(1:6)
  y <- c(0, 0, 3, 3, 0, 0)
  # Thresholds 2 and 4 leave 2 rows on one side; threshold 3 has gain exactly 0.
  cases <- list(
    list(min_hess = 2, gamma = 0, threshold = 2L),
    list(min_hess = 2.5, gamma = 0, threshold = NA),
    list(min_hess = 2.5, gamma = -1, threshold = 3L),
    list(min_hess = 6, gamma = -100, threshold = NA),
    list(min_hess = 7, gamma = -100, threshold = NA),
    list(min_hess = 0, gamma = 100, threshold = NA)
  )
  for (case in cases) {
    fit <- call_fit(fit_args(x, y, max_depth = 1L, min_hess = case$min_hess,
                             gamma = case$gamma))
    tree <- fit$trees[[1]]
    if (is.na(case$threshold)) {
      expect_identical(tree$feature, -1L)
      expect_identical(fit$feature_importance, 0)
    } else {
      expect_identical(tree$threshold[1], case$threshold)
    }
  }
  # Importance adds each accepted gain after gamma.
  plain <- call_fit(fit_args(x, y, max_depth = 1L))$feature_importance
  expect_identical(call_fit(fit_args(x, y, max_depth = 1L, gamma = 0.5))$feature_importance,
                   plain - 0.5)
  expect_identical(call_fit(fit_args(x, y, max_depth = 1L, gamma = -1, min_hess = 2.5))$
                     feature_importance, 1)
})

test_that("min_node_size bounds the parent only; max_depth bounds the levels", {
  x <- cbind(1:6)
  y <- c(0, 0, 3, 3, 0, 0)
  full <- one_tree(x, y, max_depth = 2L)
  expect_length(full$feature, 5)
  cases <- list(
    list(min_node_size = 3L, max_depth = 2L, n_nodes = 3),  # children of 2 and 4 rows
    list(min_node_size = 4L, max_depth = 2L, n_nodes = 1),
    list(min_node_size = .Machine$integer.max, max_depth = 2L, n_nodes = 1),
    list(min_node_size = -.Machine$integer.max, max_depth = 2L, n_nodes = 5),
    list(min_node_size = 1L, max_depth = 0L, n_nodes = 1),
    list(min_node_size = 1L, max_depth = -3L, n_nodes = 1),
    list(min_node_size = 1L, max_depth = 1000000L, n_nodes = 5)
  )
  for (case in cases) {
    tree <- one_tree(x, y, max_depth = case$max_depth, min_node_size = case$min_node_size)
    expect_length(tree$feature, case$n_nodes)
    if (case$n_nodes == 5) expect_identical(tree, full)
  }
  # A one-node tree holds the Newton step of the whole sample.
  expect_identical(one_tree(x, c(1, 2, 3, 4, 5, 9), max_depth = 0L)$value,
                   -seq_sum(4 - c(1, 2, 3, 4, 5, 9)) / (1 + 6))
})

test_that("a split that would leave one side empty keeps the node a leaf", {
  # With gamma < 0 and min_hess 0, a threshold below every bin of a node
  # passes the tests and wins with gain -gamma; it moves no row.
  x <- cbind(c(1, 1, 1, 2, 2, 2), 1:6)
  tree <- one_tree(x, c(0, 0, 0, 3, 3, 3), max_depth = 2L, gamma = -10)
  expect_identical(tree$feature[1:3], c(0L, 1L, -1L))
  expect_length(tree$feature, 5)

  # Here the first node of level 1 stays a leaf and the second one splits:
  # its children take the next free positions, and the training scores (seen
  # through the second tree's root) route every row as prediction does.
  x <- cbind(rep(1:2, each = 4), c(5:8, 1:4))
  y <- c(0, 0, 0, 0, 1, 1, 9, 9)
  for (depth in 2:3) {
    fit <- call_fit(fit_args(x, y, ntrees = 2L, max_depth = depth, min_node_size = 2L,
                             gamma = -10, lambda = 0.01))
    expect_identical(fit$trees[[1]]$feature[1:5], c(0L, -1L, 1L, -1L, -1L))
    r <- score_model(model_list(fit, 1), x) - y
    expect_identical(fit$trees[[2]]$value[1], -seq_sum(r) / (0.01 + 8))
  }
})

test_that("rows and features are sampled from the seeded engine in order", {
  d <- fit_data(n = 40, p = 3)
  x <- d$x
  y <- d$y
  init <- seq_sum(y) / 40
  # Stumps: iteration m uses uniforms (m - 1) * n + 1 ... m * n.
  fit <- call_fit(fit_args(x, y, ntrees = 2L, max_depth = 0L, subsample = 0.5, seed = 11L))
  u <- fit_uniforms(11L, 80)
  score <- rep(init, 40)
  for (m in 1:2) {
    taken <- which(u[(m - 1) * 40 + 1:40] < 0.5)
    g <- seq_sum(score[taken] - y[taken])
    expect_identical(fit$trees[[m]]$value, -g / (1 + length(taken)))
    score <- 0.3 * fit$trees[[m]]$value + score
  }

  # Each feature is offered with probability colsample; the root splits on
  # the best offered one (or the best of all when none was offered).
  gains <- vapply(1:3, function(j) {
    call_fit(fit_args(x[, j, drop = FALSE], y, max_depth = 1L))$feature_importance
  }, numeric(1))
  for (seed in 1:6) {
    offered <- which(0.5 > fit_uniforms(seed, 3))
    if (length(offered) == 0) offered <- 1:3
    tree <- one_tree(x, y, max_depth = 1L, colsample = 0.5, seed = seed)
    expect_identical(tree$feature[1], offered[which.max(gains[offered])] - 1L)
  }
})

test_that("sampling fallbacks and full rates leave the seed without effect", {
  d <- fit_data(n = 60, p = 4)
  base <- fit_args(d$x, d$y, ntrees = 3L)
  ref <- call_fit(base)
  cases <- list(
    list(seed = 99L),
    list(subsample = 0, seed = 5L),   # no row drawn: every row
    list(colsample = 0, seed = 5L),   # no feature drawn: every feature
    list(subsample = 2, colsample = 2, seed = 5L)
  )
  for (case in cases) {
    expect_identical(call_fit(modifyList(base, case))$trees, ref$trees)
  }
  expect_false(identical(call_fit(modifyList(base, list(colsample = 0.5, seed = 5L)))$trees,
                         call_fit(modifyList(base, list(colsample = 0.5, seed = 6L)))$trees))
})

test_that("one pass over many features of unequal bin counts sums each feature's histogram", {
  # Columns with 32, 5, 2 and 17 distinct values (and missing ones) share a
  # pass; the signal sits in one column at a time, so each column's
  # histogram in turn decides the split, which must be the best of a search
  # by brute force over row sums.
  set.seed(41)
  n <- 400
  make_col <- function(j) {
    switch(j %% 4 + 1, rnorm(n), sample(0:4, n, TRUE), rbinom(n, 1, 0.3), sample(0:16, n, TRUE))
  }
  for (p in c(7L, 9L)) {
    x <- sapply(seq_len(p), make_col)
    x[sample(n * p, n * p %/% 10)] <- NA
    for (j in seq_len(p)) {
      xj <- ifelse(is.na(x[, j]), 0, x[, j])
      y <- 3 * (xj > stats::median(xj)) + rnorm(n, sd = 0.1)
      fit <- call_fit(fit_args(x, y, max_depth = 1L, max_bins = 32L))
      tree <- fit$trees[[1]]
      grad <- fit$init_score - y
      bins <- ref_bins(x, fit$cuts)
      best <- list(gain = -Inf)
      for (f in seq_len(p)) {
        for (t in seq_len(max(bins[, f]) - 1L)) {
          for (ml in c(TRUE, FALSE)) {
            left <- (bins[, f] >= 1 & bins[, f] <= t) | (ml & bins[, f] == 0)
            gl <- sum(grad[left])
            hl <- sum(left)
            gr <- sum(grad[!left])
            hr <- sum(!left)
            gain <- 0.5 * (gl^2 / (hl + 1) + gr^2 / (hr + 1) - (gl + gr)^2 / (n + 1))
            if (gain > best$gain + 1e-9) {
              best <- list(gain = gain, f = f - 1L, t = t, ml = ml, lv = -gl / (hl + 1),
                           rv = -gr / (hr + 1))
            }
          }
        }
      }
      label <- sprintf("signal in column %d of %d", j, p)
      expect_identical(tree$feature[1], best$f, label = label)
      expect_identical(tree$threshold[1], best$t, label = label)
      expect_identical(tree$missing_left[1], best$ml, label = label)
      expect_equal(tree$value[2:3], c(best$lv, best$rv), tolerance = 1e-12, label = label)
    }
  }
})
