# The AFT objective, log T = eta + sigma * e: the error scale sigma (the
# native gradients and losses at a given scale, the scale estimated along with
# the trees, and the `sigma` argument of quoria()), and delayed entry (left
# truncation): a row entering at a > 0 has the likelihood of its stop time
# given survival to a, so its loss gains + log S((log a - eta) / sigma);
# entries of 0 truncate nothing.

# log T = 1 + x1 - 0.5 (x2 > 0) + sigma * e; with `censor`, independent
# censoring at eta + 1 + 2 e', about a third of the rows.
aft_sim <- function(n, sigma = 2, seed = 1, censor = TRUE) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * 3), n, 3)
  eta <- 1 + x[, 1] - 0.5 * (x[, 2] > 0)
  lt <- eta + sigma * stats::rnorm(n)
  lc <- if (censor) eta + 1 + 2 * stats::rnorm(n) else rep(Inf, n)
  list(x = x, y = survival::Surv(exp(pmin(lt, lc)), as.integer(lt <= lc)), eta = eta)
}

# The weighted negative log-likelihood of log T at scores s and scale sigma,
# without the constants free of both: the AFT loss written from its definition.
aft_nll <- function(s, t, st, w, sigma) {
  z <- (log(t) - s) / sigma
  sum(w * ifelse(st == 1, z^2 / 2 + log(sigma), -stats::pnorm(z, lower.tail = FALSE, log.p = TRUE)))
}

# Gradients, hessians and loss of the named entry at the scores s: the
# first iteration's scores are the initial score plus the offsets.
aft_at <- function(s, t, st, w, params) {
  init <- .Call(quoria:::quoria_first_gradients_cpp, list(time = t, status = st, weight = w),
                params)$init_score
  .Call(quoria:::quoria_first_gradients_cpp,
        list(time = t, status = st, weight = w, offset = s - init), params)
}

test_that("gradients, hessians and loss at sigma != 1 are those of the weighted likelihood", {
  set.seed(3)
  n <- 40
  t <- stats::rexp(n) + 0.05
  st <- rep(c(1L, 0L), length.out = n)
  w <- stats::runif(n, 0.2, 2)
  h <- 1e-4
  for (sigma in c(0.4, 2.5)) {
    s <- log(t) + stats::rnorm(n, sd = 1.5)
    # Censored rows far out in the tail, S(z) about 3e-7 and 1e-10, still
    # above the floor of 1e-12.
    s[c(2, 4)] <- log(t[c(2, 4)]) - c(5, 6.4) * sigma
    got <- aft_at(s, t, st, w, entry_params("aft", aft_sigma = sigma))
    # The loss, log(sigma) included, and its derivatives taken numerically
    # from each row's term.
    expect_equal(got$loss, aft_nll(s, t, st, w, sigma), tolerance = 1e-12)
    rows <- lapply(seq_len(n), function(i) {
      f <- function(v) aft_nll(v, t[i], st[i], w[i], sigma)
      c(g = (f(s[i] + h) - f(s[i] - h)) / (2 * h),
        hh = (f(s[i] + h) - 2 * f(s[i]) + f(s[i] - h)) / h^2)
    })
    fd <- do.call(rbind, rows)
    expect_equal(got$grad, unname(fd[, "g"]), tolerance = 1e-6, label = paste("grad", sigma))
    expect_equal(got$hess, unname(fd[, "hh"]), tolerance = 1e-6, label = paste("hess", sigma))
    # Closed forms of the event rows: w (s - log t) / sigma^2 and w / sigma^2.
    ev <- st == 1
    expect_equal(got$grad[ev], w[ev] * (s[ev] - log(t[ev])) / sigma^2, tolerance = 1e-14)
    expect_equal(got$hess[ev], w[ev] / sigma^2, tolerance = 1e-14)
  }
})

