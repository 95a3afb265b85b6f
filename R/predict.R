# Prediction for fitted models: link scores of every output from one native
# pass, and their transforms, survival curves and cumulative incidences built
# in R on the baselines stored with the model.

#' Predictions of Fitted Models
#'
#' @description
#' Scores, their natural transforms, survival curves and cumulative
#' incidences for new data.
#'
#' @param object a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}.
#' @param newdata the new rows. For a model fitted from a formula: a data frame
#'   with the variables of the formula's right side, raw as in the training
#'   data (factors, characters, untransformed columns). Otherwise a numeric
#'   matrix or a data frame with the training features. Columns are matched
#'   by name when both the training data and \code{newdata} have column names
#'   (other columns are ignored; a missing one is an error naming it), by
#'   position otherwise. Factor and character features are coded with the
#'   encoding stored at fit time (see \code{\link{quoria}}); a level the
#'   training rows did not have is treated as missing, with a warning.
#' @param type what to predict, see Value; a unique prefix is enough. For
#'   Cox models survival's names are accepted too: \code{"lp"} for
#'   \code{"link"} and \code{"risk"} for \code{"response"}.
#' @param times for curves: the times at which to evaluate them, finite and
#'   non-negative; by default the distinct event times of the training data
#'   (of the cause of interest for \code{"finegray"}). Other types ignore
#'   it, with a warning.
#' @param ntrees number of trees to use, from the first; by default the best
#'   validation iteration when the model was fitted with validation data, and
#'   all trees otherwise. Curves rest on a baseline estimated with the default
#'   number of trees and are only available for it.
#' @param offset,strata for a model fitted from \code{x} with an offset or
#'   strata: the offset of each new row (required: link scores include it, as
#'   \code{predict.coxph(type = "lp")} does) and its stratum (required for
#'   curves; a stratum the training data did not have is an error). A formula
#'   model reads both from \code{newdata}.
#' @param id,start,stop covariate paths of a Cox or competing-risks model: the rows of
#'   \code{newdata} are intervals \code{(start, stop]} of the subjects
#'   \code{id}, each with the covariates of its interval (a formula model reads
#'   \code{start} and \code{stop} from the \code{Surv(start, stop, event)} of
#'   \code{newdata}). \code{type = "survival"} then returns one row per subject:
#'   \eqn{S(t) = \exp(-\sum_j e^{\eta_j} (H_0(\min(t, stop_j)) -
#'   H_0(start_j)))} over the intervals starting before \eqn{t}, the survival
#'   from the subject's first start, conditional on being event-free then; the
#'   hazard ends with the last interval. For competing risks, \code{type =
#'   "cif"} returns subjects x times x causes: the Aalen-Johansen incidences
#'   of \code{"cif"} below, in which the cause-specific hazard increments at
#'   each event time \eqn{s} take the scores (and stratum) of the interval
#'   holding \eqn{s}; \code{"survival"} is one minus their sum. Times in a gap
#'   between intervals, or after the last, add no hazard.
#' @param ... not used: an unknown argument (a misspelt \code{newdata}, or
#'   \code{se.fit} meant for another model's method) is an error.
#'
#' @return
#' For \code{"quoria"} models:
#' \describe{
#'   \item{\code{"link"}}{the raw score of each row: the initial score plus
#'     the learning rate times the sum of the leaf values reached.}
#'   \item{\code{"response"}}{the mean (\code{"regression"}), the probability
#'     of the second class (\code{"binary"}), the hazard ratio
#'     \eqn{e^\eta} (\code{"cox"}, \code{"finegray"}), the predicted median
#'     survival time \eqn{e^\eta} (\code{"aft"}, where
#'     \eqn{\log T = \eta + \epsilon} with standard normal \eqn{\epsilon}),
#'     or the event rate per unit of exposure \eqn{e^\eta}
#'     (\code{"pexp"}).}
#'   \item{\code{"survival"}}{\code{"cox"}: \eqn{S(t \mid x) =
#'     \exp(-\hat H_0(t) e^\eta)} with the Breslow estimate \eqn{\hat H_0}
#'     from the training data; \code{"aft"}:
#'     \eqn{S(t \mid x) = 1 - \Phi(\log t - \eta)}. A matrix with one row per
#'     row of \code{newdata} and one column per time.}
#'   \item{\code{"cif"}}{\code{"finegray"}: the cumulative incidence of the
#'     cause of interest, \eqn{1 - \exp(-\hat\Lambda_1(t) e^\eta)}, with the
#'     baseline cumulative subdistribution hazard \eqn{\hat\Lambda_1}
#'     estimated from the training data. A matrix as for \code{"survival"}.}
#' }
#' Baselines are step functions: 0 before the first training event time and
#' constant after the last.
#'
#' \code{"contrib"} (per-feature contributions to the link) and \code{"leaf"}
#' (the leaf each row reaches in each tree) are described in
#' \link{quoria-explain}.
#'
#' For \code{"quoria_competing"} models, \code{"link"} and \code{"response"}
#' give a matrix with one column per cause (scores and hazard ratios);
#' \code{"cif"} gives an array rows x times x causes of cumulative
#' incidences and \code{"survival"} the probability of being free of every
#' cause. The incidences are computed jointly from the cause-specific hazards
#' (Aalen-Johansen): at each training event time \eqn{s} the summed hazard
#' increment \eqn{dH(s) = \sum_c d\hat H_{0c}(s) e^{\eta_c}} removes the
#' share \eqn{p(s) = \min(dH(s), 1)} of the event-free probability
#' \eqn{S(s-)}, and cause \eqn{c} receives the part
#' \eqn{dH_c(s)/dH(s)} of it:
#' \deqn{F_c(t) = \sum_{s \le t} S(s-)\, p(s)\, dH_c(s)/dH(s).}
#' This is the usual \eqn{\sum S(s-)\,dH_c(s)} whenever \eqn{dH(s) \le 1};
#' the cap matters only far in the tail for very high-risk rows, and keeps
#' every incidence in [0, 1] and their sum, \eqn{1 - S(t)}, at most 1.
#'
#' Hazards and curves exponentiate scores clamped to [-35, 35], as the
#' fitting does.
#'
#' @seealso
#' \code{\link{quoria}}, \code{\link{quoria_competing}},
#' \code{\link{fitted.quoria}} for the training rows.
#'
#' @examples
#' library(survival)
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
#' d$sex <- factor(d$sex, 1:2, c("male", "female"))
#' fit <- quoria(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 20,
#'               n_threads = 2)
#' head(predict(fit, d, type = "risk"))
#' s <- predict(fit, d[1:3, ], type = "survival", times = seq(0, 720, by = 90))
#' matplot(seq(0, 720, by = 90), t(s), type = "s", xlab = "days", ylab = "survival")
#'
#' aft <- quoria(Surv(time, status) ~ ., data = d, objective = "aft", ntrees = 20,
#'               n_threads = 2)
#' head(predict(aft, d, type = "response"))  # median survival times
#' @keywords models
#' @export
predict.quoria <- function(object, newdata,
                           type = c("link", "response", "survival", "cif", "leaf", "contrib"),
                           times = NULL, ntrees = NULL, offset = NULL, strata = NULL, id = NULL,
                           start = NULL, stop = NULL, ...) {
  no_dots("predict", ...)
  predict_rows_or_paths(object, newdata, if (missing(type)) "link" else type, times, ntrees,
                        offset, strata, id, start, stop)
}

