# Predicted risks in the form riskRegression's predictRisk() generic gives
# them, so that its Score() compares quoria models with others: an n x
# length(times) matrix of the probability of an event (of the cause) by each
# time, read off the model's own survival curves and incidences. The methods
# are registered for riskRegression's generic when that package is loaded
# (NAMESPACE); riskRegression is not needed otherwise.

#' Predicted Risks for riskRegression
#'
#' @description
#' Methods for the \code{predictRisk} generic of the \pkg{riskRegression}
#' package, so that quoria models take part in its \code{Score()} (Brier
#' score, AUC, calibration plots, cross-validation) beside \code{coxph},
#' \code{CSC}, \code{FGR} and other models. They give the probability of an
#' event (of a cause) by each time, read off the model's own survival curves
#' and cumulative incidences: the values of \code{\link{predict.quoria}}.
#'
#' @param object,x a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}.
#' @param newdata the rows to predict: a data frame with the variables of
#'   the model's formula, or for a model fitted from \code{x} and \code{y}
#'   the features, as \code{\link{predict.quoria}} takes them (see
#'   Details).
#' @param times the horizons, finite, non-negative and within the training
#'   follow-up (up to the last training time); not used by a two-class
#'   model.
#' @param cause the cause whose cumulative incidence is wanted, given as
#'   \pkg{riskRegression} gives it: the label of the cause (for a factor
#'   event its level, for codes the code, as in \code{"1"} or \code{1}).
#'   Required for \code{\link{quoria_competing}} models; a Fine-Gray model
#'   takes only its cause of interest; survival models none.
#' @param ... not used: an unknown argument is an error.
#' @param name,value the element of the model list to read or write.
#'
#' @details
#' The risk is \eqn{1 - S(t \mid x)} for Cox and AFT models
#' (\code{predict(type = "survival")}), the cumulative incidence of the
#' cause of interest for a Fine-Gray model (\code{predict(type = "cif")}),
#' and that of \code{cause} for a competing-risks fit. A two-class model
#' (objective \code{"binary"}) gives the probability of its second level, as
#' \code{predict(type = "response")}: the event \code{Score()} scores for a
#' two-level factor or a 0/1 response. Regression and piecewise-exponential
#' models have no risks to give, and refuse.
#'
#' The methods are registered for \code{riskRegression::predictRisk} when
#' \pkg{riskRegression} is loaded (delayed S3 registration in the
#' NAMESPACE); \pkg{riskRegression} is only suggested. Strata and offsets
#' of a formula model are read from \code{newdata}, as by
#' \code{predict()}.
#'
#' \strong{Models fitted from \code{x} and \code{y}.} \code{Score()} hands
#' \code{predictRisk} the columns of its \code{data} other than the response
#' (and a column \code{ID}). A model fitted on a data frame or a matrix with
#' column names picks its features from them by name, so \code{data} must
#' hold the features under the names of the training columns; a model fitted
#' on an unnamed matrix cannot be scored this way. Such models also cannot
#' be refitted by \code{split.method}: their call names \code{x} and
#' \code{y}, not \code{data}. Fit from a formula to cross-validate with
#' \code{Score()}.
#'
#' \strong{Refits.} With \code{split.method} (for example \code{"cv5"} or
#' \code{"bootcv"}) \code{Score()} refits each model on its training sets
#' by evaluating \code{fit$call} with \code{data} replaced. \code{fit$call}
#' gives the call of the fit (the one \code{getCall()} gives) with the
#' fitting function taken from quoria's namespace,
#' \code{quoria::quoria(...)}, so that the refit works where quoria is
#' loaded but not attached; other elements read as for a list. Arguments of
#' the call that name objects rather than values (say \code{ntrees = nt})
#' must be found where \code{Score()} evaluates it. Give the fit a
#' \code{seed} to make the refits reproducible; otherwise each takes its
#' seed from R's generator, which \code{Score()} seeds per split.
#'
#' \strong{Brier scores.} With its defaults (\code{cens.model = "km"}),
#' \code{Score()} computes the same inverse-probability-of-censoring Brier
#' score as \code{\link{brier_score}}: the Kaplan-Meier censoring estimate of
#' the scored data, \eqn{\hat G(T_i-)} for events by the horizon and
#' \eqn{\hat G(t)} for rows still at risk, an event tied with a censoring
#' taken to come first, and an event or a censoring at the horizon itself
#' counted as by it. The values agree to rounding (1e-15) for survival,
#' Fine-Gray and competing-risks models, and its \dQuote{Null model} equals
#' the \code{reference} column. They differ when \code{Score()} models the
#' censoring on covariates (\code{cens.model = "cox"} or \code{"aalen"}),
#' and \code{Score()} has no case weights, which \code{brier_score()}
#' takes. \code{Score()} drops horizons beyond the follow-up of its data,
#' whereas \code{brier_score()} gives \code{NA} where \eqn{\hat G(t) = 0}.
#'
#' @return
#' \code{predictRisk}: a numeric matrix with one row per row of
#' \code{newdata} and one column per element of \code{times}; for a
#' two-class model a vector. \code{fit$call}: the call, namespaced as
#' described above.
#'
#' @seealso
#' \code{\link{brier_score}}, \code{\link{plot.quoria}} for a
#' calibration plot, \code{\link{predict.quoria}}, and the vignette
#' \code{vignette("evaluation", package = "quoria")}.
#'
#' @examples
#' if (requireNamespace("riskRegression", quietly = TRUE)) {
#'   library(survival)
#'   d <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin")])
#'   d$status <- as.integer(d$status == 2)
#'   train <- d[1:250, ]
#'   test <- d[-(1:250), ]
#'   fit <- quoria(Surv(time, status) ~ age + bili + albumin, data = train,
#'                 objective = "cox", ntrees = 30, max_depth = 2, seed = 1,
#'                 n_threads = 2)
#'   riskRegression::predictRisk(fit, newdata = test[1:3, ], times = c(1000, 2000))
#'   cox <- coxph(Surv(time, status) ~ age + bili + albumin, data = train, x = TRUE)
#'   sc <- riskRegression::Score(list(quoria = fit, cox = cox),
#'                               formula = Surv(time, status) ~ 1, data = test,
#'                               times = 2000, metrics = "brier")
#'   sc$Brier$score
#'   brier_score(fit, test, times = 2000)
#' }
#' @keywords survival
#' @method predictRisk quoria
#' @exportS3Method riskRegression::predictRisk quoria
predictRisk.quoria <- function(object, newdata, times, cause, ...) {
  no_dots("predictRisk", ...)
  model_risk(object, newdata, if (!missing(times)) times, if (!missing(cause)) cause)
}

