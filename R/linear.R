# The linear start of quoria(init = "linear"): a ridge-penalized linear model
# of the objective fitted on the training rows before the trees, whose score
# then enters the boosting as an offset. The trees model what the linear
# score leaves; on small data close to linear (the usual case for survival
# data of a few hundred subjects) this keeps the model's most of its
# strength in a few well-estimated coefficients.
#
# The linear model reads the encoded matrix the trees see: numeric columns and
# ordered factors' codes as they are; an unordered factor (or character
# column) as coxph() codes it, by treatment contrasts: one indicator column
# per level but the first, so that its coefficients compare each level with
# the first, and no fitted order of the levels enters the linear score.
# (Models fitted before kept the factor's code, the levels ordered by their
# first-iteration effect, and still predict so.) Each column is centred and
# scaled by its weighted mean
# and standard deviation on the training rows, missing values are replaced by
# the training mean (so they add nothing to the score) and constant columns
# get no coefficient. The penalty theta/2 * sum(beta^2) on the standardized
# coefficients is chosen among a grid by K-fold cross-validation on the
# training rows, the folds drawn from the fit's seed: the held-out negative
# log-likelihood for the models whose rows are independent, and for the
# partial likelihood the cross-validated partial likelihood of Verweij and
# van Houwelingen (1993), l(beta_-k) - l_-k(beta_-k).
#
# The objective's record names the model in `linear`: "gaussian",
# "logistic", "poisson" (log rate, exposure as offset), "lognormal" (log
# survival time with normal errors, the scale estimated with the
# coefficients; delayed entry by conditioning on survival to entry) or
# "cox" (Breslow's partial likelihood, with strata and entry times).

init_choices <- c("zero", "linear")

# `init` of quoria(): "zero" (the trees start from the objective's constant)
# or "linear"; the vector of both, the formals' default, is "zero".
check_init <- function(init) {
  if (identical(init, init_choices)) return("zero")
  if (!is.character(init) || length(init) != 1L || is.na(init) || !init %in% init_choices) {
    stop_arg("`init` must be \"zero\" or \"linear\".")
  }
  init
}

# The objectives may refuse a linear start (`no_linear` in the record).
check_init_objective <- function(init, spec) {
  if (identical(init, "linear") && is.null(spec$linear)) {
    stop_arg("`init = \"linear\"` is not available for ", describe_objective(spec), ": ",
             spec$no_linear)
  }
}

# Penalty grid, relative to the information in the data (events for the
# survival models, rows otherwise), from strongest to weakest.
linear_penalty_grid <- function(count) max(count, 1) * 10^seq(1, -3, by = -0.5)

# The linear start of a fit: the standardization, the chosen penalty, the
# coefficients and the constant `shift` that makes the native initial score
# plus the linear score equal the linear model's prediction. `x` is the
# encoded training matrix, `native` the native response with the case
# extras (weight, offset, strata integer codes, start), `subjects` the
# subject codes (NULL: one row each), `seed` the fit's seed.
fit_linear_start <- function(spec, x, native, subjects, seed, dummies = NULL) {
  family <- linear_families[[spec$linear]]
  x <- linear_columns(x, dummies)
  w <- native$weight %||% rep(1, nrow(x))
  std <- linear_standardize(x, w)
  z <- linear_design(x, std)
  data <- family$data(native, w)
  grid <- linear_penalty_grid(family$count(data))
  used <- std$scale > 0
  z_used <- z[, used, drop = FALSE]
  cv <- linear_cv(family, z_used, data, grid, subjects, seed)
  theta <- grid[which.min(cv)]
  fit <- family$fit(z_used, data, theta, NULL)
  coef <- numeric(ncol(x))
  coef[used] <- fit$beta
  names(coef) <- colnames(x)
  list(family = spec$linear, dummies = dummies, center = std$center, scale = std$scale,
       coef = coef,
       intercept = fit$intercept, shift = fit$intercept - family$init(data),
       penalty = theta, penalties = grid, cv_loss = cv, sigma = fit$sigma)
}

# The linear start in words, for print() and summary(): "ridge-penalized Cox
# model of 4 columns (penalty 12.5, chosen by cross-validation)".
describe_start <- function(linear) {
  model <- switch(linear$family, gaussian = "least-squares", logistic = "logistic",
                  poisson = "Poisson", lognormal = "log-normal", cox = "Cox", linear$family)
  sprintf("ridge-penalized %s model of %d columns (penalty %s, chosen by cross-validation)",
          model, sum(linear$scale > 0), format(linear$penalty, digits = 3))
}

