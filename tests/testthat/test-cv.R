# quoria_cv(): stratified, reproducible folds, the mean validation loss per
# iteration, the best iteration and the refit; each fold's case weights,
# offsets and strata.

test_that("the best iteration is that of a hand-written loop over the same folds", {
  lung <- r_lung()
  d <- cbind(data.frame(time = lung$time, status = lung$status), lung$df)
  cv <- quoria_cv(Surv(time, status) ~ ., d, "cox", ntrees = 40, learning_rate = 0.2,
                  max_depth = 2, seed = 7, n_threads = 2, refit = TRUE)
  losses <- vapply(seq_len(cv$nfold), function(k) {
    held <- cv$folds == k
    fit <- quoria(Surv(time, status) ~ ., d[!held, ], "cox", ntrees = 40, learning_rate = 0.2,
                  max_depth = 2, seed = 7, n_threads = 2, valid = d[held, ],
                  early_stopping_rounds = 40)
    fit$validation_history / sum(held)
  }, numeric(40))
  expect_identical(cv$fold_history, losses)
  expect_identical(cv$history$mean, rowMeans(losses))
  expect_equal(cv$history$se, apply(losses, 1, sd) / sqrt(5))
  expect_identical(cv$best_iteration, which.min(rowMeans(losses)))
  best <- cv$best_iteration
  expect_true(cv$best_iteration_1se <= best)
  expect_true(cv$history$mean[cv$best_iteration_1se] <= cv$history$mean[best] + cv$history$se[best])
  # The refit: all rows, the chosen number of trees, the same seed.
  refit <- quoria(Surv(time, status) ~ ., d, "cox", ntrees = best, learning_rate = 0.2,
                  max_depth = 2, seed = 7, n_threads = 2)
  expect_identical(model_list(cv$model), model_list(refit))
  expect_identical(predict(cv, d), predict(refit, d))
  expect_identical(model_list(eval(getCall(cv$model))), model_list(refit))
  expect_output(print(cv), sprintf("best iteration %d: ", best))
  expect_output(print(cv), "5 folds stratified by event status; rows: 213 (42 to 43 per fold)",
                fixed = TRUE)
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  expect_identical(plot(cv), cv)
})

test_that("folds are stratified, balanced, reproducible and keep groups together", {
  mg <- r_mgus()
  y <- survival::Surv(mg$time, mg$event)
  run <- function(...) {
    quoria_cv(mg$x, y, "competing", ntrees = 3, max_depth = 2, n_threads = 2, ...)
  }
  a <- run(seed = 11, nfold = 4)
  expect_identical(run(seed = 11, nfold = 4)$folds, a$folds)
  expect_false(identical(run(seed = 12, nfold = 4)$folds, a$folds))
  # Every event type is spread evenly: counts per fold differ by at most one.
  counts <- table(a$folds, mg$code)
  expect_true(all(apply(counts, 2, function(n) diff(range(n))) <= 1))
  expect_true(diff(range(table(a$folds))) <= 1)
  # A NULL seed is drawn from R's generator; drawing it is the only use of
  # the user's stream.
  set.seed(5)
  b <- run()
  after <- stats::runif(1)
  set.seed(5)
  expect_identical(run()$folds, b$folds)
  set.seed(5)
  expect_identical(b$seed, sample.int(.Machine$integer.max, 1L))
  expect_identical(stats::runif(1), after)
  # Binary responses are stratified by class; groups stay in one fold.
  lung <- r_lung()
  groups <- rep(seq_len(71), each = 3)
  cv <- quoria_cv(lung$x, lung$status, "binary", ntrees = 3, seed = 1, groups = groups,
                  n_threads = 2)
  expect_true(all(tapply(cv$folds, groups, function(f) length(unique(f))) == 1))
  plain <- quoria_cv(lung$x, lung$status, "binary", ntrees = 3, seed = 1, n_threads = 2)
  expect_true(all(apply(table(plain$folds, lung$status), 2, function(n) diff(range(n))) <= 1))
  # Folds given by the user are used as they are.
  mine <- rep(1:3, length.out = nrow(lung$x))
  expect_identical(quoria_cv(lung$x, lung$time, "regression", ntrees = 3, folds = mine,
                             n_threads = 2)$folds, mine)
})