# The risk by each of `times`: 1 - S(t) for a survival model, the incidence
# of the modelled cause for a subdistribution model, that of `cause` for a
# competing-risks fit; for a two-class model (no times) the probability of
# its second level.
model_risk <- function(object, newdata, times, cause) {
  info <- model_info(object)
  spec <- model_spec(object)
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`newdata` is required: the rows to predict the risks of.")
  }
  newdata <- plain_frame(newdata)
  if (is.null(spec$event_risk)) {
    if (!isTRUE(spec$probability)) {
      stop_arg("predictRisk() needs predicted probabilities: objective \"", spec$name,
               "\" gives neither survival curves nor class probabilities.")
    }
    if (!is.null(times) || !is.null(cause)) {
      stop_arg("`times` and `cause` are not used by a two-class model: its risk is the ",
               "probability of \"", (info$levels %||% c("0", "1"))[2L], "\".")
    }
    return(unname(predict_model(object, newdata, "response", NULL, NULL)))
  }
  times <- risk_times(times, info, spec)
  c <- risk_cause(cause, info, spec)
  risk <- if (spec$competing) {
    predict_model(object, newdata, "cif", times, NULL)[, , c]
  } else if ("cif" %in% spec$types) {
    predict_model(object, newdata, "cif", times, NULL)
  } else {
    1 - predict_model(object, newdata, "survival", times, NULL)
  }
  matrix(risk, ncol = length(times))
}

