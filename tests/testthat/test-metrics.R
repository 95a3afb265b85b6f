# concordance() for fitted models and the Brier score of curves and
# incidences, against survival::concordance, counts of pairs by hand, Graf's
# formula written out and, where installed, riskRegression::Score; with case
# weights (integer weights against replicated rows), offsets and strata.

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

lung_split <- function() {
  lung <- r_lung()
  d <- cbind(data.frame(time = lung$time, status = lung$status), lung$df)
  list(train = d[1:140, ], test = d[141:nrow(d), ])
}

mgus_split <- function() {
  mg <- r_mgus(600)
  d <- data.frame(time = mg$time, event = mg$event, code = mg$code, mg$x)
  list(train = d[1:400, ], test = d[401:600, ])
}

# Harrell's C of one cause, counted pair by pair: a row with an event of the
# cause is compared with every row still event-free after its time, and with
# every row that failed from another cause (it stays in the risk set).
pairwise_c <- function(time, code, score, cause) {
  num <- 0
  den <- 0
  for (i in which(code == cause)) {
    j <- time > time[i] | (time == time[i] & code == 0) | (code > 0 & code != cause)
    den <- den + sum(j)
    num <- num + sum(score[i] > score[j]) + 0.5 * sum(score[i] == score[j])
  }
  num / den
}

test_that("concordance() agrees with survival::concordance and with pairs counted by hand", {
  s <- lung_split()
  cox <- r_fit(Surv(time, status) ~ ., s$train, "cox", ntrees = 20)
  ours <- concordance(cox, newdata = s$test)
  eta <- predict(cox, s$test)
  ref <- survival::concordance(survival::Surv(time, status) ~ eta, data = s$test, reverse = TRUE)
  expect_s3_class(ours, "concordance")
  expect_identical(ours$concordance, ref$concordance)
  expect_identical(ours$var, ref$var)
  expect_equal(ours$concordance, pairwise_c(s$test$time, s$test$status, eta, 1))
  expect_identical(concordance(cox, newdata = s$test, timewt = "S/G")$concordance,
                   survival::concordance(survival::Surv(time, status) ~ eta, data = s$test,
                                         reverse = TRUE, timewt = "S/G")$concordance)
  # The x/y form takes the response as `y`.
  xy <- r_fit(s$train[, -(1:2)], survival::Surv(s$train$time, s$train$status), "cox", ntrees = 20)
  expect_identical(concordance(xy, newdata = s$test, y = survival::Surv(s$test$time, s$test$status))$concordance,
                   ref$concordance)
  # AFT scores are log times: a longer predicted time should go with a longer time.
  aft <- r_fit(Surv(time, status) ~ ., s$train, "aft", ntrees = 20)
  expect_equal(concordance(aft, newdata = s$test)$concordance,
               pairwise_c(s$test$time, s$test$status, -predict(aft, s$test), 1))
  # Binary: the area under the ROC curve.
  bin <- r_fit(status ~ age + ph.karno, s$train, "binary", ntrees = 20)
  p <- predict(bin, s$test)
  y <- s$test$status
  auc <- mean(outer(p[y == 1], p[y == 0], ">") + 0.5 * outer(p[y == 1], p[y == 0], "=="))
  expect_equal(concordance(bin, newdata = s$test)$concordance, auc)
})

test_that("competing risks get one concordance per cause, competing events kept at risk", {
  s <- mgus_split()
  cr <- quoria_competing(Surv(time, event) ~ age + male + hgb + creat + mspike, s$train,
                         ntrees = 20, max_depth = 2, seed = 1, n_threads = 2)
  ours <- concordance(cr, newdata = s$test)
  expect_identical(names(ours$concordance), c("pcm", "death"))
  eta <- predict(cr, s$test)
  for (c in 1:2) {
    expect_equal(ours$concordance[[c]], pairwise_c(s$test$time, s$test$code, eta[, c], c))
  }
  expect_output(print(ours), "pcm")
  fg <- r_fit(Surv(time, event) ~ age + male + hgb + creat + mspike, s$train, "finegray",
              cause = "death", ntrees = 20)
  expect_equal(concordance(fg, newdata = s$test)$concordance,
               pairwise_c(s$test$time, s$test$code, predict(fg, s$test), 2))
})

test_that("Brier scores match Graf's formula and, with everyone followed up, plain squares", {
  s <- lung_split()
  cox <- r_fit(Surv(time, status) ~ ., s$train, "cox", ntrees = 20)
  # No censoring: every weight is 1.
  test <- s$test
  test$status <- 1
  times <- c(90, 180, 365)
  surv <- predict(cox, test, type = "survival", times = times)
  dead <- outer(test$time, times, "<=")
  km <- summary(survival::survfit(survival::Surv(time, status) ~ 1, test), times = times)$surv
  b <- brier_score(cox, test, times)
  expect_identical(names(b), c("time", "brier", "reference"))
  expect_equal(b$brier, colMeans((dead - (1 - surv))^2), ignore_attr = TRUE)
  expect_equal(b$reference, colMeans((dead - rep(1 - km, each = nrow(test)))^2))
  # The integral over a range: the step function integrated exactly, close to
  # the mean over a fine grid.
  ib <- integrated_brier(cox, s$test, range = c(0, 400))
  grid <- seq(0, 400, length.out = 4001)
  fine <- brier_score(cox, s$test, grid[-length(grid)] + 0.05)
  expect_equal(ib$integrated_brier, mean(fine$brier), tolerance = 1e-3)
  expect_equal(ib$reference, mean(fine$reference), tolerance = 1e-3)
  expect_true(ib$integrated_brier < 0.25)
})

