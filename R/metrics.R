# Measures of predictive performance on new data: Harrell's concordance as a
# method of survival's concordance() generic, and the Brier score of survival
# curves and cumulative incidences with inverse probability of censoring
# weights (Graf et al. 1999), at given times and integrated over a range.

#' Concordance of Fitted Models on New Data
#'
#' @description
#' Harrell's concordance index of a model's scores on new data, as a method
#' of survival's \code{\link[survival]{concordance}} generic:
#' \code{concordance(fit, newdata = test)} works as it does for a
#' \code{coxph} fit.
#'
#' @param object a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}.
#' @param ... not used: other arguments (other fits included) are an error.
#' @param newdata the data to score, with the features and, for a model
#'   fitted from a formula, the variables of its response; at least two
#'   rows, since the concordance compares pairs.
#' @param y the observed response of \code{newdata}, in the form the model's
#'   \code{y} took; needed for models fitted from \code{x} and \code{y}.
#' @param ymin,ymax,timewt as for \code{\link[survival]{concordance}}.
#' @param weights,strata case weights of the rows of \code{newdata}, and
#'   strata within which pairs are compared (survival's \code{strata()}
#'   convention); for a formula model with weights or strata, taken from
#'   \code{newdata} as its formula names them, as \code{concordance()} of a
#'   \code{coxph} fit does. A model fitted with strata compares pairs within
#'   its strata.
#' @param offset the offsets of the rows of \code{newdata} for a model fitted
#'   from \code{x} with an offset (the link score includes it).
#'
#' @details
#' For a Cox model, counting-process data \code{Surv(start, stop, event)}
#' compares, at each event time, the rows at risk then (\code{start < t <=
#' stop}), as \code{survival::concordance} does. Competing-risks models
#' need right-censored data with one row per subject.
#'
#' The score is the link, the sum of the trees. For the Cox and Fine-Gray
#' models and for competing risks a higher score means a higher risk, so a
#' pair is concordant when the row with the higher score has the shorter
#' time; for the AFT model the score is a log time and the direction is
#' reversed. For \code{"regression"} and \code{"binary"} a higher score
#' should go with a higher response (for \code{"binary"}, C is the area under
#' the ROC curve). The piecewise-exponential model has no concordance: its
#' rows are stretches of follow-up.
#'
#' For competing risks there is one value per cause (the Fine-Gray model:
#' its cause of interest). Rows that failed from another cause are kept in
#' the risk set after their time, as in the Fine-Gray model: they are
#' compared with every event of the cause, as rows that never have it
#' (Wolbers et al. 2009).
#'
#' @return
#' An object of class \code{"concordance"}, as
#' \code{\link[survival]{concordance}} returns: \code{concordance},
#' \code{var}, \code{count}, \code{n} and the call. For competing risks,
#' \code{concordance} has one element per cause, \code{var} is diagonal (the
#' covariance between causes is not estimated) and \code{count} has one row
#' per cause.
#'
#' @references
#' Harrell, F. E., Califf, R. M., Pryor, D. B., Lee, K. L. and Rosati, R. A.
#' (1982). Evaluating the yield of medical tests. \emph{JAMA} 247, 2543--2546.
#'
#' Wolbers, M., Koller, M. T., Witteman, J. C. M. and Steyerberg, E. W.
#' (2009). Prognostic models with competing risks: methods and application
#' to coronary risk prediction. \emph{Epidemiology} 20, 555--561.
#'
#' @seealso
#' \code{\link{brier_score}}, \code{\link{quoria_cv}}
#'
#' @examples
#' library(survival)
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
#' train <- seq_len(nrow(d)) %% 4 != 0
#' fit <- quoria(Surv(time, status) ~ ., data = d[train, ], objective = "cox",
#'               ntrees = 50, learning_rate = 0.05, max_depth = 2, n_threads = 2)
#' concordance(fit, newdata = d[!train, ])
#' @keywords survival
#' @export
concordance.quoria <- function(object, ..., newdata, y = NULL, ymin = NULL, ymax = NULL,
                               timewt = c("n", "S", "S/G", "n/G2", "I"), weights = NULL,
                               strata = NULL, offset = NULL) {
  no_dots("concordance", ...)
  out <- model_concordance(object, newdata, y, ymin, ymax, match.arg(timewt), weights, strata,
                           offset)
  out$call <- model_call(match.call(), "concordance")
  out
}

