# Turning user data into what the native routines read: a double feature
# matrix, and per objective the response vectors `time`, `status` and
# `fg_weight` (the censoring weights of the Fine-Gray objective).

# `x` as a double matrix. Data frames must hold numeric (or logical) columns
# only; the error lists the columns that are not.
as_feature_matrix <- function(x, name = "x") {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) {
      (is.numeric(col) || is.logical(col)) && !is.object(col) && is.null(dim(col))
    }, logical(1))
    if (!all(ok)) {
      bad <- names(x)[!ok]
      kinds <- vapply(x[!ok], function(col) class(col)[1L], character(1))
      stop_arg("`", name, "` must be a numeric matrix or a data frame of numeric columns; ",
               "not numeric: ", paste0("`", bad, "` (", kinds, ")", collapse = ", "),
               ". Convert them first, for example with model.matrix().")
    }
    m <- matrix(as.double(unlist(x, use.names = FALSE)), nrow = nrow(x), ncol = ncol(x),
                dimnames = list(NULL, names(x)))
    return(m)
  }
  if (!is.matrix(x) || is.object(x) || !(is.numeric(x) || is.logical(x))) {
    what <- if (is.matrix(x)) paste("a", typeof(x), "matrix")
            else paste("an object of class", class(x)[1L])
    stop_arg("`", name, "` must be a numeric matrix or a data frame of numeric columns, not ",
             what, ".")
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# The training matrix: at least one row and one column, and usable column
# names (or none at all).
training_matrix <- function(x) {
  x <- as_feature_matrix(x, "x")
  if (nrow(x) == 0L) stop_arg("`x` must have at least one row.")
  if (ncol(x) == 0L) stop_arg("`x` must have at least one column.")
  nm <- colnames(x)
  if (!is.null(nm)) {
    if (anyNA(nm) || any(nm == "")) {
      stop_arg("`x` has empty column names; name every column or none.")
    }
    if (anyDuplicated(nm)) {
      stop_arg("`x` has duplicated column names: ",
               paste0("`", unique(nm[duplicated(nm)]), "`", collapse = ", "), ".")
    }
  }
  attr(x, "dimnames") <- list(NULL, nm)
  if (is.null(nm)) attr(x, "dimnames") <- NULL
  x
}

# New data laid out as the training matrix: columns matched by name when both
# have names, by position otherwise.
aligned_matrix <- function(newdata, feature_names, named, name = "newdata") {
  p <- length(feature_names)
  nm <- if (is.data.frame(newdata) || is.matrix(newdata)) colnames(newdata)
  if (named && !is.null(nm)) {
    missing <- setdiff(feature_names, nm)
    if (length(missing) > 0L) {
      stop_arg("`", name, "` lacks columns the model was trained on: ",
               paste0("`", missing, "`", collapse = ", "), ".")
    }
    # Other columns, numeric or not, are left out before conversion.
    newdata <- newdata[, match(feature_names, nm), drop = FALSE]
  }
  x <- as_feature_matrix(newdata, name)
  if (ncol(x) != p) {
    stop_arg("`", name, "` must have ", p, " columns, as the training data had; it has ",
             ncol(x), ".")
  }
  dimnames(x) <- NULL
  x
}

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
    } else if (identical(type, "right")) {
      lab <- "1"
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
      code <- as.double(as.integer(status) - 1L)
    } else if (is.numeric(status) && !is.object(status) && is.null(dim(status))) {
      code <- as.double(status)
      if (anyNA(code) || !all(is.finite(code)) || any(code < 0) || any(code != round(code))) {
        stop_arg("`", name_status, "` must hold whole numbers: 0 for censored, 1, 2, ... for ",
                 "the causes.")
      }
      lab <- as.character(seq_len(max(c(code, 0))))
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
  list(time = time, code = as.integer(code), labels = lab)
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