# riskRegression hands over data.table objects: prediction reads them as
# the plain data frames they also are.
plain_frame <- function(data) {
  if (is.data.frame(data) && !identical(class(data), "data.frame")) data <- as.data.frame(data)
  data
}

# The horizons of the risks: non-negative and within the training follow-up,
# beyond which the curves are not estimated.
risk_times <- function(times, info, spec) {
  if (is.null(times)) {
    stop_arg("`times` is required: the horizons at which to give the risk of an event.")
  }
  times <- check_times_arg(times, NULL)
  last <- info$follow_up %||% max(spec$curve_times(info), 0)
  if (any(times > last)) {
    stop_arg("`times` must lie within the training follow-up, up to ", format(last),
             "; the curves are not estimated beyond it (", format(max(times)), " asked).")
  }
  times
}

# The cause whose risk is wanted, as riskRegression gives it: the label (or
# code) of a cause of the model. Models of one cause of interest take only
# that cause; survival models have none.
risk_cause <- function(cause, info, spec) {
  labels <- info$labels
  if (spec$competing) {
    if (is.null(cause)) {
      stop_arg("`cause` is required: one of the model's causes, ",
               paste0("\"", labels, "\"", collapse = ", "), ".")
    }
  } else if (is.null(info$cause)) {
    if (!is.null(cause)) {
      stop_arg("`cause` is not used by a model of one kind of event; its risk is 1 - S(t).")
    }
    return(1L)
  } else {
    labels <- info$cause
    if (is.null(cause)) return(1L)
  }
  if ((!is.character(cause) && !is.numeric(cause) && !is.factor(cause)) ||
      length(cause) != 1L || is.na(cause) || !as.character(cause) %in% labels) {
    stop_arg("`cause` must be ",
             if (length(labels) == 1L) "the model's cause of interest, " else "one of ",
             paste0("\"", labels, "\"", collapse = ", "), if (spec$competing) "" else
             paste0(" (the model gives no other cause's incidence)"), ".")
  }
  parse_cause(as.character(cause), info$labels)
}

#' @rdname predictRisk.quoria
#' @export
# riskRegression's Score() refits a model on its training folds from the
# call it finds at fit$call, with the data replaced, evaluated in its own
# frame. The call is kept in the "info" attribute (so that the model list
# stays what the native routines read); fit$call reads and writes it there,
# as fit$call does for lm(). It reads it with the fitting function taken
# from quoria's namespace, quoria::quoria(...), so that the refit also works
# where quoria is loaded but not attached (parallel workers).
`$.quoria` <- function(x, name) model_element(x, name)

#' @rdname predictRisk.quoria
#' @export
`$<-.quoria` <- function(x, name, value) set_model_element(x, name, value)

model_element <- function(x, name) {
  if (identical(name, "call")) return(refit_ready_call(attr(x, "info")))
  .subset2(x, name, exact = FALSE)
}

# The call as Score() evaluates it, away from where the fit was made: the
# fitting function from quoria's namespace and, when the call names the
# formula through a variable (a fit inside a function), the formula itself,
# with its environment.
refit_ready_call <- function(info) {
  call <- info$call
  if (!is.call(call)) return(call)
  if (is.name(call[[1L]]) && as.character(call[[1L]]) %in% c("quoria", "quoria_competing")) {
    call[[1L]] <- call("::", as.name("quoria"), call[[1L]])
  }
  given <- call$formula
  if (!is.null(info$formula) && !is.null(given) &&
      !(is.call(given) && identical(given[[1L]], as.name("~")))) {
    call$formula <- stats::formula(info$formula$formula_terms %||% info$formula$terms)
  }
  call
}

set_model_element <- function(x, name, value) {
  if (identical(name, "call")) {
    info <- attr(x, "info")
    info$call <- value
    attr(x, "info") <- info
    return(x)
  }
  cl <- oldClass(x)
  x <- unclass(x)
  x[[name]] <- value
  oldClass(x) <- cl
  x
}
