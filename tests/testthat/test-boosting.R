# The single-objective fit: arguments, boosting loop, validation and the model list.

objectives <- c("regression", "binary", "cox", "aft", "pexp", "finegray")

# A fit of `objective` on fit_data(), validated on a second sample.
objective_fit_args <- function(objective, ...) {
  d <- fit_data(n = 120, p = 6, seed = 7)
  v <- fit_data(n = 50, p = 6, seed = 8)
  va <- objective_args(v, objective)
  args <- fit_args(d$x, d$y, ntrees = 4L, subsample = 0.8, colsample = 0.7,
                   objective = objective, x_valid = v$x, time_valid = va$time,
                   status_valid = va$status, early_stopping_rounds = 10L,
                   fg_weight_valid = if (objective == "finegray") va$fg_weight else numeric(0))
  modifyList(modifyList(args, objective_args(d, objective)), list(...))
}

expect_tree_list <- function(tree, n_cuts) {
  expect_identical(names(tree), c("feature", "threshold", "missing_left", "left", "right", "value"))
  expect_identical(vapply(tree, typeof, ""), c(feature = "integer", threshold = "integer",
    missing_left = "logical", left = "integer", right = "integer", value = "double"))
  k <- length(tree$feature)
  expect_true(k %% 2 == 1 && all(lengths(tree) == k))
  leaf <- tree$feature < 0
  expect_true(all(tree$threshold[leaf] == -1 & tree$missing_left[leaf] & tree$left[leaf] == -1 &
                    tree$right[leaf] == -1))
  pos <- seq_len(k) - 1L
  f <- tree$feature[!leaf]
  expect_true(all(tree$right[!leaf] == tree$left[!leaf] + 1L & tree$left[!leaf] > pos[!leaf]))
  expect_true(all(tree$threshold[!leaf] >= 1 & tree$threshold[!leaf] <= n_cuts[f + 1]))
  # Every position but the root is the child of exactly one split node, and
  # nodes come in breadth-first order.
  expect_identical(sort(c(tree$left[!leaf], tree$right[!leaf])), pos[-1])
  depth <- integer(k)
  for (i in which(!leaf)) depth[tree$left[i] + 1:2] <- depth[i] + 1L
  expect_false(is.unsorted(depth))
}

test_that("every objective returns the model list with sound trees", {
  for (objective in objectives) {
    args <- objective_fit_args(objective)
    args$x[, 5] <- 3            # a constant column
    args$x[, 6] <- NA           # an all-missing column
    fit <- call_fit(args)
    expect_identical(names(attributes(fit)), "names")
    expect_identical(names(fit), c("objective", "init_score", "trees", "feature_names",
      "feature_importance", "cuts", "max_bin_by_feature", "learning_rate", "max_depth",
      "min_node_size", "max_bins", "survival_sigma", "best_iteration", "validation_history",
      "stopping_reason"))
    expect_identical(fit[c("objective", "learning_rate", "max_depth", "min_node_size", "max_bins",
                           "survival_sigma")],
                     list(objective = objective, learning_rate = 0.3, max_depth = 3L,
                          min_node_size = 1L, max_bins = 255L, survival_sigma = 1))
    expect_identical(fit$feature_names, paste0("V", 1:6))
    expect_identical(fit$max_bin_by_feature, lengths(fit$cuts) + 1L)
    expect_identical(fit$max_bin_by_feature[5:6], c(1L, 1L))
    expect_identical(fit$feature_importance[5:6], c(0, 0))
    expect_true(all(fit$feature_importance >= 0) && sum(fit$feature_importance) > 0)
    expect_length(fit$trees, length(fit$validation_history))
    expect_identical(fit$stopping_reason, "max_ntrees")
    expect_identical(fit$best_iteration, which.min(fit$validation_history))
    for (tree in fit$trees) expect_tree_list(tree, lengths(fit$cuts))
  }
})

test_that("fits repeat exactly for a seed, whatever the thread count", {
  for (objective in objectives) {
    args <- objective_fit_args(objective)
    ref <- call_fit(args)
    for (n_threads in c(2L, -1L, 0L, 100000L, .Machine$integer.max)) {
      expect_identical(call_fit(modifyList(args, list(n_threads = n_threads))), ref)
    }
    expect_false(identical(call_fit(modifyList(args, list(seed = 2L)))$trees, ref$trees))
  }
  # Full trees of depth 3: their last level dispatches more than 7 items.
  expect_identical(max(vapply(ref$trees, function(t) sum(t$feature >= 0), 0)), 7)
})

