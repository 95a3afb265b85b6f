# The Fine-Gray model against routes that share none of its code. survival's
# finegray() expands each subject into (start, stop] rows whose weights carry
# the censoring distribution G; a weighted Breslow Cox fit on those rows is
# the Fine-Gray model, and survival's own tools then give its partial
# likelihood, score, information, baseline and curves. cmprsk's crr() fits the
# model directly.
#
# The three estimate G alike except in two places, which decide the fixtures:
# - A censoring tied with an event: quoria and crr() keep the event rows at
#   risk of that censoring (the reverse Kaplan-Meier estimate
#   survfit(Surv(time, censored) ~ 1), taken just before each row's time);
#   finegray() takes the events to come first, so its G drops more at such a
#   time (its baseline differs by about 2 % on the tied fixture below). The
#   finegray() comparisons use continuous times; ties are checked against
#   crr().
# - Case weights: finegray() estimates G from the unweighted rows and only
#   multiplies its row weights by the case weights; quoria weights G too, so
#   that a weight of k is k copies of the row. Integer weights are compared
#   with finegray() on copied rows.

# n subjects with two binary features and one continuous one, the cause of
# interest "a", a competing cause "b" and uniform censoring, two strata and
# integer case weights. Times are continuous, or rounded up to multiples of
# `step`, which ties censorings with events.
fg_sim <- function(n, seed, step = 0) {
  set.seed(seed)
  x <- cbind(b1 = rbinom(n, 1, 0.5), b2 = rbinom(n, 1, 0.4), z = rnorm(n))
  t_a <- rexp(n, 0.3 * exp(0.7 * x[, "b1"] - 0.5 * x[, "z"]))
  t_b <- rexp(n, 0.2 * exp(0.4 * x[, "b2"]))
  censor <- runif(n, 0, 6)
  time <- pmin(t_a, t_b, censor)
  if (step > 0) time <- ceiling(time / step) * step
  code <- ifelse(censor < pmin(t_a, t_b), 0L, ifelse(t_a < t_b, 1L, 2L))
  list(x = x, time = time, code = code, event = factor(code, 0:2, c("censored", "a", "b")),
       stratum = factor(sample(c("s1", "s2"), n, TRUE)), weight = sample(1:3, n, TRUE))
}

# finegray()'s rows for cause "a" of d, with each row repeated `copies` times
# (NULL: once), G estimated by stratum when `stratified`. `row` is the row of
# d each belongs to; the linear predictor `eta` of d's rows is added.
fg_rows <- function(d, eta, stratified = FALSE, copies = NULL) {
  rows <- if (is.null(copies)) seq_along(d$time) else rep(seq_along(d$time), copies)
  data <- data.frame(time = d$time[rows], event = d$event[rows], row = rows,
                     stratum = d$stratum[rows])
  strata <- survival::strata
  form <- if (stratified) survival::Surv(time, event) ~ row + strata(stratum)
          else survival::Surv(time, event) ~ row
  fg <- survival::finegray(form, data = data, etype = "a", timefix = FALSE)
  fg$eta <- eta[fg$row]
  fg$stratum <- d$stratum[fg$row]
  fg
}

# survival's Fine-Gray fit held at the linear predictor `eta` of d's rows:
# eta enters as a covariate whose coefficient stays at 1 (iter.max = 0), so
# that residuals(), basehaz() and survfit() treat it as any fitted covariate.
fg_coxph <- function(d, eta, stratified = FALSE, copies = NULL) {
  fg <- fg_rows(d, eta, stratified, copies)
  strata <- survival::strata
  form <- if (stratified) survival::Surv(fgstart, fgstop, fgstatus) ~ eta + strata(stratum)
          else survival::Surv(fgstart, fgstop, fgstatus) ~ eta
  fit <- survival::coxph(form, data = fg, weights = fgwt, ties = "breslow", init = 1,
                         control = survival::coxph.control(iter.max = 0, timefix = FALSE))
  list(fit = fit, rows = fg)
}

test_that("the gradient and hessian are survival's score and information on finegray() rows", {
  d <- fg_sim(200, 3)
  fg <- fg_rows(d, numeric(200))
  fg <- cbind(fg, d$x[fg$row, ])
  # survival's linear Fine-Gray fit: its coefficients solve the score
  # equations, so the gradient at its linear predictor is orthogonal to the
  # features.
  linear <- survival::coxph(survival::Surv(fgstart, fgstop, fgstatus) ~ b1 + b2 + z, data = fg,
                            weights = fgwt, ties = "breslow",
                            control = survival::coxph.control(eps = 1e-11, timefix = FALSE))
  eta <- drop(d$x %*% coef(linear))
  km <- survival::survfit(survival::Surv(d$time, d$code == 0L) ~ 1)
  g <- c(1, km$surv)[findInterval(d$time, km$time, left.open = TRUE) + 1L]  # G(t-)
  gh <- .Call(quoria:::quoria_grad_hess_cpp, eta, d$time, d$code, "finegray", g)
  expect_lt(max(abs(crossprod(d$x, gh$grad))), 1e-9)

  # d(log partial likelihood) / d eta_i: row i's martingale residuals,
  # weighted, summed over its finegray() rows.
  cox <- fg_coxph(d, eta)
  score <- rowsum(cox$rows$fgwt * residuals(cox$fit, "martingale"), cox$rows$row)[, 1L]
  expect_equal(gh$grad, -unname(score), tolerance = 1e-12)

  # The diagonal of the information: that of an indicator covariate of the
  # row, at coefficient 0. Rows of each status; the competing ones early, so
  # that they span several weighted finegray() rows.
  competing <- which(d$code == 2L)
  rows <- c(head(which(d$code == 1L), 3), competing[order(d$time[competing])][1:3],
            head(which(d$code == 0L), 3))
  fg$mine <- outer(fg$row, rows, "==") * 1
  fg$eta <- eta[fg$row]
  at_zero <- survival::coxph(survival::Surv(fgstart, fgstop, fgstatus) ~ mine + offset(eta),
                             data = fg, weights = fgwt, ties = "breslow", init = numeric(9),
                             control = survival::coxph.control(iter.max = 0, timefix = FALSE))
  detail <- survival::coxph.detail(at_zero)
  expect_equal(gh$hess[rows], unname(diag(apply(detail$imat, 1:2, sum))), tolerance = 1e-12)
  expect_equal(gh$grad[rows], -unname(colSums(detail$score)), tolerance = 1e-12)
})