# Harrell's C of each output's link score against the observed response of
# new data, as the objective's record defines it: weighted by case weights,
# and comparing pairs within strata only (survival's convention), when
# given. A model with several outputs (causes) gets one concordance per
# output.
model_concordance <- function(object, newdata, y, ymin, ymax, timewt, weights = NULL,
                              strata = NULL, offset = NULL) {
  info <- model_info(object)
  spec <- model_spec(object)
  if (is.null(spec$concordance)) {
    stop_arg("concordance() is not available for objective \"", spec$name, "\": ",
             spec$no_concordance)
  }
  if (!missing(newdata) && !is.null(newdata) && NROW(newdata) < 2L) {
    stop_arg("`newdata` has ", NROW(newdata), " row", if (NROW(newdata) != 1L) "s",
             ": concordance compares pairs of rows and needs at least two.")
  }
  scored <- scored_data(object, info, newdata, y, weights = weights, strata = strata,
                        offset = offset)
  parts <- spec$concordance(scored$y, info)
  per_output <- lapply(seq_along(parts), function(c) {
    part <- parts[[c]]
    harrell(part$y, scored$eta[, c], part$reverse, ymin, ymax, part$timewt %||% timewt,
            scored$extras$weight, scored$extras$strata)
  })
  if (!spec$competing) return(per_output[[1L]])
  labels <- info$labels
  concordance <- vapply(per_output, `[[`, numeric(1), "concordance")
  names(concordance) <- labels
  var <- diag(vapply(per_output, function(x) as.numeric(x$var), numeric(1)), length(concordance))
  dimnames(var) <- list(labels, labels)
  count <- do.call(rbind, lapply(per_output, `[[`, "count"))
  rownames(count) <- labels
  structure(list(concordance = concordance, count = count, n = per_output[[1L]]$n, var = var,
                 cvar = diag(var)),
            class = "concordance")
}

# Harrell's C of a score against a response, by survival's concordance().
# The fit of concordance(y ~ score) without the model frame: survival's
# concordancefit() on the response (tied times made equal as survival does)
# and the score, with concordance()'s class.
harrell <- function(y, score, reverse, ymin, ymax, timewt, weights = NULL, strata = NULL) {
  for (limit in list(list(ymin, "ymin"), list(ymax, "ymax"))) {
    if (!is.null(limit[[1L]]) && (length(limit[[1L]]) != 1L || !is.numeric(limit[[1L]]))) {
      stop_arg("`", limit[[2L]], "` must be a single number.")
    }
  }
  if (!inherits(y, "Surv")) y <- survival::Surv(y)
  args <- list(y, score, ymin = ymin, ymax = ymax, timewt = timewt, reverse = reverse)
  if (!is.null(weights)) args$weights <- weights
  if (!is.null(strata)) args$strata <- strata
  fit <- do.call(survival::concordancefit, args)
  class(fit) <- "concordance"
  fit
}

# For one cause: events of the cause as events; rows that failed from
# another cause stay in the risk set after every time, as in the Fine-Gray
# model, so they are censored beyond all observed times.
subdistribution_response <- function(cc, cause) {
  time <- cc$time
  time[cc$code > 0L & cc$code != cause] <- 2 * max(cc$time) + 1
  survival::Surv(time, as.integer(cc$code == cause))
}

# Times and cause codes of new data, numbered as the model's causes.
newdata_codes <- function(y, info, name) {
  if (inherits(y, "Surv") && attr(y, "type") %in% c("counting", "mcounting")) {
    # Competing events stay in the comparisons and in the censoring weights
    # as if followed from time 0 in one row; (start, stop] rows do not say
    # how to carry that through delayed entry.
    stop_arg("concordance and Brier scores of competing risks need right-censored data, one ",
             "row per subject followed from time 0; `", name, "` is counting-process data, ",
             "Surv(start, stop, event).")
  }
  cc <- if (inherits(y, "Surv")) {
    competing_codes(y, NULL, name, name, info$labels)
  } else if ((is.data.frame(y) || is.matrix(y)) && ncol(y) == 2L) {
    competing_codes(first_column(y), second_column(y), name, name, info$labels)
  } else {
    stop_arg("`", name, "` must be a Surv object, Surv(time, event) with a factor event, or ",
             "two columns of time and cause code.")
  }
  cc
}

