# Turning responses into what the native routines read: per objective the
# vectors `time`, `status` and `fg_weight` (the censoring weights of the
# Fine-Gray objective). Features are turned into a matrix in encode.R.

check_rows <- function(len, n, name) {
  if (len != n) {
    stop_arg("`", name, "` must have one entry per row of `x` (", n, "); it has ", len, ".")
  }
}

first_column <- function(y) if (is.data.frame(y)) y[[1L]] else y[, 1L]
second_column <- function(y) if (is.data.frame(y)) y[[2L]] else y[, 2L]

# Response of "regression": a numeric vector.
response_regression <- function(y, n, name) {
  if (!is.numeric(y) || is.object(y) || !is.null(dim(y))) {
    stop_arg("`", name, "` must be a numeric vector for objective \"regression\".")
  }
  check_rows(length(y), n, name)
  if (!all(is.finite(y))) stop_arg("`", name, "` must be finite (no NA, NaN or Inf).")
  list(time = as.double(y), status = integer(n))
}

# Response of "binary": 0/1, logical, or a factor with two levels (the second
# level is the class whose probability is modelled).
response_binary <- function(y, n, name, levels = NULL) {
  if (is.factor(y)) {
    if (nlevels(y) != 2L) {
      stop_arg("`", name, "` must be a factor with exactly two levels for objective \"binary\"; ",
               "it has ", nlevels(y), ".")
    }
    if (!is.null(levels) && !identical(levels(y), levels)) {
      stop_arg("`", name, "` must have the levels of the training response: ",
               paste0("\"", levels, "\"", collapse = ", "), ".")
    }
    lev <- levels(y)
    y <- as.integer(y) - 1L
  } else if ((is.numeric(y) || is.logical(y)) && !is.object(y) && is.null(dim(y))) {
    lev <- NULL
    if (!is.null(levels)) {
      stop_arg("`", name, "` must be a factor with the levels of the training response.")
    }
    if (!all(y %in% c(0, 1))) {
      stop_arg("`", name, "` must hold only 0 and 1 (or TRUE and FALSE) for objective \"binary\".")
    }
  } else {
    stop_arg("`", name, "` must be 0/1, logical or a two-level factor for objective \"binary\".")
  }
  check_rows(length(y), n, name)
  if (anyNA(y)) stop_arg("`", name, "` must not contain missing values.")
  list(time = as.double(y), status = integer(n), levels = lev)
}

# Time and 0/1 status of "cox" and "aft": a right-censored Surv object, or a
# two-column matrix or data frame of time and status.
response_right <- function(y, n, name, objective) {
  if (inherits(y, "Surv")) {
    if (!identical(attr(y, "type"), "right")) {
      stop_arg("`", name, "` must be a right-censored Surv object, Surv(time, status), for ",
               "objective \"", objective, "\"; it has type \"", attr(y, "type"), "\".")
    }
    time <- as.double(y[, "time"])
    status <- as.double(y[, "status"])
  } else {
    cols <- survival_columns(y, name, objective)
    time <- cols$time
    status <- cols$status
  }
  check_rows(length(time), n, name)
  if (anyNA(status) || !all(status %in% c(0, 1))) {
    stop_arg("`", name, "` must have status 0 (censored) or 1 (event) on every row.")
  }
  check_times(time, name, positive = objective == "aft")
  if (!any(status == 1)) stop_arg("`", name, "` must contain at least one event.")
  list(time = time, status = as.integer(status))
}

survival_columns <- function(y, name, objective) {
  ok <- (is.data.frame(y) && ncol(y) == 2L &&
           all(vapply(y, function(col) (is.numeric(col) || is.logical(col)) && !is.object(col),
                      logical(1)))) ||
    (is.matrix(y) && !is.object(y) && (is.numeric(y) || is.logical(y)) && ncol(y) == 2L)
  if (!ok) {
    stop_arg("`", name, "` must be a Surv object or a two-column matrix of time and status ",
             "for objective \"", objective, "\".")
  }
  list(time = as.double(first_column(y)), status = as.double(second_column(y)))
}

