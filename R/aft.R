# The error scale of the accelerated failure time model, log T = eta + sigma * e
# with standard normal e: the `sigma` argument of quoria(), its maximum
# likelihood estimate given the fitted scores, and the survival curves at it.
#
# The trees are grown at the scale given or, when it is to be estimated, at a
# scale the native fit re-estimates before every tree (maximum likelihood at
# the current scores, then one Newton step per tree). The scale kept with the
# model then maximises the likelihood over sigma alone, the training scores
# (offsets included) held at those of the trees used for prediction.

# `sigma` of quoria(): NULL (estimate it) or a single finite number > 0, and
# only for the objectives with an error scale.
check_scale_arg <- function(sigma, spec) {
  if (is.null(sigma)) return(NULL)
  if (is.null(spec$scale)) {
    users <- names(Filter(function(s) !is.null(s$scale), objective_registry))
    stop_arg("`sigma` is used only by objective ", paste0("\"", users, "\"", collapse = ", "),
             ".")
  }
  check_number(sigma, "sigma", lower = 0, lower_open = TRUE)
}

# The native settings of the scale: fixed at `sigma`, or estimated before
# every tree; none for objectives without a scale.
scale_params <- function(spec, sigma) {
  if (is.null(spec$scale)) return(NULL)
  if (is.null(sigma)) list(estimate_aft_sigma = TRUE) else list(aft_sigma = sigma)
}

# What a fit keeps of the scale: the one given, or the estimate from the
# training response, the training scores `eta` and the case weights.
aft_scale <- function(resp, eta, ex, sigma) {
  if (!is.null(sigma)) return(list(sigma = sigma))
  r <- resp$native
  list(sigma = aft_sigma_mle(r$time, r$status, eta[, 1L], ex$weight, r$start),
       sigma_estimated = TRUE)
}

# Weighted negative log-likelihood of log T at log scale u, the residuals
# r = log t - eta given: an event adds r^2 / (2 sigma^2) + u, a censored row
# -log S(r / sigma); a row entering at a > 0 (left truncated, residual
# ra = log a - eta, NA for rows without delayed entry) adds log S(ra / sigma).
# The constants free of sigma are left out.
aft_scale_loss <- function(u, r, event, w, ra = NULL) {
  z <- r / exp(u)
  loss <- sum(w[event] * (z[event]^2 / 2 + u)) -
    sum(w[!event] * stats::pnorm(z[!event], lower.tail = FALSE, log.p = TRUE))
  if (is.null(ra)) return(loss)
  entered <- !is.na(ra)
  loss + sum(w[entered] * stats::pnorm(ra[entered] / exp(u), lower.tail = FALSE, log.p = TRUE))
}

# The maximum likelihood estimate of sigma given the scores (weights NULL:
# unit weights; start NULL: no delayed entry, and a start of 0 truncates
# nothing). Without entry times the loss is convex in 1 / sigma (the normal
# upper tail is log-concave), so it has one minimum, which optimize() finds on
# log sigma within a factor e^10 either side of the root mean square event
# residual; the truncation terms leave the search as it is.
aft_sigma_mle <- function(time, status, eta, weight = NULL, start = NULL) {
  w <- if (is.null(weight)) rep(1, length(time)) else weight
  keep <- w > 0
  ra <- if (!is.null(start) && any(start[keep] > 0)) {
    ifelse(start > 0, log(start) - eta, NA_real_)[keep]
  }
  r <- (log(time) - eta)[keep]
  event <- status[keep] == 1L
  w <- w[keep]
  if (!any(event)) {
    stop_arg("`sigma` cannot be estimated: no event has a positive weight. Give `sigma`.")
  }
  spread <- sqrt(sum(w[event] * r[event]^2) / sum(w[event]))
  centre <- if (spread > 0) log(spread) else 0
  fit <- stats::optimize(aft_scale_loss, centre + c(-10, 10), r = r, event = event, w = w,
                         ra = ra, tol = 1e-10)
  exp(fit$minimum)
}

# The scale as print() and summary() show it.
describe_sigma <- function(info) {
  paste0("sigma = ", format(info$sigma, digits = 4),
         if (isTRUE(info$sigma_estimated)) " (estimated from the training scores)" else " (given)")
}

# (log t - eta) / sigma at the model's scale: rows of eta, columns of times;
# S(t) is its normal upper tail, the survival from time 0 also for models
# fitted with delayed entry (S(t) / S(a) is the survival beyond a given a). Models saved before the scale was kept were
# fitted at sigma = 1.
aft_z <- function(eta, times, info) outer(-eta, log(times), `+`) / (info$sigma %||% 1)