# The scores of new data and its response: from the data through the
# model's formula, or given as `y` for models fitted from `x` and `y`.
scored_data <- function(object, info, newdata, y, weights = NULL, strata = NULL,
                        offset = NULL) {
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`newdata` is required: data with the features and the observed response.")
  }
  if (is.null(y)) {
    if (is.null(info$formula)) {
      stop_arg("`y` is required: the model was fitted from `x` and `y`, so the response of ",
               "`newdata` is not known to it.")
    }
    parts <- formula_data(newdata, info$formula, which = character(0))
    x <- aligned_features(parts$x, feature_encoding(object, info), "newdata")
    y <- parts$y
  } else {
    x <- newdata_matrix(newdata, object, info)
  }
  if (NROW(y) != nrow(x)) {
    stop_arg("`y` must have one entry per row of `newdata` (", nrow(x), "); it has ", NROW(y),
             ".")
  }
  # Strata of new data are the model's strata when it has them; for a model
  # without, `strata` only groups the pairs of the concordance.
  ex <- newdata_extras(newdata, object, info, nrow(x), offset,
                       if (!is.null(info$strata)) strata, needs_strata = FALSE,
                       weights = weights, want_weights = TRUE)
  if (is.null(info$strata) && !is.null(strata)) {
    if (!is.atomic(strata) || length(strata) != nrow(x) || anyNA(strata)) {
      stop_arg("`strata` must have one non-missing value per row of `newdata` (", nrow(x), ").")
    }
    ex$strata <- factor(strata)
  }
  list(x = x, y = y, extras = ex,
       eta = link_scores(object, x, info$ntrees, explain_threads(info), ex$offset))
}

# Brier scores --------------------------------------------------------------

