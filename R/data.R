# Turning responses into what the native routines read: per objective the
# vectors `time`, `status` and `fg_weight` (the censoring weights of the
# Fine-Gray objective). Features are turned into a matrix in encode.R.

check_rows <- function(len, n, name) {
  if (len != n) {
    stop_arg("`", name, "` must have one entry per row of `x` (", n, "); it has ", len, ".")
  }
}

# Whether every element of a numeric vector is finite, without a logical
# vector of its length (a fit's checks should not add a copy of a column).
all_finite <- function(v) {
  !anyNA(v) && (length(v) == 0L || (is.finite(min(v)) && is.finite(max(v))))
}

first_column <- function(y) if (is.data.frame(y)) y[[1L]] else y[, 1L]
second_column <- function(y) if (is.data.frame(y)) y[[2L]] else y[, 2L]

# Response of squared-error regression: a numeric vector. `objective` names
# the objective in messages.
response_regression <- function(y, n, name, objective) {
  if (!is.numeric(y) || is.object(y) || !is.null(dim(y))) {
    stop_arg("`", name, "` must be a numeric vector for objective \"", objective, "\".")
  }
  check_rows(length(y), n, name)
  if (!all_finite(y)) stop_arg("`", name, "` must be finite (no NA, NaN or Inf).")
  list(time = as.double(y), status = integer(n))
}

# Response of logistic classification: 0/1, logical, or a factor with two
# levels (the second level is the class whose probability is modelled).
response_binary <- function(y, n, name, objective, levels = NULL) {
  if (is.factor(y)) {
    if (nlevels(y) != 2L) {
      stop_arg("`", name, "` must be a factor with exactly two levels for objective \"",
               objective, "\"; it has ", nlevels(y), ".")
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
      stop_arg("`", name, "` must hold only 0 and 1 (or TRUE and FALSE) for objective \"",
               objective, "\".")
    }
  } else {
    stop_arg("`", name, "` must be 0/1, logical or a two-level factor for objective \"",
             objective, "\".")
  }
  check_rows(length(y), n, name)
  if (anyNA(y)) stop_arg("`", name, "` must not contain missing values.")
  list(time = as.double(y), status = integer(n), levels = lev)
}