test_that("sigma = 1 reproduces the recorded unit-scale fits and today's curves", {
  cases <- readRDS(test_path("fixtures", "reference-models.rds"))
  settings <- c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins", "subsample",
                "colsample", "lambda", "gamma", "min_hess", "seed", "verbose",
                "early_stopping_rounds")
  for (name in c("aft 1", "aft 2")) {
    a <- cases[[name]]$args
    valid <- if (nrow(a$x_valid) > 0 && a$early_stopping_rounds > 0) {
      list(x = a$x_valid, time = a$time_valid, status = a$status_valid)
    }
    model <- .Call(quoria:::quoria_boost_cpp, a$x, list(time = a$time, status = a$status),
                   do.call(entry_params, c(list("aft", aft_sigma = 1), a[settings])), valid)
    model$node_covers <- NULL
    expect_identical(model, cases[[name]]$model, label = name)
  }

  # Through quoria(): the model list of the entry at scale 1, and
  # survival curves S(t) = 1 - pnorm(log t - eta).
  d <- aft_sim(300)
  fit <- quoria(d$x, d$y, objective = "aft", sigma = 1, ntrees = 8, max_depth = 3,
                learning_rate = 0.1, min_node_size = 5, seed = 2, n_threads = 1)
  native <- .Call(quoria:::quoria_boost_cpp, d$x,
                  list(time = d$y[, 1], status = as.integer(d$y[, 2])),
                  entry_params("aft", aft_sigma = 1, ntrees = 8L, max_depth = 3L, seed = 2L),
                  NULL)
  native$node_covers <- NULL
  expect_identical(unclass(fit)[names(fit)], native[names(fit)])
  expect_identical(attr(fit, "info")$sigma, 1)
  times <- c(0.5, 2, 9)
  eta <- predict(fit, d$x[1:5, ], type = "link")
  expect_identical(unname(predict(fit, d$x[1:5, ], type = "survival", times = times)),
                   stats::pnorm(outer(-eta, log(times), `+`), lower.tail = FALSE))
  # Models kept from before the scale was stored predict at scale 1.
  old <- fit
  attr(old, "info")$sigma <- NULL
  expect_identical(predict(old, d$x[1:5, ], type = "survival", times = times),
                   predict(fit, d$x[1:5, ], type = "survival", times = times))
})

test_that("the scale is estimated by weighted maximum likelihood, natively and at the end", {
  d <- aft_sim(400, sigma = 1.5, seed = 4)
  t <- d$y[, 1]
  st <- as.integer(d$y[, 2])
  w <- rep(c(0.5, 2, 0, 1), 100)
  mle <- function(s, w) {
    exp(stats::optimize(function(u) aft_nll(s, t, st, w, exp(u)), c(-5, 5), tol = 1e-12)$minimum)
  }
  # The native estimate at the initial scores plus offsets: the scale the
  # first tree is fitted at.
  off <- d$eta - 1
  one <- .Call(quoria:::quoria_boost_cpp, d$x,
               list(time = t, status = st, weight = w, offset = off),
               entry_params("aft", estimate_aft_sigma = TRUE, ntrees = 1L), NULL)
  init <- one$init_score
  expect_equal(one$survival_sigma, mle(init + off, w), tolerance = 1e-8)
  # Sums in row order: the scale, and so every tree, whatever the threads.
  threads <- lapply(1:2, function(k) {
    .Call(quoria:::quoria_boost_cpp, d$x, list(time = t, status = st, weight = w, offset = off),
          entry_params("aft", estimate_aft_sigma = TRUE, ntrees = 6L, subsample = 0.8,
                       max_depth = 3L, n_threads = k), NULL)
  })
  expect_identical(threads[[1]], threads[[2]])
  # The end-of-fit estimate at the training scores of quoria(), offsets and
  # weights included; a weight of 2 counts as two rows, 0 as none.
  fit <- quoria(d$x, d$y, objective = "aft", weights = w, offset = off, ntrees = 5,
                max_depth = 2, seed = 1, n_threads = 1)
  info <- attr(fit, "info")
  expect_true(info$sigma_estimated)
  expect_equal(info$sigma, mle(info$fitted, w), tolerance = 1e-8)
  whole <- w != 0.5
  reps <- w[whole]
  expect_equal(quoria:::aft_sigma_mle(t[whole], st[whole], info$fitted[whole], w[whole]),
               quoria:::aft_sigma_mle(rep(t[whole], reps), rep(st[whole], reps),
                                      rep(info$fitted[whole], reps)),
               tolerance = 1e-8)
})

