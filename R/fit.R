# quoria(): fitting one boosted model for one of the six objectives.

objective_labels <- c(
  regression = "squared-error regression",
  binary = "logistic classification",
  cox = "Cox proportional hazards",
  aft = "accelerated failure time, normal errors",
  pexp = "piecewise-exponential hazard",
  finegray = "Fine-Gray subdistribution hazard"
)

objectives <- names(objective_labels)

tuning_names <- c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                  "subsample", "colsample", "lambda", "gamma", "min_hess", "seed", "n_threads",
                  "verbose", "early_stopping_rounds")

quoria <- function(x, ...) UseMethod("quoria")

quoria.default <- function(x, y, objective = c("regression", "binary", "cox", "aft", "pexp",
                                               "finegray"),
                           ntrees = 100, learning_rate = 0.1, max_depth = 6, min_node_size = 5,
                           max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                           min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
                           valid = NULL, early_stopping_rounds = 10, cause = NULL, ...) {
  no_dots("quoria", ...)
  call <- model_call(match.call(), "quoria")
  objective <- match.arg(objective)
  tuning <- do.call(check_tuning, mget(tuning_names))
  valid <- check_valid_list(valid, c("x", "y"))
  fit_single(x, y, objective, tuning, cause, valid, call, labels = default_labels,
             early_stopping_given = !missing(early_stopping_rounds))
}

quoria.formula <- function(formula, data, objective = c("regression", "binary", "cox", "aft",
                                                        "pexp", "finegray"),
                           ntrees = 100, learning_rate = 0.1, max_depth = 6, min_node_size = 5,
                           max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                           min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
                           valid = NULL, early_stopping_rounds = 10, cause = NULL, subset,
                           na.action = stats::na.pass, ...) {
  no_dots("quoria", ...)
  call <- model_call(match.call(), "quoria")
  objective <- match.arg(objective)
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  tuning <- do.call(check_tuning, mget(tuning_names))
  valid <- formula_valid(valid, frame)
  fit_single(frame$x, frame$y, objective, tuning, cause,
             if (!is.null(valid)) list(x = valid$x, y = valid$y), call, labels = frame$labels,
             early_stopping_given = !missing(early_stopping_rounds), formula = frame$info)
}

# Names of the inputs in messages: the arguments of the x/y form, or for the
# formula form the data and the response as the formula writes it.
default_labels <- list(x = "x", y = "y", valid_x = "valid$x", valid_y = "valid$y",
                       time = "time", status = "status", valid_time = "valid$time",
                       valid_status = "valid$status")

# The call kept with a model: the generic's name in place of the method's, so
# that update() and getCall() see what the user wrote.
model_call <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}

# quoria() on checked settings: encode the features, read the response, fit,
# and keep what prediction needs with the model.
fit_single <- function(x, y, objective, tuning, cause, valid, call, labels,
                       early_stopping_given, formula = NULL) {
  features <- training_features(x, labels$x)
  n <- nrow(features$data)
  resp <- response_for(objective, y, n, labels$y, cause = cause)
  encoding <- build_encoding(features, categorical_gradients(features, objective, resp),
                             tuning$lambda, labels$x)
  x <- training_matrix(features, encoding, labels$x)
  warn_unused_stopping(valid, early_stopping_given)
  if (is.null(valid)) {
    xv <- matrix(0, 0L, ncol(x))
    rv <- list(time = double(0), status = integer(0), fg_weight = double(0))
  } else {
    xv <- aligned_features(valid$x, encoding, labels$valid_x)
    if (nrow(xv) == 0L) stop_arg("`", labels$valid_x, "` must have at least one row.")
    rv <- response_for(objective, valid$y, nrow(xv), labels$valid_y, cause = resp$cause,
                       levels = resp$levels, labels = resp$labels)
  }
  model <- .Call(quoria_fit_cpp, x, resp$time, resp$status, objective, tuning$ntrees,
                 tuning$learning_rate, tuning$max_depth, tuning$min_node_size, tuning$max_bins,
                 tuning$subsample, tuning$colsample, tuning$lambda, tuning$gamma,
                 tuning$min_hess, tuning$seed, tuning$n_threads, tuning$verbose, xv, rv$time,
                 rv$status, tuning$early_stopping_rounds, resp$fg_weight, rv$fg_weight)
  validation <- !is.null(valid)
  k <- default_ntrees(model, validation)
  if (tuning$verbose) report_stop(model, length(model$trees), tuning$early_stopping_rounds)
  if (validation && model$best_iteration == 0L && length(model$trees) > 0L) {
    warning("the validation loss was never finite; predictions use all trees.", call. = FALSE)
  }
  eta <- native_score(model, x, k)
  # Training rows reaching each node: what contributions (explain.R) weigh by.
  covers <- node_covers(model, x, tuning$n_threads)
  info <- list(
    call = call, objective = objective, n = n, named = !is.null(features$names),
    validation = validation, ntrees = k, seed = tuning$seed, n_threads = tuning$n_threads,
    params = tuning[c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                      "subsample", "colsample", "lambda", "gamma", "min_hess",
                      "early_stopping_rounds")],
    levels = resp$levels, labels = resp$labels, cause = resp$cause,
    censoring = resp$censoring, features = encoding, formula = formula, fitted = eta,
    node_covers = covers
  )
  # Baselines rest on the training scores of the trees used by default.
  if (objective == "cox") {
    info$baseline <- breslow_baseline(resp$time, resp$status == 1L, clamp_score(eta))
  } else if (objective == "finegray") {
    info$baseline <- finegray_baseline(resp$time, resp$status, clamp_score(eta), resp$fg_weight)
  } else if (objective == "aft") {
    # Only the event times, the default times of survival curves.
    info$baseline <- data.frame(time = sort(unique(resp$time[resp$status == 1L])))
  }
  attr(model, "info") <- info[!vapply(info, is.null, logical(1))]
  class(model) <- "quoria"
  model
}

