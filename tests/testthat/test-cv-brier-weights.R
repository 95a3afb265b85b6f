# Case weights, offsets and strata in cross-validation and in the Brier
# scores: integer weights against replicated rows, unit weights against no
# weights, curves per stratum against Graf's formula written out.

# survival::colon's death records with a stratum (the treatment arm),
# integer weights (zeros included) and offsets.
colon_strata <- function() {
  d <- survival::colon[survival::colon$etype == 2, ]
  d <- d[stats::complete.cases(d[, c("nodes", "differ")]), ]
  set.seed(8)
  d$w <- sample(0:3, nrow(d), TRUE)
  d$o <- round(rnorm(nrow(d), sd = 0.3), 3)
  rownames(d) <- NULL
  list(x = as.matrix(d[, c("age", "nodes", "sex", "differ")]),
       y = survival::Surv(d$time, d$status), stratum = d$rx, w = d$w, o = d$o,
       time = d$time, status = d$status)
}

# Graf's score written out: `risk` rows x times; `code` 0 censored, else the
# cause; G is survival's weighted reverse Kaplan-Meier estimate, exact for
# data without tied times.
graf <- function(risk, time, code, cause, times, w) {
  km <- survival::survfit(survival::Surv(time, code == 0) ~ 1, weights = w)
  g_at <- stats::stepfun(km$time, c(1, km$surv))
  g_before <- stats::stepfun(km$time, c(1, km$surv), right = TRUE)
  vapply(seq_along(times), function(j) {
    t <- times[j]
    event <- time <= t & code > 0
    term <- ifelse(event, ((code == cause) - risk[, j])^2 / g_before(time), 0) +
      ifelse(time > t, risk[, j]^2 / g_at(t), 0)
    sum(w * term) / sum(w)
  }, numeric(1))
}

test_that("integer weights score as replicated rows, unit weights as no weights", {
  lung <- r_lung()
  mg <- r_mgus(600)
  set.seed(4)
  tr <- 1:140
  te <- 141:213
  surv <- survival::Surv(lung$time, lung$status)
  cc <- cbind(mg$time, mg$code)
  models <- list(
    cox = list(r_fit(lung$x[tr, ], surv[tr], "cox"), lung$x[te, ], surv[te]),
    aft = list(r_fit(lung$x[tr, ], surv[tr], "aft"), lung$x[te, ], surv[te]),
    finegray = list(r_fit(mg$x[1:400, ], cc[1:400, ], "finegray", cause = 2), mg$x[401:600, ],
                    cc[401:600, ]),
    competing = list(r_competing(mg$x[1:400, ], mg$time[1:400], mg$code[1:400]),
                     mg$x[401:600, ], cc[401:600, ])
  )
  rows <- function(v, i) if (is.null(dim(v))) v[i] else v[i, , drop = FALSE]
  for (name in names(models)) {
    m <- models[[name]]
    n <- NROW(m[[2]])
    w <- sample(0:3, n, TRUE)
    copies <- rep(seq_len(n), w)
    times <- c(20, 60, 200, 400)
    plain <- brier_score(m[[1]], m[[2]], times, y = m[[3]])
    expect_identical(brier_score(m[[1]], m[[2]], times, y = m[[3]], weights = rep(1, n)), plain,
                     label = name)
    expect_identical(integrated_brier(m[[1]], m[[2]], y = m[[3]], weights = rep(1, n)),
                     integrated_brier(m[[1]], m[[2]], y = m[[3]]), label = name)
    expect_equal(brier_score(m[[1]], m[[2]], times, y = m[[3]], weights = w),
                 brier_score(m[[1]], rows(m[[2]], copies), times, y = rows(m[[3]], copies)),
                 tolerance = 1e-12, label = name)
    # The default range ends at the last event of positive weight.
    expect_equal(integrated_brier(m[[1]], m[[2]], y = m[[3]], weights = w),
                 integrated_brier(m[[1]], rows(m[[2]], copies), y = rows(m[[3]], copies)),
                 tolerance = 1e-12, label = name)
  }
})