test_that("prediction reproduces the fit's training and validation scores", {
  d <- fit_data(n = 80, p = 4)
  y <- d$y
  for (subsample in c(1, 0.7)) {
    fit <- call_fit(fit_args(d$x, y, ntrees = 4L, subsample = subsample, seed = 3L,
                             x_valid = d$x, time_valid = y, status_valid = d$event,
                             early_stopping_rounds = 100L))
    u <- fit_uniforms(3L, 80 * 4)
    for (m in 1:4) {
      score <- score_model(model_list(fit, m), d$x)
      # Validation scores: the recorded loss of iteration m.
      r <- score - y
      expect_identical(fit$validation_history[m], seq_sum(r * (r * 0.5)))
      # Training scores: the root of tree m + 1 is the Newton step of the
      # gradients at them over that iteration's sample.
      if (m < 4) {
        taken <- if (subsample < 1) which(u[m * 80 + 1:80] < subsample) else 1:80
        expect_identical(fit$trees[[m + 1]]$value[1],
                         -seq_sum(r[taken]) / (1 + length(taken)))
      }
    }
  }
})

test_that("initial scores follow the objective", {
  x <- matrix(c(1, 2, 3, 4), 4, 1)
  cases <- list(
    list("regression", c(1, 2, 3, 4), c(0L, 0L, 0L, 0L), 2.5),
    list("binary", c(0, 0, 0, 1), c(0L, 0L, 0L, 0L), log(0.25 / 0.75)),
    list("binary", c(0, 0, 0, 0), c(0L, 0L, 0L, 0L), log(1e-6 / (1 - 1e-6))),
    list("binary", c(1, 1, 1, 1), c(0L, 0L, 0L, 0L), log(0.999999 / (1 - 0.999999))),
    list("aft", c(1, 2, 4, 8), c(1L, 0L, 1L, 0L), seq_sum(log(c(1, 4))) / 2),
    list("aft", c(1, 2, 4, 8), c(0L, 2L, 0L, 0L), seq_sum(log(c(1, 2, 4, 8))) / 4),
    list("pexp", c(1, 2, 3, 4), c(1L, 2L, 0L, 0L), log(3 / 10)),
    list("pexp", c(1, 2, 3, 4), c(0L, 0L, 0L, 0L), log(1e-6 / 10)),
    list("cox", c(1, 2, 3, 4), c(1L, 0L, 1L, 0L), 0),
    list("finegray", c(1, 2, 3, 4), c(1L, 2L, 1L, 0L), 0),
    list("Cox", c(1, 2, 3, 4), c(1L, 0L, 1L, 0L), 0)
  )
  for (case in cases) {
    fit <- call_fit(fit_args(x, case[[2]], case[[3]], objective = case[[1]], ntrees = 0L,
                             fg_weight = rep(1, 4)))
    expect_identical(fit$init_score, case[[4]])
    expect_identical(fit[c("trees", "best_iteration", "validation_history", "stopping_reason")],
                     list(trees = list(), best_iteration = 0L, validation_history = numeric(0),
                          stopping_reason = "disabled"))
  }
  expect_identical(score_model(fit, x), rep(0, 4))
})

test_that("an unknown objective name fits as cox and is stored as given", {
  args <- objective_fit_args("cox")
  cox <- call_fit(args)
  other <- call_fit(modifyList(args, list(objective = "coxx")))
  expect_identical(other$objective, "coxx")
  expect_identical(other[-1], cox[-1])
  # Names are dropped; the encoding is kept.
  name <- "c\u00f6x"
  fit <- call_fit(modifyList(args, list(objective = c(model = name), ntrees = 0L)))
  expect_identical(fit$objective, name)
  expect_identical(Encoding(fit$objective), "UTF-8")
})

test_that("validation records the history, the best iteration and why the loop ended", {
  d <- fit_data(n = 60, p = 3)
  v <- fit_data(n = 30, p = 3, seed = 9)
  base <- fit_args(d$x, d$y, ntrees = 50L, learning_rate = 0.1, x_valid = v$x,
                   time_valid = v$y / 2, status_valid = v$event, early_stopping_rounds = 3L)
  # Scores pass the halved validation response on their way to the training
  # one: the loss falls, then rises.
  fit <- call_fit(base)
  best <- fit$best_iteration
  expect_gt(best, 1)
  expect_identical(best, which.min(fit$validation_history))
  expect_length(fit$validation_history, best + 3)
  expect_length(fit$trees, best + 3)
  expect_identical(fit$stopping_reason, "early_stopping")

  # A constant loss improves only once; ties never do.
  cases <- list(
    list(change = list(learning_rate = 0, ntrees = 10L), n = 4, best = 1L, why = "early_stopping"),
    list(change = list(learning_rate = 0, ntrees = 4L), n = 4, best = 1L, why = "early_stopping"),
    list(change = list(learning_rate = 0, ntrees = 3L), n = 3, best = 1L, why = "max_ntrees"),
    list(change = list(learning_rate = 0, ntrees = .Machine$integer.max,
                       early_stopping_rounds = 1L),
         n = 2, best = 1L, why = "early_stopping"),
    list(change = list(time_valid = rep(NaN, 30)), n = 3, best = 0L, why = "early_stopping"),
    list(change = list(ntrees = 0L), n = 0, best = 0L, why = "max_ntrees"),
    # Validation off: no patience, or no validation rows, whatever their shape.
    list(change = list(early_stopping_rounds = 0L, ntrees = 5L, x_valid = v$x[, 1:2],
                       time_valid = 1), n = 0, best = 5L, why = "disabled"),
    list(change = list(early_stopping_rounds = 5L, ntrees = 5L, x_valid = v$x[0, ]),
         n = 0, best = 5L, why = "disabled")
  )
  for (case in cases) {
    fit <- call_fit(modifyList(base, case$change))
    expect_length(fit$validation_history, case$n)
    expect_identical(fit$best_iteration, case$best)
    expect_identical(fit$stopping_reason, case$why)
    if (case$why != "disabled") expect_length(fit$trees, case$n)
  }
})