check_times <- function(time, name, positive = FALSE) {
  if (!all(is.finite(time))) stop_arg("`", name, "` must have finite times (no NA, NaN or Inf).")
  if (positive && any(time <= 0)) {
    stop_arg("`", name, "` must have times > 0 for objective \"aft\" (it models log time).")
  }
  if (!positive && any(time < 0)) stop_arg("`", name, "` must have times >= 0.")
}

# Response of "pexp": exposure and event counts, one row per stretch of
# follow-up during which the hazard is taken as constant.
response_pexp <- function(y, n, name) {
  ok <- (is.data.frame(y) && ncol(y) == 2L &&
           all(vapply(y, function(col) is.numeric(col) && !is.object(col), logical(1)))) ||
    (is.matrix(y) && !is.object(y) && is.numeric(y) && ncol(y) == 2L)
  if (!ok) {
    stop_arg("`", name, "` must be a two-column matrix or data frame of exposure and event ",
             "counts for objective \"pexp\".")
  }
  exposure <- as.double(first_column(y))
  events <- as.double(second_column(y))
  check_rows(length(exposure), n, name)
  if (!all(is.finite(exposure)) || any(exposure < 0)) {
    stop_arg("`", name, "` must have finite, non-negative exposures in its first column.")
  }
  if (!all(is.finite(events)) || any(events < 0) || any(events != round(events)) ||
      any(events > .Machine$integer.max)) {
    stop_arg("`", name, "` must have whole, non-negative event counts in its second column.")
  }
  list(time = exposure, status = as.integer(events))
}

# Times and cause codes of competing-risks data: codes 0 (censored) and
# 1 ... K (the causes), with cause labels. `status` is a factor whose first
# level means censored, or whole numbers 0 ... K; `time` may instead be a
# multi-state Surv object, Surv(time, event) with a factor event, when
# `status` is NULL. `labels` are the training labels when parsing validation
# data.
competing_codes <- function(time, status, name_time, name_status, labels = NULL) {
  if (inherits(time, "Surv")) {
    if (!is.null(status)) {
      stop_arg("`", name_status, "` must be NULL when `", name_time, "` is a Surv object.")
    }
    type <- attr(time, "type")
    if (identical(type, "mright")) {
      lab <- attr(time, "states")
      censor <- attr(time, "inputAttributes")$event$levels[1L]
      censor_kind <- "level"
      if (is.null(censor)) {
        censor <- "0"
        censor_kind <- "code"
      }
    } else if (identical(type, "right")) {
      lab <- "1"
      censor <- "0"
      censor_kind <- "code"
    } else {
      stop_arg("`", name_time, "` must be a right-censored Surv object; it has type \"", type,
               "\".")
    }
    code <- as.double(time[, "status"])
    time <- as.double(time[, "time"])
  } else {
    if (!is.numeric(time) || is.object(time) || !is.null(dim(time))) {
      stop_arg("`", name_time, "` must be a numeric vector of times or a Surv object.")
    }
    time <- as.double(time)
    if (is.factor(status)) {
      if (nlevels(status) < 2L) {
        stop_arg("`", name_status, "` must be a factor whose first level means censored, ",
                 "followed by one level per cause.")
      }
      lab <- levels(status)[-1L]
      censor <- levels(status)[1L]
      censor_kind <- "level"
      code <- as.double(as.integer(status) - 1L)
    } else if (is.numeric(status) && !is.object(status) && is.null(dim(status))) {
      code <- as.double(status)
      if (anyNA(code) || !all(is.finite(code)) || any(code < 0) || any(code != round(code))) {
        stop_arg("`", name_status, "` must hold whole numbers: 0 for censored, 1, 2, ... for ",
                 "the causes.")
      }
      lab <- as.character(seq_len(max(c(code, 0))))
      censor <- "0"
      censor_kind <- "code"
    } else {
      stop_arg("`", name_status, "` must be a factor or whole numbers (0 = censored, ",
               "1, 2, ... = causes).")
    }
    if (length(code) != length(time)) {
      stop_arg("`", name_time, "` and `", name_status, "` must have the same length.")
    }
  }
  if (anyNA(code)) stop_arg("`", name_status, "` must not contain missing values.")
  check_times(time, name_time)
  if (!is.null(labels)) {
    # Validation codes are renumbered to the training labels.
    used <- lab[sort(unique(code[code > 0]))]
    unknown <- setdiff(used, labels)
    if (length(unknown) > 0L) {
      stop_arg("`", name_status, "` has causes the training data did not have: ",
               paste0("\"", unknown, "\"", collapse = ", "), ".")
    }
    event <- code > 0
    code[event] <- match(lab[code[event]], labels)
    lab <- labels
  }
  list(time = time, code = as.integer(code), labels = lab, censor = censor,
       censor_kind = censor_kind)
}