test_that("a stratified model scores each row on its stratum's curve, with offsets", {
  d <- colon_strata()
  set.seed(2)
  # Distinct times: the weighted reverse Kaplan-Meier estimate of survfit()
  # then has no ties to order.
  time <- d$time + runif(length(d$time), 0, 0.5)
  y <- survival::Surv(time, d$status)
  te <- sort(sample(length(time), 300))
  tr <- setdiff(seq_along(time), te)
  fit <- r_fit(d$x[tr, ], y[tr], "cox", strata = d$stratum[tr], offset = d$o[tr],
               weights = d$w[tr])
  times <- c(200, 700, 1500, 2200)
  new <- d$x[te, ]
  surv <- predict(fit, new, type = "survival", times = times, strata = d$stratum[te],
                  offset = d$o[te])
  ours <- brier_score(fit, new, times, y = y[te], strata = d$stratum[te], offset = d$o[te],
                      weights = d$w[te])
  keep <- d$w[te] > 0
  expect_equal(ours$brier, graf(1 - surv[keep, ], time[te][keep], d$status[te][keep], 1, times,
                                d$w[te][keep]), tolerance = 1e-12)
  # The reference is covariate-free: it ignores the strata.
  km <- survival::survfit(y[te][keep] ~ 1, weights = d$w[te][keep])
  ref <- 1 - summary(km, times = times)$surv
  expect_equal(ours$reference,
               graf(matrix(ref, sum(keep), 4, byrow = TRUE), time[te][keep], d$status[te][keep],
                    1, times, d$w[te][keep]), tolerance = 1e-12)
  # Strata are needed and must be the model's; a model without strata takes none.
  expect_error(brier_score(fit, new, times, y = y[te], offset = d$o[te]),
               "`strata` is required: the model has a baseline hazard per stratum", fixed = TRUE)
  expect_error(brier_score(fit, new, times, y = y[te], offset = d$o[te],
                           strata = replace(as.character(d$stratum[te]), 1, "x")),
               "`strata` has strata the training data did not have: \"x\".", fixed = TRUE)
  plain <- r_fit(d$x[tr, ], y[tr], "cox")
  expect_error(integrated_brier(plain, new, y = y[te], strata = d$stratum[te]),
               "`strata` is given but the model was fitted without strata.", fixed = TRUE)
})

test_that("stratified incidences are scored per cause on each row's stratum", {
  mg <- r_mgus(600)
  set.seed(5)
  time <- mg$time + runif(600, 0, 0.5)
  stratum <- ifelse(mg$x[, "male"] == 1, "M", "F")
  tr <- 1:400
  te <- 401:600
  x <- mg$x[, c("age", "hgb", "creat", "mspike")]
  y <- cbind(time, mg$code)
  times <- c(20, 60, 150, 300)
  w <- rep(1, 200)
  cr <- r_competing(x[tr, ], time[tr], mg$code[tr], strata = stratum[tr])
  fg <- r_fit(x[tr, ], y[tr, ], "finegray", strata = stratum[tr])
  cif <- predict(cr, x[te, ], type = "cif", times = times, strata = stratum[te])
  ours <- brier_score(cr, x[te, ], times, y = y[te, ], strata = stratum[te])
  for (c in 1:2) {
    expect_equal(ours$brier[ours$cause == c("1", "2")[c]],
                 graf(cif[, , c], time[te], mg$code[te], c, times, w), tolerance = 1e-12)
  }
  expect_equal(brier_score(fg, x[te, ], times, y = y[te, ], strata = stratum[te])$brier,
               graf(predict(fg, x[te, ], type = "cif", times = times, strata = stratum[te]),
                    time[te], mg$code[te], 1, times, w), tolerance = 1e-12)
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