# The linear score of encoded rows `x` (NA: the training mean).
linear_score <- function(linear, x) {
  z <- linear_design(linear_columns(x, linear$dummies), linear)
  drop(z %*% linear$coef) + linear$shift
}

linear_standardize <- function(x, w) {
  sw <- sum(w)
  center <- vapply(seq_len(ncol(x)), function(j) {
    ok <- !is.na(x[, j])
    if (!any(ok & w > 0)) 0 else sum(w[ok] * x[ok, j]) / sum(w[ok])
  }, numeric(1))
  scale <- vapply(seq_len(ncol(x)), function(j) {
    ok <- !is.na(x[, j])
    if (!any(ok & w > 0)) return(0)
    sqrt(sum(w[ok] * (x[ok, j] - center[j])^2) / sum(w[ok]))
  }, numeric(1))
  scale[!is.finite(scale) | scale < 1e-12 * pmax(1, abs(center))] <- 0
  list(center = center, scale = scale)
}

# The treatment contrasts of an encoding's unordered factors: for each, its
# column, and the codes and labels of its levels but the reference, the
# labels sorted (NULL: no such factor). The indicator columns do not depend
# on the codes' order, which the first gradients and `lambda` set: the linear
# start of a set of rows is the same for every setting of the trees.
treatment_dummies <- function(encoding) {
  out <- list()
  for (label in names(encoding$reference)) {
    j <- match(label, encoding$names)
    lev <- encoding$levels[[label]]
    others <- sort(setdiff(lev, encoding$reference[[label]]), method = "radix")
    out[[label]] <- list(column = j, codes = match(others, lev), levels = others)
  }
  if (length(out)) out
}

# The columns of the linear model: the encoded matrix with each factor of
# `dummies` replaced by its indicator columns, appended after the others (a
# missing code gives missing indicators, at the centre like any missing
# value).
linear_columns <- function(x, dummies) {
  if (is.null(dummies)) return(x)
  drop <- vapply(dummies, `[[`, integer(1), "column")
  parts <- lapply(names(dummies), function(label) {
    d <- dummies[[label]]
    code <- x[, d$column]
    m <- outer(code, d$codes, `==`) + 0
    colnames(m) <- paste0(label, d$levels)
    m
  })
  out <- cbind(x[, -drop, drop = FALSE], do.call(cbind, parts))
  storage.mode(out) <- "double"
  out
}

# Standardized columns, missing values at the centre, constant columns 0.
linear_design <- function(x, std) {
  z <- sweep(x, 2L, std$center, `-`)
  z[is.na(z)] <- 0
  z <- sweep(z, 2L, ifelse(std$scale > 0, std$scale, 1), `/`)
  z[, std$scale == 0] <- 0
  attributes(z) <- list(dim = dim(z))
  z
}

# Cross-validated loss of each penalty of `grid` (NA-free; Inf where a fit
# failed). Folds by subject, balanced by event status; too few units or
# events for two folds: the strongest penalty is taken.
linear_cv <- function(family, z, data, grid, subjects, seed, nfold = 5L) {
  n <- nrow(z)
  units <- if (is.null(subjects)) n else length(unique(subjects))
  events <- family$count(data)
  k <- min(nfold, units, max(2, floor(events)))
  if (units < 4L || events < 2) return(c(0, rep(Inf, length(grid) - 1L)))
  strata <- family$fold_strata(data) %||% integer(n)
  folds <- with_seed(seed, stratified_folds(strata, k, subjects))
  loss <- numeric(length(grid))
  for (f in seq_len(k)) {
    train <- folds != f
    d_train <- family$subset(data, train)
    start <- NULL
    for (g in seq_along(grid)) {
      fit <- tryCatch(family$fit(z[train, , drop = FALSE], d_train, grid[g], start),
                      error = function(e) NULL)
      if (is.null(fit)) {
        loss[g] <- Inf
        next
      }
      start <- fit
      loss[g] <- loss[g] + family$held_out(fit, z, data, train)
    }
  }
  loss[!is.finite(loss)] <- Inf
  loss
}