# Level names that say "no event".
censor_like <- function(x) {
  grepl("cens|^(0|c|no|none|alive|living|survived|lost|lfu|free|event[ ._-]?free|no[ ._-]?event)$",
        x, ignore.case = TRUE)
}

# Which level or code of competing-risks training data is taken as
# censoring, with warnings for codings that look wrong: no censored row, a
# cause named like censoring, or a censoring level that is not named like
# censoring and is the most frequent level (more likely an event).
censoring_of <- function(cc, name) {
  counts <- tabulate(cc$code + 1L, length(cc$labels) + 1L)
  if (isTRUE(state$quiet_coding)) return(censoring_found(cc, counts))
  what <- if (cc$censor_kind == "level") paste0("level \"", cc$censor, "\"")
          else paste0("code ", cc$censor)
  if (counts[1L] == 0L) {
    hint <- if (cc$censor_kind == "code") {
      " If 1 means censored (as in Surv()'s 1/2 coding), subtract 1 from the codes."
    } else {
      " If one of the other levels means censored, make it the first level (see relevel())."
    }
    warning("no row of `", name, "` is censored (", what, " is taken as censoring).", hint,
            call. = FALSE)
  } else if (cc$censor_kind == "level" && !censor_like(cc$censor)) {
    named <- cc$labels[censor_like(cc$labels)]
    if (length(named) > 0L) {
      warning("`", name, "`: the first level \"", cc$censor, "\" is taken as censoring, ",
              "but level \"", named[1L], "\" is named like censoring and counts as a cause; ",
              "make the censoring level the first level (see relevel()).", call. = FALSE)
    } else if (counts[1L] > max(counts[-1L])) {
      warning("`", name, "`: the first level \"", cc$censor, "\" is taken as censoring (",
              counts[1L], " rows), is the most frequent level and is not named like ",
              "censoring; if it is an event, put the censoring level first (see relevel()).",
              call. = FALSE)
    }
  }
  censoring_found(cc, counts)
}

censoring_found <- function(cc, counts) {
  list(kind = cc$censor_kind, value = cc$censor, n = counts[1L])
}

# Settings of the session: `quiet_coding` silences the coding warnings of
# censoring_of() while cross-validation refits data already checked.
state <- new.env(parent = emptyenv())

quiet_coding <- function(quiet) {
  old <- isTRUE(state$quiet_coding)
  state$quiet_coding <- quiet
  old
}

# Kaplan-Meier estimate of the censoring survival function G just before each
# row's own time, G(t-) = P(C >= t). Rows with code 0 are the censored ones;
# an event at the same time as a censoring is taken to come first, so events
# count in the risk set of a tied censoring.
censoring_weights <- function(time, code) {
  n <- length(time)
  cens <- code == 0L
  if (!any(cens)) return(rep(1, n))
  ct <- sort(unique(time[cens]))
  n_cens <- tabulate(match(time[cens], ct), length(ct))
  at_risk <- n - findInterval(ct, sort(time), left.open = TRUE)
  g <- cumprod(1 - n_cens / at_risk)
  c(1, g)[findInterval(time, ct, left.open = TRUE) + 1L]
}