# Curves along covariate paths: the rows of `newdata` are intervals
# (start, stop] of the subjects `id`, each with the covariates of its
# interval, and each hazard at time s takes the score of the interval that
# holds s.
# - Cox: a subject's cumulative hazard adds, over its intervals, the baseline
#   hazard increments inside the interval times exp(score of the interval),
#   so S(t) = exp(-sum_j exp(eta_j) (H0(min(t, stop_j)) - H0(start_j))) over
#   the intervals with start_j < t.
# - Competing risks: the Aalen-Johansen product of aalen_johansen() with the
#   cause-specific increments of each event time s at the scores of the
#   interval holding s.
# Either is the curve from the subject's first start, conditional on being
# event-free then. Outside the intervals (in a gap, or beyond the last stop)
# the path is taken to add no hazard. A formula model reads start and stop
# from the Surv(start, stop, event) of `newdata`.
predict_path <- function(object, newdata, type, times, offset, strata, id, start, stop) {
  info <- model_info(object)
  spec <- model_spec(object)
  if (is.null(spec$baseline) || isTRUE(spec$curve_without_baseline)) {
    stop_arg("`id` (covariate paths) is available for Cox and competing-risks models only.")
  }
  type <- prediction_type(type, spec)
  if (!type %in% c("survival", "cif")) {
    stop_arg("`id` (covariate paths) gives curves: use type = ",
             if (spec$competing) "\"cif\" or \"survival\"" else "\"survival\"", ".")
  }
  x <- newdata_matrix(newdata, object, info)
  n <- nrow(x)
  if (is.null(start) && is.null(stop) && !is.null(info$formula)) {
    y <- formula_data(newdata, info$formula, which = character(0))$y
    if (!inherits(y, "Surv") || !attr(y, "type") %in% c("counting", "mcounting")) {
      stop_arg("`newdata` must hold the Surv(start, stop, event) intervals of the paths.")
    }
    start <- as.double(y[, "start"])
    stop <- as.double(y[, "stop"])
  }
  if (!is.numeric(start) || !is.numeric(stop) || length(start) != n || length(stop) != n ||
      !all(is.finite(start)) || !all(is.finite(stop)) || any(start >= stop)) {
    stop_arg("`start` and `stop` must give each row of `newdata` (", n, ") a finite interval ",
             "with start < stop.")
  }
  if (!is.atomic(id) || length(id) != n || anyNA(id)) {
    stop_arg("`id` must give each row of `newdata` (", n, ") a non-missing subject.")
  }
  ex <- newdata_extras(newdata, object, info, n, offset, strata, needs_strata = TRUE)
  eta <- clamp_score(link_scores(object, x, info$ntrees, explain_threads(info), ex$offset))
  times <- check_times_arg(times, spec$curve_times(info))
  subjects <- unique(id)
  row_of <- match(id, subjects)
  if (spec$competing) {
    return(incidence_paths(eta, info, times, ex$strata, start, stop, row_of, subjects, type))
  }
  hazard <- matrix(0, length(subjects), length(times))
  for (i in seq_len(n)) {
    base <- info$baseline
    if (!is.null(base$stratum)) base <- base[base$stratum == as.character(ex$strata[i]), ]
    upper <- cumhaz_at(base, pmin(times, stop[i]))
    lower <- cumhaz_at(base, rep(start[i], length(times)))
    add <- ifelse(times > start[i], (upper - lower) * exp(eta[i, 1L]), 0)
    hazard[row_of[i], ] <- hazard[row_of[i], ] + add
  }
  out <- exp(-hazard)
  dimnames(out) <- list(as.character(subjects), format_times(times))
  out
}