test_that("progress lines come every 50 iterations and at the end", {
  x <- matrix(1:20, 20, 1)
  base <- fit_args(x, sin(1:20), max_depth = 1L, verbose = TRUE)
  fit_lines <- function(...) capture.output(invisible(call_fit(modifyList(base, list(...)))))
  expect_identical(fit_lines(ntrees = 120L),
                   c("trained tree 50/120", "trained tree 100/120", "trained tree 120/120"))
  expect_identical(fit_lines(ntrees = 100L), c("trained tree 50/100", "trained tree 100/100"))
  # The iteration that stops early prints its line when it is a 50th.
  expect_identical(fit_lines(ntrees = 200L, learning_rate = 0, x_valid = x, time_valid = 1:20,
                             status_valid = rep(1L, 20), early_stopping_rounds = 49L),
                   "trained tree 50/200")
  expect_identical(fit_lines(ntrees = 120L, verbose = FALSE), character(0))
})

test_that("a regression fit on airquality beats the mean on held-out rows", {
  aq <- airquality[!is.na(airquality$Ozone), ]
  x <- as.matrix(aq[, c("Solar.R", "Wind", "Temp", "Month", "Day")])
  y <- aq$Ozone
  test <- seq_len(nrow(aq)) %% 3 == 0
  fit <- call_fit(fit_args(x[!test, ], y[!test], ntrees = 60L, learning_rate = 0.1,
                           max_depth = 3L, min_node_size = 5L, n_threads = 2L))
  expect_identical(fit$feature_names, colnames(x))
  mse <- function(pred) mean((y[test] - pred)^2)
  expect_lt(mse(score_model(fit, x[test, ])), 0.6 * mse(mean(y[!test])))
})

test_that("feature names come from the column names when they fit", {
  x <- matrix(rnorm(33), 3, 11)
  names_of <- function(x) call_fit(fit_args(x, c(1, 2, 3), ntrees = 0L))$feature_names
  expect_identical(names_of(x), paste0("V", 1:11))
  colnames(x) <- c(letters[1:10], NA)
  expect_identical(names_of(x), c(letters[1:10], NA))
  rownames(x) <- c("r1", "r2", "r3")
  colnames(x) <- NULL
  expect_identical(names_of(x), paste0("V", 1:11))
})