test_that("a simulated scale of 2 is recovered and the curves follow the true survival", {
  d <- aft_sim(1e4)
  fit <- quoria(d$x, d$y, objective = "aft", ntrees = 40, max_depth = 2, learning_rate = 0.1,
                min_node_size = 5, seed = 1, n_threads = 1)
  sigma <- attr(fit, "info")$sigma
  expect_lt(abs(sigma / 2 - 1), 0.1)
  expect_output(print(fit), "sigma = 1.9[0-9]* \\(estimated from the training scores\\)")

  # Held-out rows: mean absolute error of S(t | x) over a grid of times. At
  # sigma = 1 the curves are far too steep (an error near 0.1).
  test <- aft_sim(1000, seed = 9)
  times <- exp(seq(-2, 4, by = 0.5))
  truth <- stats::pnorm(outer(-test$eta, log(times), `+`) / 2, lower.tail = FALSE)
  error <- function(m) mean(abs(predict(m, test$x, type = "survival", times = times) - truth))
  expect_lt(error(fit), 0.025)
  unit <- quoria(d$x, d$y, objective = "aft", sigma = 1, ntrees = 40, max_depth = 2,
                 learning_rate = 0.1, min_node_size = 5, seed = 1, n_threads = 1)
  expect_gt(error(unit), 0.06)
  # Brier scores take the event probabilities at the estimated scale too.
  brier <- function(m) brier_score(m, test$x, times = c(1, 3, 8), y = test$y)$brier
  expect_true(all(brier(fit) < brier(unit)))
})

test_that("with validation data the loss is taken at the scale each tree was fitted at", {
  d <- aft_sim(600, sigma = 1.5, seed = 5)
  v <- aft_sim(200, sigma = 1.5, seed = 6)
  t <- d$y[, 1]
  st <- as.integer(d$y[, 2])
  tv <- v$y[, 1]
  stv <- as.integer(v$y[, 2])
  fit <- .Call(quoria:::quoria_boost_cpp, d$x, list(time = t, status = st),
               entry_params("aft", estimate_aft_sigma = TRUE, ntrees = 1L),
               list(x = v$x, time = tv, status = stv))
  fit$node_covers <- NULL
  sv <- .Call(quoria:::quoria_link_cpp, fit, v$x, NULL, 1L)[, 1]
  expect_equal(fit$validation_history,
               aft_nll(sv, tv, stv, rep(1, 200), fit$survival_sigma), tolerance = 1e-12)
})

