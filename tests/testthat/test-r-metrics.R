# concordance() for fitted models and the Brier score of curves and
# incidences, against survival::concordance, counts of pairs by hand and,
# where installed, riskRegression::Score.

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