test_that("malformed and inconsistent arguments fail with clear messages", {
  d <- fit_data(n = 30, p = 3)
  base <- fit_args(d$x, d$time, d$event, x_valid = d$x, time_valid = d$time,
                   status_valid = d$event, early_stopping_rounds = 2L)
  fg <- list(objective = "finegray", fg_weight = d$weight, fg_weight_valid = d$weight)
  cases <- list(
    list(change = list(x = 1:10), msg = "Not a matrix."),
    list(change = list(time = 1:3), msg = "`time` and `status` must match `nrow(x)`."),
    list(change = list(status = 1L), msg = "`time` and `status` must match `nrow(x)`."),
    list(change = list(objective = 1),
         msg = "Expecting a single string value: [type=double; extent=1]."),
    list(change = list(ntrees = c(5L, 6L)), msg = "Expecting a single value: [extent=2]."),
    list(change = list(verbose = logical(0)), msg = "Expecting a single value: [extent=0]."),
    list(change = list(x_valid = 1:3, early_stopping_rounds = 0L), msg = "Not a matrix."),
    list(change = list(ntrees = -1L), msg = "vector::reserve"),
    list(change = list(x_valid = d$x[, 1:2]), msg = "`x_valid` must have as many columns as `x`."),
    list(change = list(x_valid = cbind(d$x, 1)),
         msg = "`x_valid` must have as many columns as `x`."),
    list(change = list(time_valid = d$time[-1]),
         msg = "`time_valid` must have at least `nrow(x_valid)` elements."),
    list(change = list(status_valid = integer(0)),
         msg = "`status_valid` must have at least `nrow(x_valid)` elements."),
    list(change = modifyList(fg, list(fg_weight = d$weight[-1])),
         msg = "`fg_weight` must have at least `nrow(x)` elements."),
    list(change = modifyList(fg, list(fg_weight_valid = 1)),
         msg = "`fg_weight_valid` must have at least `nrow(x_valid)` elements."),
    # The first failing step wins: the scalars (early_stopping_rounds among them), then
    # x_valid, time_valid, status_valid, fg_weight and fg_weight_valid in that order, then
    # lengths, then shapes.
    list(change = list(ntrees = 1:2, x_valid = 1:3), msg = "Expecting a single value: [extent=2]."),
    list(change = list(early_stopping_rounds = 1:2, x_valid = 1:3),
         msg = "Expecting a single value: [extent=2]."),
    list(change = list(early_stopping_rounds = "a", time_valid = list(1)),
         msg = "Not compatible with requested type: [type=character; target=integer]."),
    list(change = list(x_valid = 1:3, time = 1), msg = "Not a matrix."),
    list(change = list(time_valid = list(1), status_valid = "a"),
         msg = "Not compatible with requested type: [type=list; target=double]."),
    list(change = modifyList(fg, list(fg_weight = list(1), status_valid = list(1))),
         msg = "Not compatible with requested type: [type=list; target=integer]."),
    list(change = modifyList(fg, list(fg_weight = "a", fg_weight_valid = list(1))),
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(change = list(time = 1, x_valid = d$x[, 1:2]),
         msg = "`time` and `status` must match `nrow(x)`."),
    list(change = list(x_valid = d$x[, 1:2], ntrees = -1L),
         msg = "`x_valid` must have as many columns as `x`.")
  )
  for (case in cases) {
    expect_error(call_fit(modifyList(base, case$change)), case$msg, fixed = TRUE)
  }
  # Shapes that nothing reads are accepted.
  expect_silent(call_fit(modifyList(base, modifyList(fg, list(fg_weight_valid = 1,
                                                              early_stopping_rounds = 0L)))))
  expect_silent(call_fit(modifyList(base, list(fg_weight = 1))))
})

test_that("extreme integer arguments neither overflow nor crash", {
  d <- fit_data(n = 40, p = 3)
  base <- fit_args(d$x, d$y, ntrees = 2L)
  ref <- call_fit(base)
  big_bins <- call_fit(modifyList(base, list(max_bins = .Machine$integer.max)))
  expect_identical(big_bins$trees, call_fit(modifyList(base, list(max_bins = 1000L)))$trees)
  expect_identical(big_bins$max_bins, .Machine$integer.max)
  deep <- call_fit(modifyList(base, list(max_depth = 1000000L,
                                         min_node_size = -.Machine$integer.max)))
  expect_identical(deep$trees, call_fit(modifyList(base, list(max_depth = 100L)))$trees)
  for (m in c(.Machine$integer.max, -.Machine$integer.max)) {
    expect_length(call_fit(modifyList(base, list(min_node_size = m)))$trees, 2)
  }
})

test_that("objectives that share their rows among threads fit the same on any count", {
  # Enough rows that the objectives' row passes are cut into several tasks.
  set.seed(11)
  n <- 40000
  x <- matrix(rnorm(n * 3), n, 3)
  eta <- x[, 1]
  time <- rexp(n, exp(eta))
  status <- rbinom(n, 1, 0.7)
  entry <- time * runif(n) * (runif(n) < 0.3)
  w <- runif(n, 0.5, 2)
  cases <- list(
    regression = list(eta + rnorm(n), objective = "regression", weights = w),
    binary = list(as.numeric(runif(n) < plogis(eta)), objective = "binary"),
    aft = list(survival::Surv(entry, time, status), objective = "aft", weights = w),
    cox = list(survival::Surv(time, status), objective = "cox", weights = w,
               strata = sample(1:2, n, TRUE)),
    cox_entry = list(survival::Surv(entry, time, status), objective = "cox"),
    finegray = list(survival::Surv(time, factor(status * sample(1:2, n, TRUE), 0:2)),
                    objective = "finegray", weights = w))
  for (case in names(cases)) {
    fit <- function(n_threads) {
      do.call(quoria, c(list(x), cases[[case]],
                        list(ntrees = 2, max_depth = 2, n_threads = n_threads)))$trees
    }
    expect_identical(fit(2L), fit(1L), info = case)
  }
})