# Aalen-Johansen incidences along paths, subject by subject: on the grid of
# every cause's event times, the increments dH_c(s) = dH0_c(s) exp(eta_c) of
# the interval holding s (and of its stratum), then the same steps as
# aalen_johansen(): p(s) = min(dH(s), 1) of the event-free probability goes,
# cause c taking the share dH_c(s) / dH(s).
incidence_paths <- function(eta, info, times, strata, start, stop, row_of, subjects, type) {
  k <- length(info$labels)
  grid <- sort(unique(unlist(lapply(info$baseline, `[[`, "time"))))
  m <- length(grid)
  increments <- function(label) {
    vapply(info$baseline, function(b) {
      if (!is.null(label)) b <- b[b$stratum == label, , drop = FALSE]
      v <- numeric(m)
      v[match(b$time, grid)] <- b$hazard
      v
    }, numeric(m))
  }
  inc <- if (is.null(info$strata)) list(increments(NULL)) else
    lapply(stats::setNames(info$strata, info$strata), increments)
  at <- findInterval(times, grid)
  shrink <- 1 - (k + 2) * .Machine$double.eps
  out <- array(0, dim = c(length(subjects), length(times), k),
               dimnames = list(as.character(subjects), format_times(times), info$labels))
  for (s in seq_along(subjects)) {
    rows <- which(row_of == s)
    dh <- matrix(0, m, k)
    for (i in rows) {
      inside <- grid > start[i] & grid <= stop[i]
      base <- if (is.null(info$strata)) inc[[1L]] else inc[[as.character(strata[i])]]
      dh[inside, ] <- base[inside, , drop = FALSE] *
        rep(exp(eta[i, ]), each = sum(inside))
    }
    total <- rowSums(dh)
    p <- pmin(total, 1)
    share <- ifelse(total > 0, p / total, 0)
    before <- cumprod(c(1, 1 - p))[seq_len(m)]
    steps <- before * share * dh
    for (c in seq_len(k)) steps[, c] <- cumsum(steps[, c])
    cif <- rbind(0, steps)[at + 1L, , drop = FALSE]
    sums <- rowSums(cif)
    cif <- cif * ifelse(sums > 1, shrink / sums, 1)
    out[s, , ] <- cif
  }
  if (type == "cif") return(out)
  surv <- 1 - rowSums(out, dims = 2L)
  dim(surv) <- dim(out)[1:2]
  dimnames(surv) <- dimnames(out)[1:2]
  surv
}