# Penalized Newton-Raphson with step halving. `parts(par, what)` returns the
# loss and with what = "all" its gradient and hessian in the parameters
# `par`; `penalized` marks the parameters under the penalty theta/2 * par^2.
# Halving keeps the loss falling.
ridge_newton <- function(par, parts, penalized, theta, max_iter = 100L) {
  pen <- theta * penalized
  objective <- function(p, what) {
    r <- parts(p, what)
    r$loss <- r$loss + sum(pen * p^2) / 2
    if (what == "all") {
      r$grad <- r$grad + pen * p
      r$hess <- r$hess + diag(pen, length(p))
    }
    r
  }
  cur <- objective(par, "all")
  if (!is.finite(cur$loss)) stop("non-finite loss at the start")
  for (iter in seq_len(max_iter)) {
    step <- newton_step(cur$hess, cur$grad)
    t <- 1
    repeat {
      cand <- par - t * step
      new <- objective(cand, "loss")$loss
      if (is.finite(new) && new <= cur$loss + 1e-12 * abs(cur$loss)) break
      t <- t / 2
      if (t < 1e-10) break
    }
    if (t < 1e-10) break
    change <- max(abs(par - cand))
    par <- cand
    cur <- objective(par, "all")
    if (change < 1e-10) break
  }
  par
}

# The Newton step H^-1 g, with H shifted towards the identity (Levenberg-
# Marquardt) until it is positive definite, so that the step descends.
newton_step <- function(hess, grad) {
  shift <- 0
  scale <- max(abs(diag(hess)), 1e-8)
  repeat {
    h <- hess + diag(shift, length(grad))
    ch <- tryCatch(chol(h), error = function(e) NULL)
    if (!is.null(ch)) {
      step <- backsolve(ch, forwardsolve(t(ch), grad))
      if (all(is.finite(step))) return(step)
    }
    shift <- if (shift == 0) 1e-8 * scale else shift * 10
    if (shift > 1e12 * scale) return(grad / scale)
  }
}

# ---- models whose rows are independent -------------------------------------

# Row losses of the generalized linear models: per row the negative
# log-likelihood and its first and second derivatives in the linear
# predictor eta; `data` holds y, w (case weights), off (offsets) and what the
# model needs besides.
glm_rows <- list(
  gaussian = function(eta, d) {
    r <- d$y - eta
    list(loss = d$w * r^2 / (2 * d$v), grad = -d$w * r / d$v, hess = d$w / d$v)
  },
  logistic = function(eta, d) {
    p <- stats::plogis(eta)
    list(loss = d$w * (log1p(exp(-abs(eta))) + pmax(eta, 0) - d$y * eta),
         grad = d$w * (p - d$y), hess = d$w * p * (1 - p))
  },
  poisson = function(eta, d) {
    mu <- d$exposure * exp(pmin(eta, 700))
    list(loss = d$w * (mu - d$y * eta), grad = d$w * (mu - d$y), hess = d$w * mu)
  },
  # log T = eta + sigma e, u = log sigma: events add z^2 / 2 + u, censored
  # rows -log S(z), rows entering at a > 0 log S(z_a), with z = (log t -
  # eta) / sigma. Derivatives in eta and in u (the scale is fitted with the
  # coefficients).
  lognormal = function(eta, d) {
    u <- d$u
    s <- exp(u)
    z <- (d$y - eta) / s
    ev <- d$event
    out <- normal_tail_parts(z, s, sign = -1)
    out$loss[ev] <- z[ev]^2 / 2 + u
    out$grad[ev] <- -z[ev] / s
    out$hess[ev] <- 1 / s^2
    out$grad_u[ev] <- 1 - z[ev]^2
    out$hess_u[ev] <- 2 * z[ev]^2
    out$hess_eu[ev] <- 2 * z[ev] / s
    if (!is.null(d$ya)) {
      entered <- which(!is.na(d$ya))
      za <- (d$ya[entered] - eta[entered]) / s
      add <- normal_tail_parts(za, s, sign = 1)
      for (k in names(add)) out[[k]][entered] <- out[[k]][entered] + add[[k]]
    }
    lapply(out, function(v) d$w * v)
  }
)

# sign * log S(z) for z = (y - eta) / exp(u), and its derivatives in eta and
# u (S the standard normal upper tail).
normal_tail_parts <- function(z, s, sign) {
  log_s <- stats::pnorm(z, lower.tail = FALSE, log.p = TRUE)
  m <- exp(stats::dnorm(z, log = TRUE) - log_s)
  dm <- m * (m - z)
  list(loss = sign * log_s, grad = sign * m / s, hess = -sign * dm / s^2,
       grad_u = sign * m * z, hess_u = -sign * (dm * z^2 + m * z),
       hess_eu = -sign * (dm * z + m) / s)
}

subset_data <- function(d, i) {
  lapply(d, function(v) if (length(v) == length(d$w)) v[i] else v)
}