#' Brier Scores of Survival Curves and Cumulative Incidences
#'
#' @description
#' The Brier score of predicted survival curves (Cox and AFT models) or
#' cumulative incidences (Fine-Gray, competing risks) on new data, at given
#' times, with inverse probability of censoring weights (Graf et al. 1999),
#' and its integral over a range of times.
#'
#' @param object a model fitted by \code{\link{quoria}} (objective
#'   \code{"cox"}, \code{"aft"} or \code{"finegray"}) or
#'   \code{\link{quoria_competing}}.
#' @param newdata the data to score, with the features and, for a model
#'   fitted from a formula, the variables of its response.
#' @param times the times at which to score, finite and non-negative. From
#'   the end of follow-up on (where the last rows of \code{newdata} at risk
#'   are censored) the score is \code{NA}, with a warning.
#' @param range the lower and upper time of the integral; by default from 0
#'   to the last event time of \code{newdata}. It must end by the end of
#'   follow-up of \code{newdata}, beyond which the score is undefined.
#' @param y the observed response of \code{newdata}, in the form the model's
#'   \code{y} took; needed for models fitted from \code{x} and \code{y}.
#' @param cause for \code{\link{quoria_competing}} models, the causes to
#'   score (labels or codes); all by default.
#' @param weights optional non-negative case weights of the rows of
#'   \code{newdata}. For a model fitted from a formula with weights, they
#'   are read from \code{newdata} when not given.
#' @param strata the stratum of each row of \code{newdata}, for a model
#'   fitted with strata (required for it), as for
#'   \code{\link{predict.quoria}}. A model fitted from a formula reads them
#'   from \code{newdata}.
#' @param offset the offset of each row of \code{newdata}, for a model
#'   fitted with one (required for it); a model fitted from a formula reads
#'   it from \code{newdata}.
#'
#' @details
#' The censoring weights assume every subject followed from time 0 in one
#' row: counting-process data, \code{Surv(start, stop, event)}, is refused
#' (delayed entry would also need the distribution of entry times); score
#' such models with \code{\link{concordance.quoria}}.
#'
#' At time \eqn{t} the predicted probability \eqn{F_i(t)} of an event (of
#' the cause) by \eqn{t} is compared with what happened:
#' \deqn{BS(t) = \frac1n \sum_i \left[ \frac{I(T_i \le t, \delta_i \ne 0)
#'   (I(\delta_i = c) - F_i(t))^2}{\hat G(T_i-)} + \frac{I(T_i > t)
#'   F_i(t)^2}{\hat G(t)} \right],}
#' where \eqn{\hat G} is the Kaplan-Meier estimate of the censoring
#' distribution in \code{newdata}; rows censored by \eqn{t} count zero. An
#' event tied with a censoring is taken to come first, so it is not at risk
#' of that censoring: the convention of \pkg{riskRegression}'s
#' \code{Score}, whose values these are. \eqn{F_i} is \eqn{1 - S(t \mid
#' x_i)} for the Cox and AFT models and the cumulative incidence of the cause
#' for competing risks. For a model with strata, \eqn{F_i} is the curve of
#' row i's stratum, and offsets are part of the scores. Scores where
#' \eqn{\hat G(t) = 0} are \code{NA}.
#'
#' With case weights \eqn{w_i}, each row's term is multiplied by
#' \eqn{w_i} and the sum divided by \eqn{\sum_i w_i} in place of
#' \eqn{n}, and \eqn{\hat G} and the reference are the weighted
#' Kaplan-Meier (Aalen-Johansen) estimates, so that integer weights give the
#' score of rows repeated that many times. Rows of weight zero count
#' nowhere. Unit weights give the unweighted score. \eqn{\hat G} is one
#' estimate from all rows, strata or not.
#'
#' The reference column scores the covariate-free prediction: the
#' Kaplan-Meier estimate (Aalen-Johansen for competing risks) from
#' \code{newdata} itself, the \dQuote{null model} of
#' \code{riskRegression::Score}; it ignores strata. A model is useful where its score is below
#' the reference.
#'
#' The integrated score is \eqn{\int BS(t)\,dt} over the range divided by its
#' length. The score is a step function of time that changes only at the
#' times of \code{newdata} and the times where the predictions change (the
#' training event times), so the integral is computed exactly at those
#' points; the smooth curves of the AFT model are evaluated on a grid of 200
#' steps besides.
#'
#' @return
#' \code{brier_score}: a data frame with columns \code{time}, \code{brier}
#' and \code{reference} (and \code{cause} first for competing risks).
#' \code{integrated_brier}: a data frame with columns \code{lower},
#' \code{upper}, \code{integrated_brier} and \code{reference} (and
#' \code{cause}), one row per cause.
#'
#' @references
#' Graf, E., Schmoor, C., Sauerbrei, W. and Schumacher, M. (1999).
#' Assessment and comparison of prognostic classification schemes for
#' survival data. \emph{Statistics in Medicine} 18, 2529--2545.
#'
#' @seealso
#' \code{\link{concordance.quoria}}
#'
#' @examples
#' library(survival)
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
#' train <- seq_len(nrow(d)) %% 4 != 0
#' fit <- quoria(Surv(time, status) ~ ., data = d[train, ], objective = "cox",
#'               ntrees = 50, learning_rate = 0.05, max_depth = 2, n_threads = 2)
#' brier_score(fit, d[!train, ], times = c(180, 365))
#' integrated_brier(fit, d[!train, ], range = c(0, 500))
#' @keywords survival
#' @export
brier_score <- function(object, newdata, times, y = NULL, cause = NULL, weights = NULL,
                        strata = NULL, offset = NULL) {
  prep <- brier_prepare(object, newdata, y, cause, times = times, weights, strata, offset)
  rows <- lapply(seq_along(prep$causes), function(j) {
    c <- prep$causes[j]
    risk <- prep$risk(prep$times, c)
    ref <- prep$reference(prep$times, c)
    data.frame(cause = prep$labels[c], time = prep$times,
               brier = ipcw_brier(risk, prep$cc, c, prep$times, prep$w),
               reference = ipcw_brier(matrix(ref, nrow(risk), length(ref), byrow = TRUE),
                                      prep$cc, c, prep$times, prep$w))
  })
  out <- do.call(rbind, rows)
  if (!prep$competing) out$cause <- NULL
  rownames(out) <- NULL
  end <- followup_end(prep$cc, prep$w)
  if (any(prep$times >= end)) {
    warning("the Brier score is NA at `times` of ", format(end), " or later: the follow-up ",
            "of `newdata` ends there (its last rows at risk are censored).", call. = FALSE)
  }
  out
}