# The per-row statistics that order factor codes, computed only when a
# factor or character feature needs them.
categorical_gradients <- function(features, objective, resp) {
  if (!any(features$kinds %in% c("factor", "character"))) return(NULL)
  first_gradients(objective, resp)
}

# The encoded training matrix, with the column names the native fit keeps.
training_matrix <- function(features, encoding, name) {
  x <- encode_features(features$data, features$kinds, encoding, name)
  if (!is.null(features$names)) attr(x, "dimnames") <- list(NULL, features$names)
  x
}

warn_unused_stopping <- function(valid, given) {
  if (is.null(valid) && given) {
    warning("`early_stopping_rounds` has no effect without `valid` data: all trees are grown.",
            call. = FALSE)
  }
}

# With verbose = TRUE: why and where the fit stopped, after its progress lines.
report_stop <- function(model, n_grown, rounds) {
  h <- model$validation_history
  best <- model$best_iteration
  reason <- model$stopping_reason
  what <- if (identical(reason, "disabled")) {
    sprintf("grew all %d trees; no validation data, so no early stopping.", n_grown)
  } else {
    how <- if (identical(reason, "early_stopping")) {
      sprintf("stopped early after iteration %d: the validation loss did not improve for %d",
              length(h), rounds)
    } else {
      sprintf("ran all %d iterations", length(h))
    }
    if (best > 0L) sprintf("%s; best validation loss %s at iteration %d.", how,
                           format(h[best], digits = 7), best)
    else sprintf("%s; the validation loss was never finite.", how)
  }
  cat("quoria: ", what, "\n", sep = "")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Scores are clamped to [-35, 35] before they are exponentiated, as in fitting.
clamp_score <- function(eta) pmin(pmax(eta, -35), 35)

# Trees used by default: the best validation iteration when validation was
# on (and some iteration improved), otherwise every tree.
default_ntrees <- function(model, validation) {
  if (validation && model$best_iteration > 0L) model$best_iteration else length(model$trees)
}

# The response vectors of one objective, with the Fine-Gray weights.
response_for <- function(objective, y, n, name, cause = NULL, levels = NULL, labels = NULL) {
  if (!is.null(cause) && objective != "finegray") {
    stop_arg("`cause` is used only by objective \"finegray\".")
  }
  resp <- switch(objective,
    regression = response_regression(y, n, name),
    binary = response_binary(y, n, name, levels),
    cox = response_right(y, n, name, "cox"),
    aft = response_right(y, n, name, "aft"),
    pexp = response_pexp(y, n, name),
    finegray = response_finegray(y, n, name, cause, labels)
  )
  if (is.null(resp$fg_weight)) resp$fg_weight <- double(0)
  resp
}

# Fine-Gray data: `y` is a multi-state Surv object, Surv(time, event) with a
# factor event whose first level means censored, or a two-column matrix or
# data frame of time and cause code (0 = censored). `cause` picks the event of
# interest (a label or code; the first cause by default); every other cause is
# a competing event.
response_finegray <- function(y, n, name, cause, labels) {
  if (inherits(y, "Surv")) {
    cc <- competing_codes(y, NULL, name, name, labels)
  } else if ((is.data.frame(y) || (is.matrix(y) && is.numeric(y) && !is.object(y))) &&
             ncol(y) == 2L) {
    cc <- competing_codes(first_column(y), second_column(y), name, name, labels)
  } else {
    stop_arg("`", name, "` must be a Surv object, Surv(time, event) with a factor event, or a ",
             "two-column matrix or data frame of time and cause code for objective \"finegray\".")
  }
  check_rows(length(cc$time), n, name)
  if (length(cc$labels) == 0L) stop_arg("`", name, "` must contain at least one event.")
  if (is.null(cause)) cause <- cc$labels[1L]
  if (length(cause) != 1L || is.na(cause)) {
    stop_arg("`cause` must be one cause label or code.")
  }
  code <- if (is.numeric(cause)) match(as.character(cause), as.character(seq_along(cc$labels)))
          else match(as.character(cause), cc$labels)
  if (is.na(code)) {
    stop_arg("`cause` must be one of ", paste0("\"", cc$labels, "\"", collapse = ", "), ".")
  }
  status <- ifelse(cc$code == 0L, 0L, ifelse(cc$code == code, 1L, 2L))
  censoring <- if (is.null(labels)) censoring_of(cc, name)
  if (!any(status == 1L)) {
    stop_arg("`", name, "` must contain at least one event of cause \"", cc$labels[code], "\".")
  }
  list(time = cc$time, status = status, fg_weight = censoring_weights(cc$time, cc$code),
       labels = cc$labels, cause = cc$labels[code], censoring = censoring)
}

native_model <- function(object, ntrees = length(object$trees)) {
  m <- unclass(object)
  attributes(m) <- list(names = names(m))
  if (ntrees < length(m$trees)) m$trees <- m$trees[seq_len(ntrees)]
  m
}

native_score <- function(model, x, ntrees) {
  .Call(quoria_predict_cpp, native_model(model, ntrees), x, NULL)
}
