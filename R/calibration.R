# Calibration at a horizon: the rows of new data grouped by their predicted
# risk of an event (of a cause) by time t, and each group's mean predicted
# risk beside its observed risk, 1 - Kaplan-Meier for a survival model and
# the Aalen-Johansen incidence of the cause for competing risks. Case weights
# of a formula model weigh the means and the estimates, as in brier_score().

calibration_table <- function(object, newdata, times, cause = NULL, groups = NULL, y = NULL) {
  info <- model_info(object)
  spec <- model_spec(object)
  if (is.null(spec$event_risk)) {
    stop_arg("a calibration plot needs predicted survival curves or incidences: objective \"",
             spec$name, "\" has none.")
  }
  if (missing(times) || is.null(times)) {
    stop_arg("`times` is required: the horizon at which to compare predicted and observed risk.")
  }
  times <- check_times_arg(times, NULL)
  if (length(times) != 1L) stop_arg("`times` must be one horizon.")
  # The cause as predictRisk() takes it, a label: by default the first of a
  # competing-risks fit's causes.
  if (spec$competing) cause <- cause %||% info$labels[1L]
  c <- risk_cause(cause, info, spec)
  prep <- brier_prepare(object, newdata, y, if (spec$competing) info$labels[c], times = NULL)
  risk <- prep$risk(times, c)[, 1L]
  n <- length(risk)
  w <- prep$w %||% rep(1, n)
  groups <- if (is.null(groups)) min(10L, max(1L, n %/% 20L))
            else check_whole(groups, "groups", min = 1, max = n)
  breaks <- unique(stats::quantile(risk, seq(0, 1, length.out = groups + 1L), names = FALSE,
                                   type = 7))
  group <- if (length(breaks) < 2L) rep(1L, n)
           else findInterval(risk, breaks, left.open = TRUE, rightmost.closed = TRUE, all.inside = TRUE)
  rows <- lapply(sort(unique(group)), function(g) {
    in_g <- group == g
    data.frame(group = g, n = sum(in_g),
               events = sum(w[in_g] * (prep$cc$time[in_g] <= times & prep$cc$code[in_g] == c)),
               predicted = sum(w[in_g] * risk[in_g]) / sum(w[in_g]),
               observed = observed_risk(prep$cc$time[in_g], prep$cc$code[in_g], w[in_g], times,
                                        c, prep$competing, length(prep$labels)))
  })
  out <- do.call(rbind, rows)
  out$group <- seq_len(nrow(out))
  attr(out, "time") <- times
  attr(out, "cause") <- if (prep$competing) prep$labels[c]
  attr(out, "estimator") <- if (prep$competing) "Aalen-Johansen" else "Kaplan-Meier"
  out
}

# The risk by `t` of the rows' own (weighted) estimate: 1 - Kaplan-Meier, or
# the Aalen-Johansen incidence of cause `c` among `k` causes. Beyond the
# group's last time the estimate is defined only when no row was censored
# then, so that no one is left event-free (otherwise NA).
observed_risk <- function(time, code, w, t, c, competing, k) {
  last <- max(time)
  if (t > last && any(code[time == last] == 0L)) return(NA_real_)
  if (competing) {
    fit <- survival::survfit(survival::Surv(time, factor(code, 0:k)) ~ 1, weights = w)
    c(0, fit$pstate[, c + 1L])[findInterval(t, fit$time) + 1L]
  } else {
    fit <- survival::survfit(survival::Surv(time, code > 0L) ~ 1, weights = w)
    1 - c(1, fit$surv)[findInterval(t, fit$time) + 1L]
  }
}

plot_calibration <- function(x, newdata, times, cause = NULL, groups = NULL, y = NULL, ...) {
  tab <- calibration_table(x, newdata, times, cause, groups, y)
  shown <- tab[!is.na(tab$observed), , drop = FALSE]
  top <- max(c(tab$predicted, shown$observed, 0.05))
  what <- if (is.null(attr(tab, "cause"))) "event" else paste0("cause ", attr(tab, "cause"))
  args <- list(...)
  defaults <- list(xlim = c(0, top), ylim = c(0, top), type = "b", pch = 19,
                   xlab = paste0("predicted risk of ", what, " by ", format(attr(tab, "time"))),
                   ylab = paste0("observed risk (", attr(tab, "estimator"), ")"),
                   main = "Calibration")
  args <- c(list(shown$predicted, shown$observed), args,
            defaults[setdiff(names(defaults), names(args))])
  do.call(graphics::plot, args)
  graphics::abline(0, 1, lty = 2, col = "grey40")
  invisible(tab)
}
