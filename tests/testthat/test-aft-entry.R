# Delayed entry (left truncation) in the AFT objective: a row entering at
# a > 0 has the likelihood of its stop time given survival to a, so its loss
# gains + log S((log a - eta) / sigma). Entries of 0 truncate nothing.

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