test_that("Brier scores agree with riskRegression::Score", {
  skip_if_not_installed("riskRegression")
  skip_if_not_installed("prodlim")
  Hist <- prodlim::Hist
  s <- lung_split()
  cox <- r_fit(Surv(time, status) ~ ., s$train, "cox", ntrees = 20)
  times <- c(100, 200, 300.5, 400)
  risk <- 1 - predict(cox, s$test, type = "survival", times = times)
  ref <- riskRegression::Score(list(quoria = risk), formula = Hist(time, status) ~ 1,
                               data = s$test, times = times, metrics = "brier",
                               cens.model = "km", null.model = TRUE, se.fit = FALSE)$Brier$score
  ours <- brier_score(cox, s$test, times)
  expect_equal(ours$brier, ref$Brier[ref$model == "quoria"], tolerance = 1e-12)
  expect_equal(ours$reference, ref$Brier[ref$model == "Null model"], tolerance = 1e-12)
  m <- mgus_split()
  cr <- quoria_competing(Surv(time, event) ~ age + male + hgb + creat + mspike, m$train,
                         ntrees = 20, max_depth = 2, seed = 1, n_threads = 2)
  times <- c(30, 60, 120)
  cif <- predict(cr, m$test, type = "cif", times = times)
  ours <- brier_score(cr, m$test, times)
  for (c in 1:2) {
    ref <- riskRegression::Score(list(quoria = cif[, , c]), formula = Hist(time, code) ~ 1,
                                 data = m$test, times = times, cause = c, metrics = "brier",
                                 cens.model = "km", null.model = TRUE,
                                 se.fit = FALSE)$Brier$score
    mine <- ours[ours$cause == attr(cr, "info")$labels[c], ]
    expect_equal(mine$brier, ref$Brier[ref$model == "quoria"], tolerance = 1e-12)
    expect_equal(mine$reference, ref$Brier[ref$model == "Null model"], tolerance = 1e-12)
  }
})

test_that("metric arguments are checked", {
  s <- lung_split()
  cox <- r_fit(Surv(time, status) ~ ., s$train, "cox", ntrees = 5)
  xy <- r_fit(s$train[, -(1:2)], survival::Surv(s$train$time, s$train$status), "cox", ntrees = 5)
  pexp <- r_fit(cbind(time, status) ~ age, s$train, "pexp", ntrees = 5)
  reg <- r_fit(time ~ age, s$train, "regression", ntrees = 5)
  cases <- list(
    list(quote(concordance(cox)), "`newdata` is required"),
    list(quote(concordance(xy, newdata = s$test)), "`y` is required: the model was fitted from `x` and `y`"),
    list(quote(concordance(xy, newdata = s$test, y = s$test$time[-1])), "`y` must have one entry per row of `newdata` (73); it has 72."),
    list(quote(concordance(cox, xy, newdata = s$test)), "unknown argument to concordance(): an unnamed argument."),
    list(quote(concordance(pexp, newdata = s$test)), "not available for objective \"pexp\""),
    list(quote(concordance(cox, newdata = s$test[, -1])), "`newdata` lacks columns the model was trained on: `time`."),
    list(quote(brier_score(reg, s$test, 100)), "objective \"regression\" has none."),
    list(quote(brier_score(cox, s$test, -1)), "`times` must be a non-empty vector of finite, non-negative times."),
    list(quote(brier_score(cox, s$test, 100, cause = 1)), "`cause` is used only by competing-risks models"),
    list(quote(integrated_brier(cox, s$test, range = c(5, 1))), "`range` must be two finite times")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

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

test_that("integrated_brier() refuses a range beyond the follow-up; brier_score() warns", {
  l <- r_lung()
  fit <- r_fit(l$x, Surv(l$time, l$status), "cox")
  # The follow-up ends where the censoring distribution's Kaplan-Meier
  # estimate reaches zero (the last row at risk is censored, at no event).
  km <- survfit(Surv(l$time, 1 - l$status) ~ 1)
  end <- min(km$time[km$surv == 0])
  expect_identical(end, max(l$time))
  expect_error(integrated_brier(fit, l$x, range = c(0, end + 1), y = Surv(l$time, l$status)),
               paste0("`range` must end by ", end), fixed = TRUE)
  ok <- integrated_brier(fit, l$x, range = c(0, end), y = Surv(l$time, l$status))
  expect_true(is.finite(ok$integrated_brier))
  expect_warning(b <- brier_score(fit, l$x, times = c(100, end), y = Surv(l$time, l$status)),
                 "NA at `times` of", fixed = TRUE)
  expect_identical(is.na(b$brier), c(FALSE, TRUE))
})

test_that("concordance() on fewer than two rows says so", {
  l <- r_lung()
  d <- data.frame(l$df, time = l$time, status = l$status)
  fit <- r_fit(Surv(time, status) ~ ., d, "cox")
  for (rows in list(integer(0), 1L)) {
    got <- conditions_of(concordance(fit, newdata = d[rows, ]))
    expect_identical(got$warnings, character(0))
    expect_match(got$error, paste0("`newdata` has ", length(rows), " row"), fixed = TRUE)
    expect_match(got$error, "needs at least two", fixed = TRUE)
  }
  expect_s3_class(concordance(fit, newdata = d[1:2, ]), "concordance")
})