#' @rdname brier_score
#' @export
integrated_brier <- function(object, newdata, range = NULL, y = NULL, cause = NULL,
                             weights = NULL, strata = NULL, offset = NULL) {
  prep <- brier_prepare(object, newdata, y, cause, times = NULL, weights, strata, offset)
  event_times <- prep$cc$time[prep$cc$code > 0L]
  if (is.null(range)) range <- c(0, max(event_times, 0))
  if (!is.numeric(range) || length(range) != 2L || !all(is.finite(range)) || range[1L] < 0 ||
      range[2L] <= range[1L]) {
    stop_arg("`range` must be two finite times, 0 <= lower < upper.")
  }
  end <- followup_end(prep$cc, prep$w)
  if (range[2L] > end) {
    stop_arg("`range` must end by ", format(end), ", where the follow-up of `newdata` ends ",
             "(its last rows at risk are censored): beyond it the censoring weights, and the ",
             "score, are undefined. It ends at ", format(range[2L]), ".")
  }
  # Every part of the score is a right-continuous step function of time,
  # constant between the data's times and the times where the predictions
  # jump; the AFT curves are smooth, so a fine grid is added for them.
  knots <- c(range, prep$cc$time, prep$jumps,
             if (prep$smooth) seq(range[1L], range[2L], length.out = 201L))
  grid <- sort(unique(knots[knots >= range[1L] & knots <= range[2L]]))
  width <- diff(grid)
  grid <- grid[-length(grid)]
  rows <- lapply(seq_along(prep$causes), function(j) {
    c <- prep$causes[j]
    risk <- prep$risk(grid, c)
    ref <- prep$reference(grid, c)
    b <- ipcw_brier(risk, prep$cc, c, grid, prep$w)
    r <- ipcw_brier(matrix(ref, nrow(risk), length(ref), byrow = TRUE), prep$cc, c, grid,
                    prep$w)
    data.frame(cause = prep$labels[c], lower = range[1L], upper = range[2L],
               integrated_brier = sum(b * width) / sum(width),
               reference = sum(r * width) / sum(width))
  })
  out <- do.call(rbind, rows)
  if (!prep$competing) out$cause <- NULL
  rownames(out) <- NULL
  out
}

# What both Brier functions need: the observed times and codes of new data
# and their case weights `w` (NULL: none), the predicted risk of an event (of
# the cause) by each time, each row on its stratum's curve, and the
# covariate-free reference, the Kaplan-Meier or Aalen-Johansen estimate from
# the same (weighted) data.
brier_prepare <- function(object, newdata, y, cause, times, weights = NULL, strata = NULL,
                          offset = NULL) {
  info <- model_info(object)
  spec <- model_spec(object)
  if (is.null(spec$event_risk)) {
    stop_arg("Brier scores need predicted survival curves or incidences: objective \"",
             spec$name, "\" has none.")
  }
  if (!is.null(times)) times <- check_times_arg(times, NULL)
  if (is.null(info$strata) && !is.null(strata)) {
    stop_arg("`strata` is given but the model was fitted without strata.")
  }
  brier_rows(newdata, list(weights = weights, strata = strata, offset = offset))
  scored <- scored_data(object, info, newdata, y, weights = weights, strata = strata,
                        offset = offset)
  ex <- scored$extras
  if (!is.null(info$strata) && is.null(ex$strata)) {
    stop_arg("`strata` is required: the model has a baseline hazard per stratum (",
             paste0("\"", utils::head(info$strata, 5L), "\"", collapse = ", "), ").")
  }
  obs <- spec$observed(scored$y, info)
  cc <- obs[c("time", "code")]
  labels <- obs$labels
  causes <- if (isTRUE(spec$choose_causes)) brier_causes(cause, labels) else obs$causes
  if (!is.null(cause) && !isTRUE(spec$choose_causes)) {
    stop_arg("`cause` is used only by competing-risks models fitted by quoria_competing().")
  }
  eta <- if (spec$competing) scored$eta else scored$eta[, 1L]
  w <- ex$weight
  strata <- ex$strata
  if (!is.null(w) && !all(w > 0)) {
    # Rows of weight zero count nowhere: not in the mean, nor in the
    # censoring and reference estimates.
    keep <- w > 0
    cc <- lapply(cc, `[`, keep)
    eta <- subset_rows(eta, keep)
    w <- w[keep]
    strata <- strata[keep]
  }
  fit0 <- if (obs$competing) {
    survival::survfit(survival::Surv(cc$time, factor(cc$code, 0:length(labels))) ~ 1,
                      weights = w)
  } else {
    survival::survfit(survival::Surv(cc$time, cc$code) ~ 1, weights = w)
  }
  at <- function(t) findInterval(t, fit0$time) + 1L
  reference <- if (obs$competing) {
    function(t, c) c(0, fit0$pstate[, c + 1L])[at(t)]
  } else {
    function(t, c) 1 - c(1, fit0$surv)[at(t)]
  }
  risk <- if (is.null(info$strata)) spec$event_risk(eta, info)
          else stratum_risk(spec, eta, info, strata)
  list(times = times, cc = cc, w = w, causes = causes, labels = labels,
       competing = obs$competing, risk = risk, reference = reference,
       jumps = spec$curve_times(info), smooth = isTRUE(spec$smooth))
}