# Both classes' predict(): curves along covariate paths when `id` is given,
# the rows of `newdata` otherwise.
predict_rows_or_paths <- function(object, newdata, type, times, ntrees, offset, strata, id,
                                  start, stop) {
  if (!is.null(id)) {
    return(predict_path(object, newdata, type, times, offset, strata, id, start, stop))
  }
  if (!is.null(start) || !is.null(stop)) {
    stop_arg("`start` and `stop` are used only with `id`, for covariate paths.")
  }
  predict_model(object, newdata, type, times, ntrees, offset, strata)
}

# The link scores include the offset of each row, as predict.coxph(type =
# "lp") does; survival curves and incidences take each row's stratum. A
# formula model reads both from `newdata`, an x/y model from the arguments.
predict_model <- function(object, newdata, type, times, ntrees, offset = NULL, strata = NULL) {
  info <- model_info(object)
  spec <- model_spec(object)
  type <- prediction_type(type, spec)
  curve <- type %in% c("survival", "cif")
  if (!curve && !is.null(times)) {
    warning("`times` is used only by the curves (type = \"survival\", \"cif\"): it is ",
            "ignored for type = \"", type, "\".", call. = FALSE)
  }
  k <- check_ntrees(ntrees, object, info,
                    needs_baseline = curve && !isTRUE(spec$curve_without_baseline))
  x <- newdata_matrix(newdata, object, info)
  if (type %in% c("leaf", "contrib")) return(explain_type(type, object, x, k))
  ex <- newdata_extras(newdata, object, info, nrow(x), offset, strata, needs_strata = curve)
  eta <- link_scores(object, x, k, explain_threads(info), ex$offset)
  if (spec$competing) dimnames(eta) <- list(NULL, info$labels) else eta <- eta[, 1L]
  switch(type,
    link = eta,
    response = spec$response(eta),
    spec$curve(type, eta, info, check_times_arg(times, spec$curve_times(info)), ex$strata)
  )
}

# The offsets and strata of new data for a model (and with `want_weights`,
# case weights): from `newdata` through the model's formula, or from the
# arguments of an x/y model. A model fitted with an offset needs one (never a
# silent zero); strata are needed for curves.
newdata_extras <- function(newdata, object, info, n, offset, strata, needs_strata,
                           weights = NULL, want_weights = FALSE) {
  spec <- model_spec(object)
  if (!is.null(info$formula)) {
    which <- c(if (isTRUE(info$offset)) "offset", if (!is.null(info$strata)) "strata",
               if (want_weights && is.null(weights) && !is.null(info$formula$weights)) "weights")
    if (length(which)) {
      if (!is.null(offset) || !is.null(strata)) {
        stop_arg("`offset` and `strata` of a formula model come from `newdata`, as its ",
                 "formula names them.")
      }
      from_data <- formula_extras(newdata, info$formula, "newdata", which)
      offset <- from_data$offset
      strata <- from_data$strata
      weights <- weights %||% from_data$weights
    }
  }
  if (isTRUE(info$offset) && is.null(offset)) {
    stop_arg("`offset` is required: the model was fitted with an offset, which is part of ",
             "every link score.")
  }
  if (!isTRUE(info$offset) && !is.null(offset)) {
    stop_arg("`offset` is given but the model was fitted without one.")
  }
  if (is.null(info$strata)) {
    if (!is.null(strata)) stop_arg("`strata` is given but the model was fitted without strata.")
  } else if (is.null(strata) && needs_strata) {
    stop_arg("`strata` is required: the model has a baseline hazard per stratum (",
             paste0("\"", utils::head(info$strata, 5L), "\"", collapse = ", "), ").")
  }
  case_extras(weights, offset, if (!is.null(info$strata)) strata, n, spec,
              levels = info$strata)
}

