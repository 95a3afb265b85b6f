test_that("objective names match exactly and anything else computes Cox", {
  s <- c(0.3, -0.2, 0.1)
  t <- c(2, 1, 2)
  st <- c(1L, 2L, 1L)
  cox <- grad_hess(s, t, st, "cox")
  for (name in c("Cox", "COX", "cox ", "", NA_character_, "Regression", "binary ", "fine-gray", "AFT")) {
    expect_identical(grad_hess(s, t, st, name, c(1, 1, 1)), cox, label = name)
  }
  for (name in c("regression", "binary", "aft", "pexp", "finegray")) {
    expect_false(identical(grad_hess(s, t, st, name, c(1, 1, 0.5)), cox), label = name)
  }
})

test_that("malformed arguments fail with clear messages", {
  ok <- list(score = c(0, 0), time = c(1, 2), status = c(1L, 0L), objective = "finegray",
             fg_weight = c(1, 1))
  call <- function(args) do.call(grad_hess, unname(args))
  cases <- list(
    list(change = list(objective = 1), msg = "Expecting a single string value: [type=double; extent=1]."),
    list(change = list(objective = c("cox", "aft")), msg = "Expecting a single string value: [type=character; extent=2]."),
    list(change = list(time = c("1", "2")), msg = "Not compatible with requested type: [type=character; target=double]."),
    list(change = list(time = 1), msg = "`time` must have one element per score."),
    list(change = list(time = numeric()), msg = "`time` must have one element per score."),
    list(change = list(status = 1L), msg = "`status` must have one element per score."),
    list(change = list(status = integer(), objective = "aft"), msg = "`status` must have one element per score."),
    list(change = list(status = integer(), objective = "pexp"), msg = "`status` must have one element per score."),
    list(change = list(status = integer(), objective = "whatever"), msg = "`status` must have one element per score."),
    list(change = list(fg_weight = 1), msg = "`fg_weight` must have one element per score.")
  )
  for (case in cases) {
    expect_error(call(modifyList(ok, case$change)), case$msg, fixed = TRUE)
  }
  # Vectors the objective does not read may be empty.
  expect_silent(grad_hess(c(0, 0), c(1, 2), integer(), "binary", numeric()))
  expect_silent(grad_hess(c(0, 0), c(1, 2), c(1L, 0L), "cox", numeric()))
  expect_identical(grad_hess(c(0, 0), c(TRUE, FALSE), c(1, 0), "cox"),
                   grad_hess(c(0, 0), c(1, 0), c(1L, 0L), "cox"))
})

test_that("empty scores and longer response vectors read only the scored rows", {
  for (name in c("regression", "binary", "cox", "aft", "pexp", "finegray")) {
    expect_identical(grad_hess(numeric(), c(1, 2, 3), 1:3, name, c(1, 1, 1)),
                     list(grad = numeric(), hess = numeric()), label = name)
    long <- grad_hess(c(0.2, -0.1), c(3, 1, 0.5, 2), c(1L, 1L, 2L, 1L), name, c(0.9, 0.8, 0, 1))
    short <- grad_hess(c(0.2, -0.1), c(3, 1), c(1L, 1L), name, c(0.9, 0.8))
    expect_identical(long, short, label = name)
  }
})