test_that("malformed or misplaced scales are refused with clear messages", {
  d <- aft_sim(50)
  for (bad in list(0, -1, NA, Inf, NaN, "2", c(1, 2), TRUE, numeric(0))) {
    expect_error(quoria(d$x, d$y, objective = "aft", sigma = bad, ntrees = 1),
                 "`sigma` must be a single finite number > 0.", fixed = TRUE,
                 info = deparse(bad))
  }
  expect_error(quoria(d$x, d$y, objective = "cox", sigma = 2, ntrees = 1),
               "`sigma` is used only by objective \"aft\".", fixed = TRUE)
  frame <- data.frame(time = d$y[, 1], status = d$y[, 2], d$x)
  expect_error(quoria(survival::Surv(time, status) ~ ., data = frame, objective = "cox",
                      sigma = 1, ntrees = 1),
               "`sigma` is used only by objective \"aft\".", fixed = TRUE)

  resp <- list(time = d$y[, 1], status = as.integer(d$y[, 2]))
  entry <- function(params) .Call(quoria:::quoria_boost_cpp, d$x, resp, params, NULL)
  # The entry takes exactly one of a fixed scale and the request to estimate it.
  cases <- list(
    list(entry_params("aft", aft_sigma = 0),
         "`params$aft_sigma` must be a single finite number > 0."),
    list(entry_params("aft", aft_sigma = NA_real_),
         "`params$aft_sigma` must be a single finite number > 0."),
    list(entry_params("cox", aft_sigma = 2),
         "`params$aft_sigma` is used only by objective \"aft\"."),
    list(entry_params("regression", estimate_aft_sigma = TRUE),
         "`params$estimate_aft_sigma` is used only by objective \"aft\"."),
    list(entry_params("aft", estimate_aft_sigma = NA),
         "`params$estimate_aft_sigma` must be TRUE or FALSE."),
    list(entry_params("aft", estimate_aft_sigma = FALSE),
         "`params$estimate_aft_sigma` must be TRUE when given."),
    list(entry_params("aft", aft_sigma = 2, estimate_aft_sigma = TRUE),
         "`params` gives both `aft_sigma` and `estimate_aft_sigma`; give one of them."),
    list(entry_params("aft", aft_sigma = NULL),
         "`params$aft_sigma` or `params$estimate_aft_sigma` = TRUE is missing.")
  )
  for (case in cases) {
    expect_error(entry(case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
  }
  # An estimate needs an event that counts.
  w <- ifelse(resp$status == 1L, 0, 1)
  expect_error(quoria(d$x, d$y, objective = "aft", weights = w, ntrees = 1),
               "`sigma` cannot be estimated: no event has a positive weight. Give `sigma`.",
               fixed = TRUE)
})

# The weighted truncated negative log-likelihood, written from its definition.
aft_entry_nll <- function(s, t, st, a, w, sigma) {
  z <- (log(t) - s) / sigma
  stop_term <- ifelse(st == 1, z^2 / 2 + log(sigma),
                      -stats::pnorm(z, lower.tail = FALSE, log.p = TRUE))
  entry_term <- ifelse(a > 0, stats::pnorm((log(a) - s) / sigma, lower.tail = FALSE,
                                           log.p = TRUE), 0)
  sum(w * (stop_term + entry_term))
}

# The native first-iteration gradients, hessians and loss at the scores s
# (the initial score plus offsets).
aft_entry_at <- function(s, t, st, a, w, params) {
  resp <- list(time = t, status = st, weight = w)
  resp$start <- a
  init <- .Call(quoria:::quoria_first_gradients_cpp, resp, params)$init_score
  .Call(quoria:::quoria_first_gradients_cpp, c(resp, list(offset = s - init)), params)
}

test_that("gradients, hessians and loss with entry times are those of the truncated likelihood", {
  set.seed(11)
  n <- 48
  t <- stats::rexp(n) + 0.1
  st <- rep(c(1L, 0L), length.out = n)
  # Every third row enters at time 0; the others part-way to their stop.
  a <- ifelse(seq_len(n) %% 3 == 0, 0, t * stats::runif(n, 0.05, 0.7))
  w <- stats::runif(n, 0.2, 2)
  h <- 1e-4
  for (sigma in c(0.5, 2.2)) {
    s <- log(t) + stats::rnorm(n, sd = 1.2)
    got <- aft_entry_at(s, t, st, a, w, entry_params("aft", aft_sigma = sigma))
    expect_equal(got$loss, aft_entry_nll(s, t, st, a, w, sigma), tolerance = 1e-12)
    fd <- t(vapply(seq_len(n), function(i) {
      f <- function(v) aft_entry_nll(v, t[i], st[i], a[i], w[i], sigma)
      c((f(s[i] + h) - f(s[i] - h)) / (2 * h), (f(s[i] + h) - 2 * f(s[i]) + f(s[i] - h)) / h^2)
    }, numeric(2)))
    expect_equal(got$grad, fd[, 1], tolerance = 1e-6, label = paste("grad", sigma))
    # The hessian floor of 1e-6 applies to each row's unweighted hessian.
    expect_equal(got$hess, w * pmax(fd[, 2] / w, 1e-6), tolerance = 1e-5,
                 label = paste("hess", sigma))
    # Rows entering at 0 are the right-censored rows exactly.
    plain <- aft_entry_at(s, t, st, NULL, w, entry_params("aft", aft_sigma = sigma))
    zero <- a == 0
    expect_identical(got$grad[zero], plain$grad[zero])
    expect_identical(got$hess[zero], plain$hess[zero])
  }
  # The scale estimated natively with entry times is the R maximum likelihood
  # estimate with the truncation terms, which differs from the one without.
  s <- log(t) + stats::rnorm(n, sd = 0.8)
  est <- aft_entry_at(s, t, st, a, w, entry_params("aft", estimate_aft_sigma = TRUE))
  mle <- quoria:::aft_sigma_mle(t, st, s, w, a)
  expect_equal(est$grad, aft_entry_at(s, t, st, a, w, entry_params("aft", aft_sigma = mle))$grad,
               tolerance = 1e-6)
  expect_gt(abs(mle / quoria:::aft_sigma_mle(t, st, s, w) - 1), 0.02)
  expect_equal(optimize(function(u) aft_entry_nll(s, t, st, a, w, exp(u)), c(-3, 3),
                        tol = 1e-10)$minimum, log(mle), tolerance = 1e-6)
})

test_that("entry times of 0 everywhere give the right-censored model to the bit", {
  set.seed(5)
  n <- 300
  x <- matrix(stats::rnorm(n * 3), n, 3)
  lt <- 1 + x[, 1] + 1.5 * stats::rnorm(n)
  lc <- 1.5 + 2 * stats::rnorm(n)
  t <- exp(pmin(lt, lc))
  st <- as.integer(lt <= lc)
  w <- stats::runif(n, 0.5, 2)
  for (sigma in list(NULL, 1.7)) {
    plain <- r_fit(x, survival::Surv(t, st), "aft", weights = w, sigma = sigma, ntrees = 15)
    zero <- r_fit(x, survival::Surv(rep(0, n), t, st), "aft", weights = w, sigma = sigma,
                  ntrees = 15)
    expect_identical(attr(zero, "info")$sigma, attr(plain, "info")$sigma)
    for (type in c("link", "survival")) {
      expect_identical(predict(zero, x, type = type), predict(plain, x, type = type))
    }
  }
  params <- entry_params("aft", estimate_aft_sigma = TRUE, ntrees = 8, seed = 2)
  native <- function(resp) {
    m <- .Call(quoria:::quoria_boost_cpp, x, resp, params, NULL)
    m$node_covers <- NULL
    m
  }
  expect_identical(native(list(time = t, status = st, weight = w, start = numeric(n))),
                   native(list(time = t, status = st, weight = w)))
})

test_that("entry times must be >= 0 for the AFT model", {
  y <- survival::Surv(c(-1, 0, 0.5), c(1, 2, 3), c(1, 0, 1))
  x <- matrix(1:3, 3, 1)
  expect_error(r_fit(x, y, "aft"), "must have start times >= 0 for objective \"aft\"",
               fixed = TRUE)
})

test_that("on left-truncated data the fit with entry times recovers the curves and the scale", {
  # log T = 0.5 + x1 - 0.5 (x2 > 0) + 1.5 e; subjects are seen only if they
  # survive to their entry, log-uniform on (e^-1, e^2.5), and are censored
  # after it. 1e4 subjects are kept.
  set.seed(21)
  m <- 40000
  x <- matrix(stats::rnorm(m * 3), m, 3)
  eta <- 0.5 + x[, 1] - 0.5 * (x[, 2] > 0)
  sigma <- 1.5
  lt <- eta + sigma * stats::rnorm(m)
  la <- stats::runif(m, -1, 2.5)
  lc <- la + stats::rexp(m, 1 / 3)
  kept <- which(lt > la)[1:10000]
  x <- x[kept, ]
  stop_time <- exp(pmin(lt, lc)[kept])
  st <- as.integer(lt[kept] <= lc[kept])
  y_entry <- survival::Surv(exp(la[kept]), stop_time, st)
  fit_entry <- r_fit(x, y_entry, "aft", ntrees = 150, learning_rate = 0.1, max_depth = 2)
  fit_plain <- r_fit(x, survival::Surv(stop_time, st), "aft", ntrees = 150, learning_rate = 0.1,
                     max_depth = 2)
  # At the true scores the truncated likelihood gives back sigma; the
  # estimate from the fitted scores is a training-data estimate, a little
  # low (as the linear truncated model's is, 1.47 here); ignoring the entry
  # takes the scale far off.
  a <- exp(la[kept])
  expect_equal(quoria:::aft_sigma_mle(stop_time, st, eta[kept], NULL, a), sigma,
               tolerance = 0.02)
  expect_equal(attr(fit_entry, "info")$sigma, sigma, tolerance = 0.07)
  expect_gt(abs(attr(fit_plain, "info")$sigma - sigma), 0.3)

  set.seed(22)
  x_new <- matrix(stats::rnorm(2000 * 3), 2000, 3)
  eta_new <- 0.5 + x_new[, 1] - 0.5 * (x_new[, 2] > 0)
  times <- exp(c(0, 0.5, 1, 1.5, 2, 3))
  truth <- stats::pnorm(outer(-eta_new, log(times), `+`) / sigma, lower.tail = FALSE)
  err <- function(fit) mean(abs(unname(predict(fit, x_new, type = "survival", times = times)) -
                                  truth))
  expect_lt(err(fit_entry), 0.03)
  expect_gt(err(fit_plain), 3 * err(fit_entry))
})