# Leaf indices and contributions (explain.R), on the encoded features.
explain_type <- function(type, object, x, ntrees) {
  switch(type,
    leaf = predict_leaf(object, x, ntrees),
    contrib = predict_contrib(object, x, ntrees)
  )
}

# One type name, matched exactly or by a unique prefix, among the types of
# the model's objective (and their aliases).
prediction_type <- function(type, spec) {
  allowed <- spec$types
  aliases <- spec$aliases
  what <- if (spec$competing) "competing risks" else paste0("objective \"", spec$name, "\"")
  if (!is.character(type) || length(type) != 1L || is.na(type)) {
    stop_arg("`type` must be one string: one of ", paste0("\"", allowed, "\"", collapse = ", "),
             ".")
  }
  names_ok <- c(allowed, names(aliases))
  hit <- pmatch(type, names_ok)
  if (is.na(hit)) {
    known <- unique(c(unlist(lapply(objective_registry, `[[`, "types")),
                      unlist(lapply(objective_registry, function(s) names(s$aliases)))))
    if (is.na(pmatch(type, known))) {
      stop_arg("`type` must be one of ", paste0("\"", names_ok, "\"", collapse = ", "),
               " for ", what, "; \"", type, "\" is not a prediction type.")
    }
    check_type(known[pmatch(type, known)], allowed, what)
  }
  chosen <- names_ok[hit]
  if (chosen %in% names(aliases)) aliases[[chosen]] else chosen
}

model_info <- function(object) {
  info <- attr(object, "info")
  if (is.null(info)) stop_arg("`object` lacks the fit information quoria() stores; refit it.")
  info
}

check_type <- function(type, allowed, what) {
  if (!type %in% allowed) {
    stop_arg("`type` \"", type, "\" is not available for ", what, "; use one of ",
             paste0("\"", allowed, "\"", collapse = ", "), ".")
  }
}

# Number of trees to use. Curves rest on a baseline hazard estimated with the
# default number of trees, so they are only available for that number.
check_ntrees <- function(ntrees, object, info, needs_baseline) {
  n_grown <- n_trees_grown(object)
  if (is.null(ntrees)) return(info$ntrees)
  k <- check_whole(ntrees, "ntrees", min = 0, max = max(n_grown, 0))
  if (needs_baseline && k != info$ntrees) {
    stop_arg("`ntrees` must be ", info$ntrees, " (or NULL) for survival curves and ",
             "cumulative incidences: the baseline hazard was estimated with that many trees.")
  }
  k
}

# New data as the native prediction reads it: through the model's formula
# when it has one, then laid out and encoded as the training features.
newdata_matrix <- function(newdata, object, info, name = "newdata") {
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`", name, "` is required: fitted models do not keep their training data.")
  }
  if (!is.null(info$formula)) newdata <- formula_features(newdata, info$formula, name)
  aligned_features(newdata, feature_encoding(object, info), name)
}

# The encoding stored with the model; models saved before factors were
# supported have numeric features only.
feature_encoding <- function(object, info) {
  if (!is.null(info$features)) return(info$features)
  nm <- if (is.character(object)) object else model_feature_names(object)
  list(names = if (isTRUE(info$named)) nm, kinds = rep("numeric", length(nm)), levels = list())
}

check_times_arg <- function(times, default) {
  if (is.null(times)) return(default)
  if (!is.numeric(times) || is.object(times) || length(times) == 0L || !all(is.finite(times)) ||
      any(times < 0)) {
    stop_arg("`times` must be a non-empty vector of finite, non-negative times.")
  }
  as.double(times)
}