test_that("regression and binary give the textbook derivatives, saturating beyond 35", {
  expect_identical(grad_hess(c(1, 2), c(0, 0), integer(), "regression"),
                   list(grad = c(1, 2), hess = c(1, 1)))
  expect_identical(grad_hess(c(NaN, 1, 1e300), c(0, NA, 0), integer(), "regression"),
                   list(grad = c(NaN, NA, 1e300), hess = c(1, 1, 1)))
  p35 <- 1 / (1 + exp(-35))
  cases <- list(
    list(s = 0, y = 1, grad = -0.5, hess = 0.25),
    list(s = 36, y = 0, grad = 1, hess = 1e-6),
    list(s = 36, y = 1, grad = 0, hess = 1e-6),
    list(s = -36, y = 1, grad = -1, hess = 1e-6),
    list(s = 35, y = 1, grad = p35 - 1, hess = 1e-6),
    list(s = -35, y = 0, grad = 1 / (1 + exp(35)), hess = 1e-6),
    list(s = 2, y = 0.5, grad = 1 / (1 + exp(-2)) - 0.5, hess = 1 / (1 + exp(-2)) * (1 - 1 / (1 + exp(-2)))),
    list(s = NaN, y = 1, grad = NaN, hess = 1e-6)
  )
  for (case in cases) {
    expect_identical(grad_hess(case$s, case$y, integer(), "binary"),
                     list(grad = case$grad, hess = case$hess), label = paste("score", case$s))
  }
  expect_true(p35 - 1 != 0)
})

test_that("the Cox objective follows Breslow's sums on small cases", {
  cases <- list(
    # all censored: no event anywhere
    list(s = c(0.5, -1, 2), t = c(3, 1, 2), st = c(0L, 0L, 0L), grad = c(0, 0, 0), hess = rep(1e-6, 3)),
    # one event row: hess 1 - 1 = 0 is floored
    list(s = 0, t = 5, st = 1L, grad = 0, hess = 1e-6),
    # tied events share one risk sum
    list(s = c(0, 0), t = c(1, 1), st = c(1L, 1L), grad = c(0, 0), hess = c(0.5, 0.5)),
    list(s = c(0, 0), t = c(1, 2), st = c(1L, 1L), grad = c(-0.5, 0.5), hess = c(0.25, 0.25)),
    list(s = c(0, 0), t = c(2, 1), st = c(1L, 1L), grad = c(0.5, -0.5), hess = c(0.25, 0.25)),
    # a censored row before any event
    list(s = c(0, 0), t = c(1, 2), st = c(0L, 1L), grad = c(0, 0), hess = c(1e-6, 1e-6)),
    # status 2 is censored: no event term, but it stays in the risk sum
    list(s = c(0, 0), t = c(1, 2), st = c(2L, 1L), grad = c(0, 0), hess = c(1e-6, 1e-6)),
    list(s = c(0, 0), t = c(2, 1), st = c(2L, 1L), grad = c(0.5, -0.5), hess = c(0.25, 0.25)),
    # times need not be positive or finite
    list(s = c(0, 0, 0), t = c(Inf, -Inf, -2), st = c(1L, 1L, 1L),
         grad = c(1 / 3 + 1 / 2 + 1 - 1, 1 / 3 - 1, 1 / 3 + 1 / 2 - 1),
         hess = c((1 / 3 + 1 / 2 + 1) - (1 / 9 + 1 / 4 + 1), 1 / 3 - 1 / 9,
                  (1 / 3 + 1 / 2) - (1 / 9 + 1 / 4)))
  )
  for (case in cases) {
    expect_identical(grad_hess(case$s, case$t, case$st, "cox"),
                     list(grad = case$grad, hess = case$hess), label = deparse(case$t))
  }
  # Scores are clamped at +-35 inside the exponential only.
  expect_identical(grad_hess(c(40, 0), c(1, 2), c(1L, 0L), "cox"),
                   grad_hess(c(35, 0), c(1, 2), c(1L, 0L), "cox"))
  # Rows tied in time and score can swap places.
  g <- grad_hess(c(0.1, 0.4, 0.1, -1), c(2, 1, 2, 3), c(1L, 0L, 0L, 1L), "cox")
  h <- grad_hess(c(0.1, 0.4, 0.1, -1), c(2, 1, 2, 3), c(0L, 0L, 1L, 1L), "cox")
  expect_identical(lapply(g, `[`, c(1, 2, 3, 4)), lapply(h, `[`, c(3, 2, 1, 4)))
})