test_that("bad cross-validation input fails with messages naming the argument", {
  lung <- r_lung()
  s <- survival::Surv(lung$time, lung$status)
  few <- survival::Surv(lung$time, replace(lung$status, -(1:4), 0))
  cases <- list(
    list(quote(quoria_cv(lung$x, s, "cox", nfold = 1)), "`nfold` must be a single whole number >= 2."),
    list(quote(quoria_cv(lung$x[1:4, ], s[1:4], "cox", nfold = 5)),
         "`nfold` (5) must be at most the number of rows (4)."),
    list(quote(quoria_cv(lung$x, few, "cox")),
         "`nfold` (5) must be at most the number of events (3): every fold needs some to be scored."),
    list(quote(quoria_cv(lung$x, lung$status, "binary", groups = 1:3)),
         "`groups` must have one non-missing value per row (213)."),
    list(quote(quoria_cv(lung$x, s, "cox", folds = rep(1, 213))), "`folds` must give each of the 213 rows"),
    list(quote(quoria_cv(lung$x, s, "cox", valid = list(x = lung$x, y = s))), "`valid` is not used by quoria_cv()"),
    list(quote(quoria_cv(lung$x, s, "cox", early_stopping_rounds = 5)),
         "`early_stopping_rounds` is not used by quoria_cv()"),
    list(quote(quoria_cv(lung$x, s, "cox", ntrees = 0)), "`ntrees` must be at least 1 for cross-validation."),
    list(quote(quoria_cv(lung$x, s, "cox", cause = 1)), "unknown argument to quoria_cv(): `cause`."),
    list(quote(quoria_cv(lung$x, s, "cox", refit = NA)), "`refit` must be TRUE or FALSE."),
    list(quote(quoria_cv(lung$x, lung$time, "competing")), "`y` must be a Surv object"),
    list(quote(predict(quoria_cv(lung$x, s, "cox", ntrees = 2), lung$x)), "call quoria_cv() with `refit = TRUE`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("cross-validation passes each fold its weights, offsets and strata", {
  d <- colon_strata()
  args <- list(ntrees = 6, max_depth = 2, learning_rate = 0.3, seed = 3, n_threads = 2)
  cv <- do.call(quoria_cv, c(list(d$x, d$y, "cox", weights = d$w, offset = d$o,
                                  strata = d$stratum, refit = TRUE), args))
  losses <- vapply(seq_len(cv$nfold), function(k) {
    held <- cv$folds == k
    valid <- list(x = d$x[held, ], y = d$y[held], weights = d$w[held], offset = d$o[held],
                  strata = d$stratum[held])
    fit <- do.call(quoria, c(list(d$x[!held, ], d$y[!held], "cox", weights = d$w[!held],
                                  offset = d$o[!held], strata = d$stratum[!held],
                                  valid = valid, early_stopping_rounds = 6), args))
    # The loss per unit of held-out weight.
    fit$validation_history / sum(d$w[held])
  }, numeric(6))
  expect_identical(cv$fold_history, losses)
  refit <- do.call(quoria, c(list(d$x, d$y, "cox", weights = d$w, offset = d$o,
                                  strata = d$stratum),
                             utils::modifyList(args, list(ntrees = cv$best_iteration))))
  expect_identical(model_list(cv$model), model_list(refit))
  expect_identical(attr(cv$model, "info")$baseline, attr(refit, "info")$baseline)
  expect_identical(model_list(eval(getCall(cv$model))), model_list(refit))
  expect_output(print(cv), "stratified by stratum and event status")
  expect_output(print(cv), "validation loss per unit of held-out weight")
  # The folds: every stratum, and every stratum's events and censorings,
  # spread evenly over the folds.
  counts <- table(d$stratum, cv$folds)
  expect_true(all(apply(counts, 1, function(n) diff(range(n))) <= 1))
  cells <- table(interaction(d$stratum, d$status), cv$folds)
  expect_true(all(apply(cells, 1, function(n) diff(range(n))) <= 1))
  expect_true(diff(range(table(cv$folds))) <= 1)
  # Unit weights are no weights, fold by fold, and leave the folds as they were.
  unit <- do.call(quoria_cv, c(list(d$x, d$y, "cox", weights = rep(1, nrow(d$x))), args))
  plain <- do.call(quoria_cv, c(list(d$x, d$y, "cox"), args))
  expect_identical(unit$fold_history, plain$fold_history)
  expect_identical(unit$folds, plain$folds)
})

test_that("weighted cross-validation is that of the replicated rows", {
  set.seed(21)
  n <- 240
  # Few distinct values, so cut points do not depend on the copies.
  x <- matrix(round(rnorm(n * 3), 1), n, 3)
  w <- sample(1:3, n, TRUE)
  copies <- rep(seq_len(n), w)
  y <- survival::Surv(round(rexp(n, exp(0.5 * x[, 1])) * 10) + 1, rbinom(n, 1, 0.7))
  args <- list(ntrees = 5, max_depth = 2, min_node_size = 1, min_hess = 0, seed = 1,
               n_threads = 1)
  weighted <- do.call(quoria_cv, c(list(x, y, "cox", weights = w), args))
  # The copies of a row share its group, hence one fold.
  replicated <- do.call(quoria_cv, c(list(x[copies, ], y[copies], "cox",
                                          folds = weighted$folds[copies]), args))
  expect_equal(weighted$fold_history, replicated$fold_history, tolerance = 1e-10)
  expect_identical(weighted$best_iteration, replicated$best_iteration)
  grouped <- do.call(quoria_cv, c(list(x[copies, ], y[copies], "cox", groups = copies), args))
  expect_true(all(tapply(grouped$folds, copies, function(f) length(unique(f))) == 1))
})

test_that("the formula form reads weights and offsets from the data", {
  d <- colon_strata()
  df <- data.frame(time = d$time, status = d$status, d$x, w = d$w, o = d$o)
  args <- list(ntrees = 4, max_depth = 2, seed = 3, n_threads = 2)
  xy <- do.call(quoria_cv, c(list(d$x, d$y, "cox", weights = d$w, offset = d$o), args))
  f <- do.call(quoria_cv, c(list(Surv(time, status) ~ age + nodes + sex + differ, df, "cox",
                                 weights = quote(w), offset = quote(o)), args))
  expect_identical(f$fold_history, xy$fold_history)
  expect_identical(f$folds, xy$folds)
})

test_that("bad weights and strata in cross-validation and Brier scores are clear errors", {
  lung <- r_lung()
  s <- survival::Surv(lung$time, lung$status)
  n <- nrow(lung$x)
  d <- colon_strata()
  one <- replace(as.character(d$stratum), 1, "alone")
  fit <- r_fit(lung$x[1:140, ], s[1:140], "cox", ntrees = 3)
  new <- lung$x[141:n, ]
  cases <- list(
    list(quote(quoria_cv(lung$x, s, "cox", weights = rep(-1, n))),
         "`weights` must hold finite, non-negative weights"),
    list(quote(quoria_cv(lung$x, s, "cox", weights = rep(1, 3))),
         "`weights` must have one entry per row of `x` (213); it has 3."),
    list(quote(quoria_cv(lung$x, s, "cox", weights = rep(0:1, c(200, 13)),
                         folds = rep(1:2, c(200, 13)))),
         "`weights` are zero on every row of fold 1"),
    list(quote(quoria_cv(lung$x, lung$time, "regression", strata = rep(1:2, length.out = n))),
         "`strata` is used only by the objectives with risk sets"),
    list(quote(quoria_cv(d$x, d$y, "cox", strata = one, ntrees = 2)),
         "stratum \"alone\" of `strata` has all its rows in fold"),
    list(quote(quoria_cv(d$x, d$y, "cox", strata = d$stratum, ntrees = 2,
                         folds = as.integer(d$stratum))),
         "stratum \"Obs\" of `strata` has all its rows in fold 1"),
    list(quote(brier_score(fit, new, 100, y = s[141:n], weights = rep(1, 5))),
         "`weights` must have one entry per row of `newdata` (73); it has 5."),
    list(quote(brier_score(fit, new, 100, y = s[141:n], weights = rep(NA_real_, 73))),
         "`weights` must hold finite, non-negative weights"),
    list(quote(integrated_brier(fit, new, y = s[141:n], weights = rep(0, 73))),
         "`weights` is zero on every row."),
    list(quote(brier_score(fit, new, 100, y = s[141:n], weights = as.character(1:73))),
         "`weights` must be a numeric vector of case weights."),
    list(quote(brier_score(fit, new, 100, y = s[141:n], offset = numeric(73))),
         "`offset` is given but the model was fitted without one.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
