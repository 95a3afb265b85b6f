# quoria_cv(): stratified, reproducible folds, the mean validation loss per
# iteration, the best iteration and the refit.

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