test_that("NaN times form one last block after every other time", {
  s <- c(0.3, -0.5, 0.2, 0.8, -0.1)
  st <- c(1L, 1L, 0L, 1L, 1L)
  with_nan <- c(NaN, 1, 4, NA, 2)
  as_last <- c(9, 1, 4, 9, 2)
  for (name in c("cox", "finegray")) {
    expect_identical(grad_hess(s, with_nan, st, name, rep(1, 5)),
                     grad_hess(s, as_last, st, name, rep(1, 5)), label = name)
  }
  # +Inf still comes before NaN.
  expect_identical(grad_hess(s, c(NaN, 1, Inf, NaN, -Inf), st, "cox"),
                   grad_hess(s, c(4, 1, 3, 4, 0), st, "cox"))
  expect_identical(grad_hess(c(0, 0), c(NaN, NaN), c(1L, 1L), "cox"),
                   grad_hess(c(0, 0), c(1, 1), c(1L, 1L), "cox"))
})

test_that("Fine-Gray keeps competing events at risk with their weights", {
  # Row 0 competes at time 1 and stays in the risk set at time 2 with weight
  # 0.5 / 1: S = (2, 1.5).
  fg <- grad_hess(c(0, 0), c(1, 2), c(2L, 1L), "finegray", c(1, 0.5))
  expect_identical(fg, list(grad = c(0.5 / 1.5, 1 / 1.5 - 1),
                            hess = c(0.5 / 1.5 - 0.25 / 2.25, 1 / 1.5 - 1 / 2.25)))
  expect_equal(fg, list(grad = c(1 / 3, -1 / 3), hess = c(2 / 9, 2 / 9)), tolerance = 1e-15)
  cases <- list(
    # tied with the event: the competing row counts once, with weight 1
    list(s = c(0, 0), t = c(1, 1), st = c(2L, 1L), w = c(0.5, 0.5), grad = c(0.5, -0.5), hess = c(0.25, 0.25)),
    # the block takes the weight of its first row (0.5, not 0.25): S = (3, 2.5)
    list(s = c(0, 0, 0), t = c(1, 2, 2), st = c(2L, 1L, 0L), w = c(1, 0.5, 0.25),
         grad = c(0.2, -0.6, 0.4), hess = c(0.16, 0.24, 0.24)),
    # all censored
    list(s = c(1, -1), t = c(1, 2), st = c(0L, 0L), w = c(1, 1), grad = c(0, 0), hess = c(1e-6, 1e-6))
  )
  for (case in cases) {
    expect_equal(grad_hess(case$s, case$t, case$st, "finegray", case$w),
                 list(grad = case$grad, hess = case$hess), tolerance = 1e-15, label = deparse(case$w))
  }
  # A zero weight divides as 1e-12.
  zero <- grad_hess(c(0, 0), c(1, 2), c(2L, 1L), "finegray", c(0, 0.5))
  tiny <- grad_hess(c(0, 0), c(1, 2), c(2L, 1L), "finegray", c(1e-12, 0.5))
  expect_identical(zero, tiny)
  expect_identical(zero$grad[1], 0.5 / (0.5e12 + 1) * 1e12)
})

test_that("Fine-Gray without competing events is Cox, whatever the weights", {
  for (seed in 1:3) {
    f <- obj_fixture("cox", n = 40, seed = seed)
    st <- f$st
    st[1:5] <- c(3L, -1L, 0L, 1L, 0L)
    expect_identical(grad_hess(f$s, f$t, st, "finegray", runif(40, 0.1, 1)),
                     grad_hess(f$s, f$t, st, "cox"), label = seed)
  }
})