# A row model's fit: intercept and coefficients by penalized Newton (the
# intercept unpenalized); the lognormal model's log scale is a last,
# unpenalized parameter.
glm_fit <- function(rows) {
  function(z, d, theta, start) {
    scaled <- !is.null(d$sigma)
    par <- if (is.null(start)) c(d$a0, numeric(ncol(z))) else c(start$intercept, start$beta)
    if (scaled) par <- c(par, log(start$sigma %||% d$sigma))
    z1 <- cbind(1, z)
    q <- ncol(z1)
    penalized <- c(0, rep(1, ncol(z)), if (scaled) 0)
    parts <- function(p, what) {
      if (scaled) d$u <- p[q + 1L]
      eta <- d$off + drop(z1 %*% p[seq_len(q)])
      r <- rows(eta, d)
      if (what != "all") return(list(loss = sum(r$loss)))
      grad <- drop(crossprod(z1, r$grad))
      hess <- crossprod(z1, z1 * r$hess)
      if (scaled) {
        cross <- drop(crossprod(z1, r$hess_eu))
        grad <- c(grad, sum(r$grad_u))
        hess <- rbind(cbind(hess, cross), c(cross, sum(r$hess_u)))
      }
      list(loss = sum(r$loss), grad = grad, hess = hess)
    }
    par <- ridge_newton(par, parts, penalized, theta)
    list(intercept = par[1L], beta = par[1L + seq_len(ncol(z))],
         sigma = if (scaled) exp(par[q + 1L]))
  }
}

glm_held_out <- function(rows) {
  function(fit, z, d, train) {
    held <- !train
    dh <- subset_data(d, held)
    if (!is.null(fit$sigma)) dh$u <- log(fit$sigma)
    eta <- dh$off + fit$intercept + drop(z[held, , drop = FALSE] %*% fit$beta)
    sum(rows(eta, dh)$loss)
  }
}

glm_family <- function(name, data, init, count, fold_strata) {
  rows <- glm_rows[[name]]
  list(data = data, init = init, count = count, fold_strata = fold_strata,
       subset = subset_data, fit = glm_fit(rows), held_out = glm_held_out(rows))
}

weighted_mean <- function(v, w) sum(w * v) / sum(w)

# ---- Cox partial likelihood ------------------------------------------------

# Column sums of `m` over the rows whose `time` is at least each value of
# `at`.
risk_sums_matrix <- function(time, m, at) {
  o <- order(time, decreasing = TRUE)
  cs <- rbind(0, apply(m[o, , drop = FALSE], 2L, cumsum))
  cs[length(time) - findInterval(at, sort(time), left.open = TRUE) + 1L, , drop = FALSE]
}

# Negative log partial likelihood (Breslow's ties) at beta, with gradient
# and hessian for what = "all". The risk set of an event time s holds the
# rows of its stratum with start < s <= time; case weights weigh every row.
# With h(s) = d(s) / S0(s) the hazard increments and c_i the sum of h over
# the event times row i is at risk at, sum_s d(s) S1(s) / S0(s) is
# sum_i r_i c_i z_i and sum_s d(s) S2(s) / S0(s) is Z' diag(r c) Z: only
# the first moments are needed per event time.
cox_parts <- function(beta, z, d, what = "all") {
  eta <- d$off + drop(z %*% beta)
  loss <- 0
  p <- ncol(z)
  grad <- numeric(p)
  hess <- matrix(0, p, p)
  for (rows in d$stratum_rows) {
    ev <- rows[d$event[rows] & d$w[rows] > 0]
    if (length(ev) == 0L) next
    e <- eta[rows]
    top <- max(e)
    r <- d$w[rows] * exp(e - top)
    time <- d$time[rows]
    start <- d$start[rows]
    times <- sort(unique(d$time[ev]))
    dw <- event_weights(d$time[ev], times, d$w[ev])
    s0 <- risk_sums(time, r, times)
    if (!is.null(start)) s0 <- s0 - risk_sums(start, r, times)
    if (any(s0 <= 0)) return(list(loss = Inf, grad = grad, hess = hess))
    loss <- loss - sum(d$w[ev] * (eta[ev] - top)) + sum(dw * log(s0))
    if (what != "all") next
    zr <- z[rows, , drop = FALSE]
    s1 <- risk_sums_matrix(time, zr * r, times)
    if (!is.null(start)) s1 <- s1 - risk_sums_matrix(start, zr * r, times)
    xbar <- s1 / s0
    cum <- c(0, cumsum(dw / s0))
    ci <- cum[findInterval(time, times) + 1L]
    if (!is.null(start)) ci <- ci - cum[findInterval(start, times) + 1L]
    rc <- r * ci
    grad <- grad - colSums(d$w[ev] * z[ev, , drop = FALSE]) + colSums(zr * rc)
    hess <- hess + crossprod(zr, zr * rc) - crossprod(xbar, xbar * dw)
  }
  list(loss = loss, grad = grad, hess = hess)
}