# Time and 0/1 status of right-censored survival data: a right-censored Surv
# object, or a two-column matrix or data frame of time and status. With
# `positive`, times must be > 0 (for a model of log time). With `counting`,
# Surv(start, stop, status) also, giving `start` too (>= 0 with `positive`).
response_right <- function(y, n, name, objective, positive = FALSE, counting = FALSE) {
  start <- NULL
  if (inherits(y, "Surv") && counting && identical(attr(y, "type"), "counting")) {
    start <- as.double(y[, "start"])
    time <- as.double(y[, "stop"])
    status <- as.double(y[, "status"])
  } else if (inherits(y, "Surv")) {
    if (!identical(attr(y, "type"), "right")) {
      stop_arg("`", name, "` must be a right-censored Surv object, Surv(time, status)",
               if (counting) " or Surv(start, stop, status)", ", for objective \"", objective,
               "\"; it has type \"", attr(y, "type"), "\".")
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
  check_times(time, name, if (positive) objective)
  if (!any(status == 1)) stop_arg("`", name, "` must contain at least one event.")
  if (!is.null(start)) {
    check_entry_times(start, time, name)
    # A model of log time takes log(start) where start > 0; 0 means no entry delay.
    if (positive && any(start < 0)) {
      stop_arg("`", name, "` must have start times >= 0 for objective \"", objective,
               "\" (a start of 0: observed from time 0).")
    }
    return(list(time = time, status = as.integer(status), start = start))
  }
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

# Entry times of counting-process data: a row is at risk on (start, stop],
# so each start must be finite and below its stop (coxph refuses start >=
# stop as well).
check_entry_times <- function(start, stop, name) {
  bad <- which(!is.finite(start) | !(start < stop))
  if (length(bad) > 0L) {
    stop_arg("`", name, "` must have a finite start below the stop time on every row; ",
             length(bad), " row", if (length(bad) > 1L) "s have" else " has", " not (the ",
             "first: row ", bad[1L], ").")
  }
}

# Times that differ by rounding alone, as 0.1 * 3 and 0.3 do, made one time
# as survival's aeqSurv() makes them for coxph(): otherwise the risk sets
# would take such tied events one after the other, and a start that meets
# another row's stop would fall just before or after it. Responses without
# such near-ties come back as they are, to the bit. The rounding looks at
# the times only, so any status codes may come along (events as 1 here).
tie_near_times <- function(r, name) {
  event <- as.integer(r$status != 0)
  y <- if (is.null(r$start)) survival::Surv(r$time, event)
       else survival::Surv(r$start, r$time, event)
  tied <- tryCatch(survival::aeqSurv(y), error = function(e) NULL)
  if (is.null(tied)) {
    stop_arg("`", name, "` has rows whose start and stop times differ by rounding alone; ",
             "they are one time, and a row is at risk on (start, stop].")
  }
  if (is.null(r$start)) {
    r$time <- as.double(tied[, "time"])
  } else {
    r$start <- as.double(tied[, "start"])
    r$time <- as.double(tied[, "stop"])
  }
  r
}

# Finite times >= 0; with `positive_for` (an objective's name), > 0.
check_times <- function(time, name, positive_for = NULL) {
  if (!all_finite(time)) stop_arg("`", name, "` must have finite times (no NA, NaN or Inf).")
  if (!is.null(positive_for) && any(time <= 0)) {
    stop_arg("`", name, "` must have times > 0 for objective \"", positive_for,
             "\" (it models log time).")
  }
  if (is.null(positive_for) && any(time < 0)) stop_arg("`", name, "` must have times >= 0.")
}

# Response of the piecewise-exponential model: exposure and event counts, one
# row per stretch of follow-up during which the hazard is taken as constant.
response_pexp <- function(y, n, name, objective) {
  ok <- (is.data.frame(y) && ncol(y) == 2L &&
           all(vapply(y, function(col) is.numeric(col) && !is.object(col), logical(1)))) ||
    (is.matrix(y) && !is.object(y) && is.numeric(y) && ncol(y) == 2L)
  if (!ok) {
    stop_arg("`", name, "` must be a two-column matrix or data frame of exposure and event ",
             "counts for objective \"", objective, "\".")
  }
  exposure <- as.double(first_column(y))
  events <- as.double(second_column(y))
  check_rows(length(exposure), n, name)
  # A stretch of follow-up without exposure has no hazard to estimate: its
  # rate would be its events divided by zero.
  if (!all(is.finite(exposure)) || any(exposure <= 0)) {
    bad <- which(!is.finite(exposure) | exposure <= 0)
    stop_arg("`", name, "` must have finite, positive exposures in its first column; ",
             length(bad), " row", if (length(bad) > 1L) "s have" else " has", " not (the first: row ",
             bad[1L], ").")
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
competing_codes <- function(time, status, name_time, name_status, labels = NULL,
                            counting = FALSE) {
  start <- NULL
  if (inherits(time, "Surv")) {
    if (!is.null(status)) {
      stop_arg("`", name_status, "` must be NULL when `", name_time, "` is a Surv object.")
    }
    type <- attr(time, "type")
    if (counting && type %in% c("mcounting", "counting")) {
      # Surv(start, stop, event): the row is at risk on (start, stop].
      start <- as.double(time[, "start"])
      kept <- attributes(time)[c("states", "inputAttributes")]
      time <- cbind(time = as.double(time[, "stop"]), status = as.double(time[, "status"]))
      attributes(time)[names(kept)] <- kept
      type <- sub("counting", "right", type)
    }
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
      stop_arg("`", name_time, "` must be a right-censored Surv object",
               if (counting) " or Surv(start, stop, event)", "; it has type \"", type, "\".")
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
  if (!is.null(start)) check_entry_times(start, time, name_time)
  list(time = time, code = as.integer(code), labels = lab, censor = censor,
       censor_kind = censor_kind, start = start)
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

# Kaplan-Meier estimate of the censoring distribution, G(t) = P(C > t), at
# `times`, or its left limit G(t-) with `left`. `censored` marks the censored
# rows. `ties` says where an event at the time of a censoring stands:
#   "censoring_first": the event row is still in the risk set of that
#     censoring, as in the reverse Kaplan-Meier estimate
#     survfit(Surv(time, censored) ~ 1). The Fine-Gray weights use it:
#     G(t_i-) is the probability of being uncensored just before t_i, and
#     every fitted Fine-Gray model rests on these weights.
#   "event_first": the event is taken to come first, so it is not at risk of
#     that censoring, as in the Kaplan-Meier estimate of survival. The Brier
#     scores use it, the convention of riskRegression and prodlim, so that
#     our scores equal theirs.
censoring_km <- function(time, censored, times, left = FALSE,
                         ties = c("censoring_first", "event_first"), w = NULL) {
  ties <- match.arg(ties)
  if (!any(censored)) return(rep(1, length(times)))
  ct <- sort(unique(time[censored]))
  if (is.null(w)) {
    n_cens <- tabulate(match(time[censored], ct), length(ct))
    at_risk <- if (ties == "censoring_first") {
      length(time) - findInterval(ct, sort(time), left.open = TRUE)
    } else {
      length(time) - findInterval(ct, sort(time)) + n_cens
    }
  } else {
    # Case weights: summed weights in place of counts.
    n_cens <- event_weights(time[censored], ct, w[censored])
    o <- order(time)
    tail_sum <- c(rev(cumsum(rev(w[o]))), 0)
    at_risk <- if (ties == "censoring_first") {
      tail_sum[findInterval(ct, time[o], left.open = TRUE) + 1L]
    } else {
      tail_sum[findInterval(ct, time[o]) + 1L] + n_cens
    }
  }
  g <- cumprod(1 - n_cens / at_risk)
  c(1, g)[findInterval(times, ct, left.open = left) + 1L]
}

# The Fine-Gray censoring weights: G(t_i-) at each row's own time; rows with
# code 0 are the censored ones. With strata, G is estimated within each
# stratum; with case weights `w`, from the weighted rows.
censoring_weights <- function(time, code, w = NULL, strata = NULL) {
  if (is.null(strata)) {
    return(censoring_km(time, code == 0L, time, left = TRUE, ties = "censoring_first", w = w))
  }
  g <- numeric(length(time))
  for (s in unique(strata)) {
    rows <- strata == s
    g[rows] <- censoring_km(time[rows], code[rows] == 0L, time[rows], left = TRUE,
                            ties = "censoring_first", w = w[rows])
  }
  g
}

# Fine-Gray data: `y` is a multi-state Surv object, Surv(time, event) with a
# factor event whose first level means censored, or a two-column matrix or
# data frame of time and cause code (0 = censored). `cause` picks the event of
# interest (a label or code; the first cause by default); every other cause is
# a competing event. `labels` are the training labels when validation data is
# read.
# The causes `cause` names among `labels`, one code 1 ... K per element (NA
# where it names none): a number is a code, anything else a label.
parse_cause <- function(cause, labels) {
  if (is.numeric(cause) && !is.object(cause)) {
    match(as.character(cause), as.character(seq_along(labels)))
  } else {
    match(as.character(cause), labels)
  }
}

response_finegray <- function(y, n, name, cause, labels, objective, w = NULL, strata = NULL) {
  if (inherits(y, "Surv")) {
    cc <- competing_codes(y, NULL, name, name, labels)
  } else if ((is.data.frame(y) || (is.matrix(y) && is.numeric(y) && !is.object(y))) &&
             ncol(y) == 2L) {
    cc <- competing_codes(first_column(y), second_column(y), name, name, labels)
  } else {
    stop_arg("`", name, "` must be a Surv object, Surv(time, event) with a factor event, or a ",
             "two-column matrix or data frame of time and cause code for objective \"",
             objective, "\".")
  }
  check_rows(length(cc$time), n, name)
  cc$time <- tie_near_times(list(time = cc$time, status = cc$code), name)$time
  if (length(cc$labels) == 0L) stop_arg("`", name, "` must contain at least one event.")
  if (is.null(cause)) cause <- cc$labels[1L]
  if (length(cause) != 1L || is.na(cause)) {
    stop_arg("`cause` must be one cause label or code.")
  }
  code <- parse_cause(cause, cc$labels)
  if (is.na(code)) {
    stop_arg("`cause` must be one of ", paste0("\"", cc$labels, "\"", collapse = ", "), ".")
  }
  status <- ifelse(cc$code == 0L, 0L, ifelse(cc$code == code, 1L, 2L))
  censoring <- if (is.null(labels)) censoring_of(cc, name)
  if (!any(status == 1L)) {
    stop_arg("`", name, "` must contain at least one event of cause \"", cc$labels[code], "\".")
  }
  list(time = cc$time, status = status,
       fg_weight = censoring_weights(cc$time, cc$code, w, strata),
       labels = cc$labels, cause = cc$labels[code], censoring = censoring)
}

# Competing risks of quoria_competing(): `y` is list(time, status) as
# competing_response() makes it (see competing_codes() for the forms of each).
# The training response needs two causes or more, each with an event; `like`
# is the training response when validation data is read. `single` names the
# objective of one cause.
response_competing <- function(y, n, names, like, single) {
  status_name <- if (is.null(y$status)) names$time else names$status
  cc <- competing_codes(y$time, y$status, names$time, names$status, like$meta$labels,
                        counting = TRUE)
  check_rows(length(cc$time), n, names$time)
  native <- list(time = cc$time, status = cc$code)
  native$start <- cc$start
  native <- tie_near_times(native, names$time)
  if (!is.null(like)) {
    if (is.null(cc$start) != is.null(like$native$start)) {
      stop_arg("`", names$time, "` must be counting-process data, Surv(start, stop, event), ",
               "exactly when the training response is.")
    }
    return(list(native = native))
  }
  n_causes <- length(cc$labels)
  if (n_causes < 2L) {
    stop_arg("`", status_name, "` must code at least two causes; use ",
             "quoria(objective = \"", single, "\") for one.")
  }
  counts <- tabulate(cc$code[cc$code > 0L], n_causes)
  if (any(counts == 0L)) {
    stop_arg("`", status_name, "` has no event of cause ",
             paste0("\"", cc$labels[counts == 0L], "\"", collapse = ", "),
             "; every cause needs at least one event.")
  }
  list(native = native,
       meta = list(labels = cc$labels, events = stats::setNames(counts, cc$labels),
                   censoring = censoring_of(cc, status_name)))
}

# Case weights, offsets and strata of a fit (or of new data), checked and
# returned as list(weight, offset, strata): NULL where not given. `n` is the
# number of rows, `spec` the objective's record (strata need risk sets),
# `names` the names in messages, `levels` the training strata when new data
# are read (a stratum the training data did not have is an error).
case_extras <- function(weights, offset, strata, n, spec, names = NULL, levels = NULL) {
  names <- utils::modifyList(list(weights = "weights", offset = "offset", strata = "strata"),
                             as.list(names))
  if (!is.null(weights)) {
    if (!is.numeric(weights) || is.object(weights) || !is.null(dim(weights))) {
      stop_arg("`", names$weights, "` must be a numeric vector of case weights.")
    }
    check_rows(length(weights), n, names$weights)
    if (!all_finite(weights) || (length(weights) > 0L && min(weights) < 0)) {
      stop_arg("`", names$weights, "` must hold finite, non-negative weights (no NA, NaN or ",
               "Inf).")
    }
    if (!any(weights > 0)) stop_arg("`", names$weights, "` is zero on every row.")
    weights <- as.double(weights)
  }
  if (!is.null(offset)) {
    if (!is.numeric(offset) || is.object(offset) || !is.null(dim(offset))) {
      stop_arg("`", names$offset, "` must be a numeric vector.")
    }
    check_rows(length(offset), n, names$offset)
    if (!all_finite(offset)) {
      stop_arg("`", names$offset, "` must be finite (no NA, NaN or Inf).")
    }
    offset <- as.double(offset)
  }
  if (!is.null(strata)) {
    if (!isTRUE(spec$strata)) {
      users <- names(Filter(function(s) isTRUE(s$strata), objective_registry))
      stop_arg("`", names$strata, "` is used only by the objectives with risk sets: ",
               paste0("\"", users, "\"", collapse = ", "), ".")
    }
    if (!is.atomic(strata) || !is.null(dim(strata))) {
      stop_arg("`", names$strata, "` must be a vector or factor with one stratum per row.")
    }
    check_rows(length(strata), n, names$strata)
    if (anyNA(strata)) stop_arg("`", names$strata, "` must not contain missing values.")
    labels <- as.character(strata)
    if (is.null(levels)) {
      levels <- if (is.factor(strata)) intersect(base::levels(strata), labels)
                else sort(unique(labels))
      if (is.numeric(strata) && length(levels) > n / 2) {
        warning("`", names$strata, "` has ", length(levels), " strata for ", n, " rows: is it ",
                "a continuous variable? Each stratum has its own baseline hazard.",
                call. = FALSE)
      }
    } else {
      unseen <- setdiff(unique(labels), levels)
      if (length(unseen) > 0L) {
        stop_arg("`", names$strata, "` has strata the training data did not have: ",
                 paste0("\"", utils::head(unseen, 5L), "\"", collapse = ", "), ".")
      }
    }
    strata <- factor(labels, levels = levels)
  }
  list(weight = weights, offset = offset, strata = strata)
}

# The extras as the native entry reads them: elements `weight`, `offset` and
# `strata` (integer codes), only those given.
native_extras <- function(ex) {
  out <- list(weight = ex$weight, offset = ex$offset,
              strata = if (!is.null(ex$strata)) as.integer(ex$strata))
  out[!vapply(out, is.null, logical(1))]
}