test_that("AFT uses the normal upper tail with survival floored at 1e-12", {
  upper <- function(z) pnorm(z, lower.tail = FALSE)
  ev <- grad_hess(2, exp(2), 1L, "aft")
  expect_identical(ev, list(grad = 2 - log(exp(2)), hess = 1))
  expect_lt(abs(ev$grad), 1e-15)
  censored <- function(z) {
    s <- max(upper(z), 1e-12)
    list(grad = -dnorm(z) / s, hess = max(((dnorm(z) - z * s) * dnorm(z)) / (s * s), 1e-6))
  }
  for (z in c(0, 1, -1, 5, 8, 40, -40)) {
    t <- exp(1.5 + z)
    for (st in c(0L, 2L, -7L)) {
      expect_identical(grad_hess(1.5, t, st, "aft"), censored(log(t) - 1.5), label = paste(z, st))
    }
  }
  z0 <- grad_hess(0, 1, 0L, "aft")
  expect_equal(z0, list(grad = -sqrt(2 / pi), hess = 2 / pi), tolerance = 1e-15)
  z8 <- grad_hess(0, exp(8), 0L, "aft")
  expect_identical(z8, list(grad = -dnorm(8) / 1e-12, hess = 1e-6))
  expect_equal(grad_hess(0, exp(5), 0L, "aft"), list(grad = -5.19, hess = 0.97), tolerance = 5e-3)
  # Bad times flow through: +Inf gradient for an event at time 0.
  expect_identical(grad_hess(c(0, 0), c(0, -1), c(1L, 0L), "aft"),
                   list(grad = c(Inf, NaN), hess = c(1, 1e-6)))
})

test_that("pexp gives mu - events with mu = exposure * clamped exp(score)", {
  cases <- list(
    list(s = 0, t = 2, st = 1L, grad = 1, hess = 2),
    list(s = log(0.5), t = 2, st = 1L, grad = 0, hess = 1),
    list(s = 0.3, t = 0, st = 2L, grad = -2, hess = 1e-6),
    list(s = 0, t = 1.5, st = 3L, grad = -1.5, hess = 1.5),
    list(s = 50, t = 1, st = 0L, grad = exp(35), hess = exp(35)),
    list(s = NaN, t = 1, st = 0L, grad = exp(35), hess = exp(35)),
    list(s = -50, t = 1, st = 0L, grad = exp(-35), hess = 1e-6),
    list(s = 0, t = -1, st = 0L, grad = -1, hess = 1e-6)
  )
  for (case in cases) {
    expect_identical(grad_hess(case$s, case$t, case$st, "pexp"),
                     list(grad = case$grad, hess = case$hess), label = paste(case$s, case$t))
  }
})

test_that("gradients and hessians are the derivatives of the losses", {
  h <- 1e-5
  for (name in names(ref_loss)) {
    f <- obj_fixture(name)
    loss <- function(s) ref_loss[[name]](s, f$t, f$st, f$w)
    gh <- grad_hess(f$s, f$t, f$st, name, f$w)
    n <- length(f$s)
    num_grad <- num_hess <- numeric(n)
    for (i in seq_len(n)) {
      up <- dn <- f$s
      up[i] <- up[i] + h
      dn[i] <- dn[i] - h
      num_grad[i] <- (loss(up) - loss(dn)) / (2 * h)
      num_hess[i] <- (grad_hess(up, f$t, f$st, name, f$w)$grad[i] -
                        grad_hess(dn, f$t, f$st, name, f$w)$grad[i]) / (2 * h)
    }
    free <- gh$hess > 1e-6
    expect_gt(sum(free), n / 2)
    expect_equal(gh$grad, num_grad, tolerance = 1e-6, label = name)
    expect_equal(gh$hess[free], num_hess[free], tolerance = 1e-6, label = name)
  }
})