# Where the follow-up of the data ends: the first time at which the censoring
# survival G (as ipcw_brier() estimates it) reaches 0, because every row
# still at risk is censored then; Inf when it never does. The Brier score is
# undefined from there on.
followup_end <- function(cc, w = NULL) {
  censored <- cc$code == 0L
  if (!any(censored)) return(Inf)
  ct <- sort(unique(cc$time[censored]))
  g <- censoring_km(cc$time, censored, ct, ties = "event_first", w = w)
  if (any(g <= 0)) ct[which(g <= 0)[1L]] else Inf
}

# Case weights, strata and offsets given as arguments have one entry per row
# of `newdata`.
brier_rows <- function(newdata, given) {
  n <- NROW(newdata)
  for (what in names(given)) {
    v <- given[[what]]
    if (!is.null(v) && is.atomic(v) && is.null(dim(v)) && length(v) != n) {
      stop_arg("`", what, "` must have one entry per row of `newdata` (", n, "); it has ",
               length(v), ".")
    }
  }
}

# The predicted risk of an event of cause c by each time, for a model with a
# baseline per stratum: each row on its stratum's curve, the model's curves
# with the rows' strata. A record with cumulative incidences gives them; one
# with survival curves gives 1 - S.
stratum_risk <- function(spec, eta, info, strata) {
  incidence <- "cif" %in% spec$types
  function(t, c) {
    curve <- spec$curve(if (incidence) "cif" else "survival", eta, info, t, strata)
    if (!incidence) return(1 - curve)
    if (length(dim(curve)) == 3L) curve <- curve[, , c]
    matrix(curve, NROW(eta), length(t))
  }
}

brier_causes <- function(cause, labels) {
  if (is.null(cause)) return(seq_along(labels))
  c <- parse_cause(cause, labels)
  if (anyNA(c) || length(c) == 0L) {
    stop_arg("`cause` must name causes of the model: ",
             paste0("\"", labels, "\"", collapse = ", "), ".")
  }
  c
}

# Graf's score at each time t: rows with an event by t weigh 1 / G(T_i-),
# rows still at risk 1 / G(t), rows censored by t count zero. `risk` is rows
# x times, the predicted probability of an event of `cause` by each time.
# With case weights `w` each row's term counts w times, G is the weighted
# Kaplan-Meier estimate and the mean is over the summed weights (unit weights
# give the unweighted score to the bit: the terms times 1, the mean over mean
# weight 1).
ipcw_brier <- function(risk, cc, cause, times, w = NULL) {
  censored <- cc$code == 0L
  g_own <- censoring_km(cc$time, censored, cc$time, left = TRUE, ties = "event_first", w = w)
  g_at <- censoring_km(cc$time, censored, times, ties = "event_first", w = w)
  done <- outer(cc$time, times, `<=`)
  event <- cc$code > 0L
  hit <- as.numeric(cc$code == cause)
  w_event <- ifelse(done & event, 1 / g_own, 0)
  w_risk <- ifelse(done, 0, rep(1 / g_at, each = length(cc$time)))
  terms <- w_event * (hit - risk)^2 + w_risk * risk^2
  score <- if (is.null(w)) colMeans(terms) else colMeans(w * terms) / mean(w)
  score[g_at <= 0] <- NA_real_
  score
}
