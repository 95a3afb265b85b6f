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
# risk set {time >= s} of exp(eta). Tied events share one risk set.
breslow_baseline <- function(time, event, eta) {
  event_times <- sort(unique(time[event]))
  d <- tabulate(match(time[event], event_times), length(event_times))
  hazard <- d / risk_sums(time, exp(eta), event_times)
  data.frame(time = event_times, hazard = hazard, cumhaz = cumsum(hazard))
}

# Breslow-type estimate of the baseline cumulative subdistribution hazard of
# the Fine-Gray model. `code` is 1 for the cause of interest, 2 for a
# competing event and 0 for censored; `g` holds G(t_i-), the censoring
# weights the fit used. A row with a competing event stays in the risk set of
# every later event time s, weighted by G(s-) / G(t_i-): the same risk sums as
# the fit's objective.
finegray_baseline <- function(time, code, eta, g) {
  event <- code == 1L
  event_times <- sort(unique(time[event]))
  d <- tabulate(match(time[event], event_times), length(event_times))
  w <- exp(eta)
  at_risk <- risk_sums(time, w, event_times)
  comp <- code == 2L
  if (any(comp)) {
    o <- order(time[comp])
    tc <- time[comp][o]
    carried <- c(0, cumsum((w[comp] / g[comp])[o]))
    # Competing rows strictly before each event time, weighted by G(s-).
    g_at <- g[event][match(event_times, time[event])]
    at_risk <- at_risk + g_at * carried[findInterval(event_times, tc, left.open = TRUE) + 1L]
  }
  hazard <- d / at_risk
  data.frame(time = event_times, hazard = hazard, cumhaz = cumsum(hazard))
}

# The step function cumsum(hazard) of a baseline evaluated at `times`
# (right-continuous; 0 before the first event time, flat after the last).
cumhaz_at <- function(baseline, times) {
  c(0, baseline$cumhaz)[findInterval(times, baseline$time) + 1L]
}

# Probabilities as an n x length(times) matrix from per-row risks and a
# baseline cumulative hazard: exp(-H0(t) exp(eta)) for survival.
survival_matrix <- function(eta, baseline, times) {
  h <- cumhaz_at(baseline, times)
  s <- exp(-outer(exp(eta), h))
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
# with their sum 1 - S(t) <= 1.
# `eta` is an n x K matrix; `baselines` a list of K baselines. Returns an
# n x length(times) x K array.
aalen_johansen <- function(eta, baselines, times, causes, max_cells = 1e6) {
  n <- nrow(eta)
  k <- length(baselines)
  grid <- sort(unique(unlist(lapply(baselines, `[[`, "time"))))
  m <- length(grid)
  # The work holds several rows x grid matrices: take the rows in chunks.
  chunk <- max(1L, floor(max_cells / m))
  if (n > chunk) {
    out <- array(0, dim = c(n, length(times), k),
                 dimnames = list(NULL, format_times(times), causes))
    for (from in seq(1L, n, by = chunk)) {
      rows <- from:min(n, from + chunk - 1L)
      out[rows, , ] <- aalen_johansen(eta[rows, , drop = FALSE], baselines, times, causes,
                                      max_cells)
    }
    return(out)
  }
  # Baseline increments of every cause on the common grid.
  inc0 <- vapply(baselines, function(b) {
    v <- numeric(m)
    v[match(b$time, grid)] <- b$hazard
    v
  }, numeric(m))
  dim(inc0) <- c(m, k)
  dh <- lapply(seq_len(k), function(c) outer(exp(eta[, c]), inc0[, c]))
  total <- Reduce(`+`, dh)
  p <- pmin(total, 1)
  share <- ifelse(total > 0, p / total, 0)
  # Event-free probability just before each grid time, column by column.
  before <- matrix(1, n, m)
  for (j in seq_len(m - 1L)) before[, j + 1L] <- before[, j] * (1 - p[, j])
  idx <- findInterval(times, grid) + 1L
  out <- array(0, dim = c(n, length(times), k),
               dimnames = list(NULL, format_times(times), causes))
  for (c in seq_len(k)) {
    cif <- matrix(0, n, m + 1L)
    step <- before * share * dh[[c]]
    for (j in seq_len(m)) cif[, j + 1L] <- cif[, j] + step[, j]
    out[, , c] <- cif[, idx, drop = FALSE]
  }
  # The sum over causes is 1 - S(t) <= 1 in exact arithmetic; rounding in
  # the running sums can overshoot 1 by a few ulps, which are taken back here
  # with a margin for the rounding of the rescaling itself.
  total <- rowSums(out, dims = 2L)
  over <- total > 1
  if (any(over)) {
    scale <- ifelse(over, (1 - (k + 2) * .Machine$double.eps) / total, 1)
    out <- out * as.vector(scale)
  }
  out
}