test_that("the Cox gradient is minus the Breslow score of coxph on lung", {
  d <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  x <- as.matrix(d[, c("age", "sex", "ph.ecog")])
  ev <- as.integer(d$status == 2)
  for (beta in list(c(0.01, -0.5, 0.4), c(0, 0, 0), c(-0.03, 0.2, 0.9))) {
    fit <- survival::coxph(survival::Surv(d$time, ev) ~ x, ties = "breslow", init = beta,
                           control = survival::coxph.control(iter.max = 0))
    eta <- drop(x %*% beta)
    # The reference loss is the partial likelihood that coxph reports ...
    expect_equal(ref_loss$cox(eta, d$time, ev), -fit$loglik[1], tolerance = 1e-12)
    # ... and our gradient carries coxph's score vector back to the coefficients.
    gh <- grad_hess(eta, d$time, ev, "cox")
    expect_equal(drop(crossprod(x, gh$grad)), -colSums(residuals(fit, type = "score")),
                 tolerance = 1e-10, ignore_attr = TRUE)
  }
})

test_that("validation losses match their definitions, clamps and floors included", {
  n <- 60
  nv <- 40
  for (name in names(ref_loss)) {
    tr <- obj_fixture(name, n = n, seed = 3)
    va <- obj_fixture(name, n = nv, seed = 4)
    set.seed(5)
    x <- matrix(c(tr$s, rnorm(n)), n)
    xv <- matrix(c(va$s, rnorm(nv)), nv)
    st <- if (length(tr$st)) tr$st else integer(n)
    stv <- if (length(va$st)) va$st else integer(nv)
    # learning rate 200 throws many validation scores beyond +-35
    for (lr in c(1, 200)) {
      fit <- call_fit(fit_args(x, tr$t, st, objective = name, learning_rate = lr,
                               min_node_size = 3L, max_bins = 16L, x_valid = xv, time_valid = va$t,
                               status_valid = stv, early_stopping_rounds = 1L, fg_weight = tr$w,
                               fg_weight_valid = va$w))
      v <- score_model(fit, xv)
      if (lr > 1) expect_gt(sum(abs(v) > 35), 0)
      expect_equal(fit$validation_history, ref_loss[[name]](v, va$t, stv, va$w),
                   tolerance = 1e-12, label = paste(name, lr))
    }
  }
})

test_that("validation losses keep their floors far out in the tails", {
  # One tree at learning rate 200 sends rows far beyond +-35; a second fit with
  # the same training data grows the same tree and scores chosen rows.
  one_tree <- function(name, xv, tv, sv) {
    f <- obj_fixture(name, n = 60, seed = 3)
    st <- if (length(f$st)) f$st else integer(60)
    set.seed(5)
    x <- matrix(c(f$s, rnorm(60)), 60)
    if (is.null(xv)) xv <- x
    fit <- call_fit(fit_args(x, f$t, st, objective = name, learning_rate = 200,
                             min_node_size = 3L, max_bins = 16L, x_valid = xv, time_valid = tv,
                             status_valid = sv, early_stopping_rounds = 1L, fg_weight = f$w))
    list(x = x, v = score_model(fit, xv), loss = fit$validation_history)
  }
  designs <- list(
    binary = function(v) {
      y <- rep(c(0, 1), length.out = length(v))
      p <- ifelse(v > 35, 0.999999999999999, 1e-15)
      list(t = y, st = integer(length(v)), loss = -sum((1 - y) * log(1 - p) + y * log(p)))
    },
    pexp = function(v) {
      t <- ifelse(v > 35, 1e-20, 1)
      list(t = t, st = rep(2L, length(v)), loss = sum(t * exp(sign(v) * 35) - 2 * v))
    },
    aft = function(v) list(t = exp(v + 10), st = integer(length(v)), loss = -length(v) * log(1e-12))
  )
  for (name in names(designs)) {
    first <- one_tree(name, NULL, numeric(60), integer(60))
    far <- which(abs(first$v) > 35)
    expect_true(any(first$v[far] > 0) && any(first$v[far] < 0), label = name)
    d <- designs[[name]](first$v[far])
    second <- one_tree(name, first$x[far, , drop = FALSE], d$t, d$st)
    expect_identical(second$v, first$v[far])
    expect_equal(second$loss, d$loss, tolerance = 1e-12, label = name)
  }
})