test_that("a fitted model's baseline, curves and validation loss are survival's at its scores", {
  train <- fg_sim(200, 3)
  valid <- fg_sim(120, 4)
  for (case in c("plain", "strata", "weights")) {
    stratified <- case == "strata"
    w <- if (case == "weights") train$weight
    wv <- if (case == "weights") valid$weight
    m <- quoria(train$x, survival::Surv(train$time, train$event), objective = "finegray",
                cause = "a", ntrees = 4, max_depth = 2, seed = 1, n_threads = 1, weights = w,
                strata = if (stratified) train$stratum, early_stopping_rounds = 10,
                valid = list(x = valid$x, y = survival::Surv(valid$time, valid$event),
                             weights = wv, strata = if (stratified) valid$stratum))
    cox <- fg_coxph(train, predict(m, train$x), stratified, w)$fit

    # The baseline cumulative hazard as a step function, at every time of
    # survival's (event times and the others).
    base <- attr(m, "info")$baseline
    theirs <- survival::basehaz(cox, centered = FALSE)
    if (!stratified) theirs$strata <- base$stratum <- "all"
    for (s in unique(theirs$strata)) {
      mine <- base[base$stratum == s, ]
      at <- theirs[theirs$strata == s, ]
      expect_equal(c(0, mine$cumhaz)[findInterval(at$time, mine$time) + 1L], at$hazard,
                   tolerance = 1e-12, info = paste(case, s))
    }

    # Cumulative incidences of new rows, 1 - survfit() of the Cox fit.
    times <- sort(c(base$time[seq(1, nrow(base), 7)], seq(0.1, 5, by = 0.7)))
    ours <- predict(m, valid$x, type = "cif", times = times,
                    strata = if (stratified) valid$stratum)
    eta <- predict(m, valid$x)
    groups <- if (stratified) valid$stratum else factor(rep("all", 120))
    for (s in levels(groups)) {
      rows <- groups == s
      new <- data.frame(eta = eta[rows], stratum = s)
      fit <- summary(survival::survfit(cox, newdata = new), times = times, extend = TRUE)
      expect_equal(unname(ours[rows, ]), 1 - t(matrix(fit$surv, length(times))),
                   tolerance = 1e-12, info = paste(case, s))
    }

    # The validation loss after k trees: minus the log partial likelihood of
    # the validation rows (finegray() on them alone) at their scores.
    loglik <- vapply(1:4, function(k) {
      fg_coxph(valid, predict(m, valid$x, ntrees = k), stratified, wv)$fit$loglik[1L]
    }, numeric(1))
    expect_equal(m$validation_history, -loglik, tolerance = 1e-12, info = case)
  }
})

test_that("with censorings tied to events the model is crr()'s at crr()'s coefficients", {
  skip_if_not_installed("cmprsk")
  d <- fg_sim(300, 5, step = 0.25)
  expect_true(any(d$time[d$code == 0L] %in% d$time[d$code != 0L]))
  x <- d$x[, c("b1", "b2")]
  y <- cbind(d$time, d$code)
  crr <- cmprsk::crr(d$time, d$code, x, failcode = 1, cencode = 0, gtol = 1e-12)
  offset <- drop(x %*% crr$coef)
  m <- quoria(x, y, objective = "finegray", ntrees = 0, offset = offset, n_threads = 1)
  base <- attr(m, "info")$baseline
  expect_equal(base$time, crr$uftime)
  expect_equal(base$cumhaz, cumsum(crr$bfitj), tolerance = 1e-12)

  # A stump on a binary feature shifts the score of one of its levels, a
  # direction the linear model spans: at crr()'s coefficients its score is
  # zero and so are the leaves, unlike from a zero start.
  stump <- function(offset) {
    quoria(x, y, objective = "finegray", ntrees = 1, max_depth = 1, learning_rate = 1,
           lambda = 0, offset = offset, n_threads = 1)
  }
  expect_lt(max(abs(predict(stump(offset), x, offset = offset) - offset)), 1e-8)
  expect_gt(max(abs(predict(stump(NULL), x))), 0.1)
})
