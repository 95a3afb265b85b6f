# Baseline hazards estimated from the training data at fit time, and the
# survival curves and cumulative incidences built on them at prediction time.

# Sum of w over the rows whose time is at least each value of `at`.
risk_sums <- function(time, w, at) {
  o <- order(time)
  from_back <- rev(cumsum(rev(w[o])))
  c(from_back, 0)[findInterval(at, time[o], left.open = TRUE) + 1L]
}

# Breslow estimate of the baseline cumulative hazard given the linear
# predictors `eta`: at each event time s the increment d(s) / sum over the
# risk set {start < s <= time} of w exp(eta), d(s) the summed weight w of the
# events at s. Tied events share one risk set. Case weights `w` are 1 and
# entry times `start` -Inf when NULL.
breslow_baseline <- function(time, event, eta, w = NULL, start = NULL) {
  event_times <- sort(unique(time[event]))
  d <- event_weights(time[event], event_times, w[event])
  r <- if (is.null(w)) exp(eta) else w * exp(eta)
  at_risk <- risk_sums(time, r, event_times)
  # With entry times a row is at risk on (start, time]: those that have not
  # entered by an event time leave its risk set.
  if (!is.null(start)) at_risk <- at_risk - risk_sums(start, r, event_times)
  hazard <- d / at_risk
  data.frame(time = event_times, hazard = hazard, cumhaz = cumsum(hazard))
}

# Summed weights (counts when w is NULL) of the event times `t` at each of
# `event_times`.
event_weights <- function(t, event_times, w = NULL) {
  at <- match(t, event_times)
  if (is.null(w)) return(tabulate(at, length(event_times)))
  out <- numeric(length(event_times))
  sums <- rowsum(w, at, reorder = TRUE)
  out[as.integer(rownames(sums))] <- sums[, 1L]
  out
}

# Breslow-type estimate of the baseline cumulative subdistribution hazard of
# the Fine-Gray model. `code` is 1 for the cause of interest, 2 for a
# competing event and 0 for censored; `g` holds G(t_i-), the censoring
# weights the fit used. A row with a competing event stays in the risk set of
# every later event time s, weighted by G(s-) / G(t_i-): the same risk sums as
# the fit's objective. Case weights `w` are 1 when NULL.
finegray_baseline <- function(time, code, eta, g, w = NULL) {
  event <- code == 1L
  event_times <- sort(unique(time[event]))
  d <- event_weights(time[event], event_times, w[event])
  r <- if (is.null(w)) exp(eta) else w * exp(eta)
  at_risk <- risk_sums(time, r, event_times)
  comp <- code == 2L
  if (any(comp)) {
    o <- order(time[comp])
    tc <- time[comp][o]
    carried <- c(0, cumsum((r[comp] / g[comp])[o]))
    # Competing rows strictly before each event time, weighted by G(s-).
    g_at <- g[event][match(event_times, time[event])]
    at_risk <- at_risk + g_at * carried[findInterval(event_times, tc, left.open = TRUE) + 1L]
  }
  hazard <- d / at_risk
  data.frame(time = event_times, hazard = hazard, cumhaz = cumsum(hazard))
}

# A baseline per stratum: `build(rows)` builds the baseline of the rows of
# one stratum; the result stacks them with the stratum's label in a first
# column `stratum`. Without strata (NULL) it is build() of every row.
by_stratum <- function(strata, build) {
  if (is.null(strata)) return(build(TRUE))
  labels <- levels(strata)
  parts <- lapply(labels, function(s) {
    b <- build(strata == s)
    if (nrow(b) == 0L) return(NULL)  # a stratum without events adds no hazard
    cbind(stratum = s, b, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  if (is.null(out)) {
    out <- data.frame(stratum = character(0), time = numeric(0), hazard = numeric(0),
                      cumhaz = numeric(0))
  }
  attr(out, "strata") <- labels
  out
}

# The step function cumsum(hazard) of a baseline evaluated at `times`
# (right-continuous; 0 before the first event time, flat after the last).
cumhaz_at <- function(baseline, times) {
  c(0, baseline$cumhaz)[findInterval(times, baseline$time) + 1L]
}

# Probabilities as an n x length(times) matrix from per-row risks and a
# baseline cumulative hazard: exp(-H0(t) exp(eta)) for survival. A baseline
# per stratum takes each row's stratum label from `strata`.
survival_matrix <- function(eta, baseline, times, strata = NULL) {
  if (is.null(baseline$stratum)) {
    h <- cumhaz_at(baseline, times)
    s <- exp(-outer(exp(eta), h))
  } else {
    s <- matrix(0, length(eta), length(times))
    for (label in unique(strata)) {
      rows <- strata == label
      h <- cumhaz_at(baseline[baseline$stratum == label, , drop = FALSE], times)
      s[rows, ] <- exp(-outer(exp(eta[rows]), h))
    }
  }
  dimnames(s) <- list(NULL, format_times(times))
  s
}

format_times <- function(times) as.character(times)

# Cumulative incidences of K competing causes for each row, computed jointly
# from the cause-specific hazards (Aalen-Johansen): at every event time s the
# all-cause hazard increment dH(s) = sum over causes of dH0_c(s) exp(eta_c)
# removes the share p(s) = min(dH(s), 1) of the event-free probability, and
# cause c receives the fraction dH_c(s) / dH(s) of it:
#   CIF_c(t) = sum over s <= t of S(s-) p(s) dH_c(s) / dH(s),
#   S(t) = prod over s <= t of (1 - p(s)).
# Whenever dH(s) <= 1 this is the usual S(s-) dH_c(s); the cap only matters
# in the far tail for high-risk rows, and keeps every incidence in [0, 1]
# with their sum 1 - S(t) <= 1 (rounding that overshoots 1 is taken back).
# `eta` is an n x K matrix of clamped scores; `baselines` a list of K
# baselines. Returns an n x length(times) x K array, computed natively row by
# row on `n_threads` threads.
aalen_johansen <- function(eta, baselines, times, causes, n_threads = 1L) {
  grid <- sort(unique(unlist(lapply(baselines, `[[`, "time"))))
  m <- length(grid)
  # Baseline increments of every cause on the common grid.
  inc0 <- vapply(baselines, function(b) {
    v <- numeric(m)
    v[match(b$time, grid)] <- b$hazard
    v
  }, numeric(m))
  dim(inc0) <- c(m, length(baselines))
  eta <- matrix(as.double(eta), nrow(eta), ncol(eta))
  out <- .Call(quoria_cif_cpp, eta, inc0, findInterval(times, grid), n_threads)
  dimnames(out) <- list(NULL, format_times(times), causes)
  out
}
