# Predicted risks in the form riskRegression's predictRisk() generic gives
# them, so that its Score() compares quoria models with others: an n x
# length(times) matrix of the probability of an event (of the cause) by each
# time, read off the model's own survival curves and incidences. The methods
# are registered for riskRegression's generic when that package is loaded
# (NAMESPACE); riskRegression is not needed otherwise.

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

# riskRegression's Score() refits a model on its training folds from the
# call it finds at fit$call, with the data replaced, evaluated in its own
# frame. The call is kept in the "info" attribute (so that the model list
# stays what the native routines read); fit$call reads and writes it there,
# as fit$call does for lm(). It reads it with the fitting function taken
# from quoria's namespace, quoria::quoria(...), so that the refit also works
# where quoria is loaded but not attached (parallel workers).
`$.quoria` <- function(x, name) model_element(x, name)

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