cox_fit <- function(z, d, theta, start) {
  beta <- if (is.null(start)) numeric(ncol(z)) else start$beta
  beta <- ridge_newton(beta, function(b, what) cox_parts(b, z, d, what), rep(1, ncol(z)),
                       theta)
  list(intercept = 0, beta = beta)
}

# Verweij and van Houwelingen's cross-validated partial likelihood of a
# fold: the log partial likelihood of all rows minus that of the training
# rows, at the coefficients fitted on the training rows.
cox_held_out <- function(fit, z, d, train) {
  cox_parts(fit$beta, z, d, "loss")$loss -
    cox_parts(fit$beta, z[train, , drop = FALSE], cox_subset(d, train), "loss")$loss
}

cox_subset <- function(d, i) {
  out <- d
  keep <- which(i)
  out$time <- d$time[keep]
  out$event <- d$event[keep]
  out$w <- d$w[keep]
  out$off <- d$off[keep]
  out$start <- d$start[keep]
  out$strata <- d$strata[keep]
  out$stratum_rows <- split(seq_along(keep), factor(out$strata, levels = unique(d$strata)))
  out
}

cox_data <- function(native, w, event = native$status == 1L) {
  strata <- native$strata %||% rep(1L, length(w))
  list(time = native$time, event = event, w = w,
       off = native$offset %||% numeric(length(w)), start = native$start, strata = strata,
       stratum_rows = split(seq_along(w), strata))
}

# ---- the models by name -----------------------------------------------------

linear_families <- list(
  gaussian = glm_family(
    "gaussian",
    data = function(native, w) {
      off <- native$offset %||% numeric(length(w))
      y <- native$time
      v <- weighted_mean((y - off - weighted_mean(y - off, w))^2, w)
      list(y = y, w = w, off = off, v = if (v > 0) v else 1, a0 = weighted_mean(y - off, w))
    },
    init = function(d) weighted_mean(d$y, d$w),
    count = function(d) sum(d$w > 0),
    fold_strata = function(d) NULL
  ),
  logistic = glm_family(
    "logistic",
    data = function(native, w) {
      y <- as.double(native$time)
      q <- min(max(weighted_mean(y, w), 1e-6), 1 - 1e-6)
      list(y = y, w = w, off = native$offset %||% numeric(length(w)), a0 = stats::qlogis(q))
    },
    init = function(d) stats::qlogis(min(max(weighted_mean(d$y, d$w), 1e-6), 0.999999)),
    count = function(d) sum(d$w > 0),
    fold_strata = function(d) as.integer(d$y)
  ),
  poisson = glm_family(
    "poisson",
    data = function(native, w) {
      y <- as.double(native$status)
      rate <- max(sum(w * y), 1e-6) / sum(w * native$time)
      list(y = y, w = w, exposure = native$time, off = native$offset %||% numeric(length(w)),
           a0 = log(rate))
    },
    init = function(d) log(max(sum(d$w * d$y), 1e-6) / sum(d$w * d$exposure)),
    count = function(d) sum(d$w[d$y > 0] > 0),
    fold_strata = function(d) as.integer(d$y > 0)
  ),
  lognormal = glm_family(
    "lognormal",
    data = function(native, w) {
      event <- native$status == 1L
      y <- log(native$time)
      off <- native$offset %||% numeric(length(w))
      ya <- if (!is.null(native$start) && any(native$start > 0)) {
        ifelse(native$start > 0, log(native$start), NA_real_)
      }
      base <- if (any(event & w > 0)) event & w > 0 else w > 0
      a0 <- weighted_mean((y - off)[base], w[base])
      sigma <- sqrt(weighted_mean(((y - off - a0)[base])^2, w[base]))
      list(y = y, event = event, w = w, off = off, ya = ya, a0 = a0,
           sigma = if (is.finite(sigma) && sigma > 0) sigma else 1)
    },
    init = function(d) {
      base <- if (any(d$event & d$w > 0)) d$event else rep(TRUE, length(d$y))
      weighted_mean(d$y[base], d$w[base])
    },
    count = function(d) sum(d$w[d$event] > 0),
    fold_strata = function(d) as.integer(d$event)
  ),
  cox = list(
    data = function(native, w) cox_data(native, w),
    init = function(d) 0,
    count = function(d) sum(d$w[d$event] > 0),
    fold_strata = function(d) as.integer(d$event),
    subset = cox_subset,
    fit = cox_fit,
    held_out = cox_held_out
  )
)
