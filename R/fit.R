# quoria() and quoria_competing(), and the one fit driver behind them and the
# folds of quoria_cv(): encode the features, parse the response, fit in the
# native core, build the baselines and keep what prediction needs.

tuning_names <- c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                  "subsample", "colsample", "lambda", "gamma", "min_hess", "seed", "n_threads",
                  "verbose", "early_stopping_rounds", "init",
                  "histogram")

# The defaults of the settings left NULL: the objective's own (the survival
# objectives'; see the Defaults section of ?quoria and
# bench/bench_small_survival.R for the measurements behind them) or these.
general_defaults <- list(ntrees = 100, learning_rate = 0.1, max_depth = 6, min_node_size = 5)

objective_defaults <- function(spec, args) {
  defaults <- spec$defaults %||% general_defaults
  for (name in names(defaults)) if (is.null(args[[name]])) args[[name]] <- defaults[[name]]
  args
}

quoria <- function(x, ...) UseMethod("quoria")

quoria.default <- function(x, y, objective = quoria_objectives(competing = TRUE),
                           ntrees = NULL, learning_rate = NULL, max_depth = NULL,
                           min_node_size = NULL,
                           max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                           min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
                           valid = NULL, early_stopping_rounds = 10, cause = NULL,
                           sigma = NULL, weights = NULL, offset = NULL, strata = NULL,
                           id = NULL, init = c("zero", "linear"),
                           histogram = c("exact", "subtract"), ...) {
  no_dots("quoria", ...)
  call <- model_call(match.call(), "quoria")
  spec <- objective_spec(match.arg(objective))
  tuning <- do.call(check_tuning, objective_defaults(spec, mget(tuning_names)))
  valid <- check_valid_list(valid, c("x", "y"), extra_names)
  labels <- default_labels
  if (spec$multi) {
    y <- competing_parts(y)
    if (!is.null(valid)) valid$y <- competing_parts(valid$y, "valid$y")
    labels <- competing_y_labels
  }
  fit_model(spec, x, y, tuning, valid, call, labels,
            early_stopping_given = !missing(early_stopping_rounds), cause = cause,
            extras = list(weights = weights, offset = offset, strata = strata, id = id),
            sigma = sigma)
}

quoria.formula <- function(formula, data, objective = quoria_objectives(competing = TRUE),
                           ntrees = NULL, learning_rate = NULL, max_depth = NULL,
                           min_node_size = NULL,
                           max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                           min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
                           valid = NULL, early_stopping_rounds = 10, cause = NULL,
                           sigma = NULL, weights, offset, subset, na.action = stats::na.pass,
                           init = c("zero", "linear"),
                           histogram = c("exact", "subtract"), ...) {
  no_dots("quoria", ...)
  call <- model_call(match.call(), "quoria")
  spec <- objective_spec(match.arg(objective))
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  tuning <- do.call(check_tuning, objective_defaults(spec, mget(tuning_names)))
  valid <- formula_valid(valid, frame)
  if (spec$multi) {
    frame$y <- competing_response(frame$y)
    if (!is.null(valid)) valid$y <- competing_response(valid$y)
  }
  fit_model(spec, frame$x, frame$y, tuning, valid, call, frame$labels,
            early_stopping_given = !missing(early_stopping_rounds), formula = frame$info,
            cause = cause, extras = frame_extras(frame), sigma = sigma)
}

quoria_competing <- function(x, ...) UseMethod("quoria_competing")

quoria_competing.default <- function(x, time, status = NULL, ntrees = NULL, learning_rate = NULL,
                                     max_depth = NULL, min_node_size = NULL, max_bins = 255,
                                     subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                                     min_hess = 1e-3, seed = NULL, n_threads = NULL,
                                     verbose = FALSE, valid = NULL, early_stopping_rounds = 10,
                                     weights = NULL, offset = NULL, strata = NULL, id = NULL,
                                     init = c("zero", "linear"),
                                     histogram = c("exact", "subtract"), ...) {
  no_dots("quoria_competing", ...)
  call <- model_call(match.call(), "quoria_competing")
  tuning <- do.call(check_tuning, objective_defaults(competing_spec(), mget(tuning_names)))
  # `valid$status` may be left out when `valid$time` is a Surv object.
  needed <- c("x", "time", if (!is.list(valid) || !is.null(valid$status)) "status")
  valid <- check_valid_list(valid, needed, extra_names)
  if (!is.null(valid)) {
    valid <- c(list(x = valid$x, y = competing_response(valid$time, valid$status)),
               valid[intersect(extra_names, names(valid))])
  }
  fit_model(competing_spec(), x, competing_response(time, status), tuning, valid, call,
            default_labels, early_stopping_given = !missing(early_stopping_rounds),
            extras = list(weights = weights, offset = offset, strata = strata, id = id))
}

quoria_competing.formula <- function(formula, data, ntrees = NULL, learning_rate = NULL,
                                     max_depth = NULL, min_node_size = NULL, max_bins = 255,
                                     subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                                     min_hess = 1e-3, seed = NULL, n_threads = NULL,
                                     verbose = FALSE, valid = NULL, early_stopping_rounds = 10,
                                     weights, offset, subset, na.action = stats::na.pass,
                                     init = c("zero", "linear"),
                                     histogram = c("exact", "subtract"), ...) {
  no_dots("quoria_competing", ...)
  call <- model_call(match.call(), "quoria_competing")
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  tuning <- do.call(check_tuning, objective_defaults(competing_spec(), mget(tuning_names)))
  valid <- formula_valid(valid, frame)
  if (!is.null(valid)) valid$y <- competing_response(valid$y)
  fit_model(competing_spec(), frame$x, competing_response(frame$y), tuning, valid, call,
            frame$labels, early_stopping_given = !missing(early_stopping_rounds),
            formula = frame$info, extras = frame_extras(frame))
}

# Case weights, offsets and strata: the optional elements of `valid` and of
# new data.
extra_names <- c("weights", "offset", "strata")

# What a model frame holds of them, and the subject ids of its cluster() term.
frame_extras <- function(frame) {
  list(weights = frame$weights, offset = frame$offset, strata = frame$strata, id = frame$id)
}

# The competing-risks response as the parser reads it: the times (or a Surv
# object) and the cause codes.
competing_response <- function(time, status = NULL) list(time = time, status = status)

# The record of the competing-risks fit: the one objective with one output
# per cause.
competing_spec <- function() {
  Filter(function(spec) spec$multi, objective_registry)[[1L]]
}

# Names of the inputs in messages: the arguments of the x/y form, or for the
# formula form the data and the response as the formula writes it.
default_labels <- list(x = "x", y = "y", valid_x = "valid$x", valid_y = "valid$y",
                       time = "time", status = "status", valid_time = "valid$time",
                       valid_status = "valid$status")

# quoria(objective = "competing") and quoria_cv() take the competing-risks
# response as one `y`: a Surv object or two columns of time and cause code.
competing_y_labels <- utils::modifyList(default_labels, list(time = "y", status = "y",
                                                             valid_time = "valid$y",
                                                             valid_status = "valid$y"))

# The names of a response in messages: the training response, or with
# `valid` the validation response.
response_names <- function(labels, valid = FALSE) {
  if (valid) list(y = labels$valid_y, time = labels$valid_time, status = labels$valid_status)
  else list(y = labels$y, time = labels$time, status = labels$status)
}

# The call kept with a model: the generic's name in place of the method's, so
# that update() and getCall() see what the user wrote.
model_call <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}

# One fit on checked settings. `valid` is NULL or list(x, y); its presence
# turns validation on. With validation, an `early_stopping_rounds` of 0
# records the validation loss of every iteration without stopping early
# (cross-validation). `extras$id` holds the subject of each row (NULL: every
# row its own subject); `check_id` warns when it is missing but the rows look
# like several per subject.
fit_model <- function(spec, x, y, tuning, valid, call, labels, early_stopping_given,
                      formula = NULL, cause = NULL, extras = list(), sigma = NULL,
                      check_id = TRUE) {
  if (!is.null(cause) && !isTRUE(spec$uses_cause)) {
    users <- names(Filter(function(s) isTRUE(s$uses_cause), objective_registry))
    stop_arg("`cause` is used only by objective ", paste0("\"", users, "\"", collapse = ", "),
             ".")
  }
  sigma <- check_scale_arg(sigma, spec)
  check_init_objective(tuning$init, spec)
  features <- training_features(x, labels$x)
  n <- nrow(features$data)
  ex <- case_extras(extras$weights, extras$offset, extras$strata, n, spec)
  resp <- spec$parse(y, n, response_names(labels), cause, NULL, ex)
  resp$native <- c(resp$native, native_extras(ex))
  subjects <- subject_codes(extras$id, n)
  if (is.null(subjects) && check_id) warn_missing_id(resp$native)
  if (check_id) warn_overlapping(resp$native, subjects, extras$id)
  validation <- !is.null(valid)
  params <- native_params(spec, resp, tuning, validation)
  params <- c(params, scale_params(spec, sigma), progress_params(),
              list(histogram = tuning$histogram))
  gh <- if (any(features$kinds %in% categorical_kinds)) {
    .Call(quoria_first_gradients_cpp, resp$native, params)
  }
  encoding <- build_encoding(features, gh, tuning$lambda, labels$x)
  x <- training_matrix(features, encoding, labels$x)
  # The linear start (linear.R) is fitted on the encoded matrix and enters
  # the boosting, the baselines and the fitted values as part of the offset.
  user_offset <- !is.null(ex$offset)
  linear <- NULL
  if (identical(tuning$init, "linear")) {
    linear <- fit_linear_start(spec, x, resp$native, subjects, tuning$seed)
    ex$offset <- (ex$offset %||% 0) + linear_score(linear, x)
    resp$native$offset <- ex$offset
  }
  warn_unused_stopping(valid, early_stopping_given)
  native_valid <- NULL
  if (validation) {
    xv <- aligned_features(valid$x, encoding, labels$valid_x)
    if (nrow(xv) == 0L) stop_arg("`", labels$valid_x, "` must have at least one row.")
    vex <- valid_extras(valid, if (user_offset) ex else utils::modifyList(ex, list(offset = NULL)),
                        nrow(xv), spec)
    if (!is.null(linear)) vex$offset <- (vex$offset %||% 0) + linear_score(linear, xv)
    rv <- spec$parse(valid$y, nrow(xv), response_names(labels, valid = TRUE), NULL, resp, vex)
    native_valid <- c(list(x = xv), rv$native, native_extras(vex))
  }
  warn_few_rows(n, tuning$min_node_size, labels$x)
  model <- .Call(quoria_boost_cpp, x, c(resp$native, if (!is.null(subjects)) list(id = subjects)), params,
                 native_valid)
  # Training rows reaching each node, counted by the fit: what contributions
  # (explain.R) weigh by.
  covers <- model$node_covers
  model$node_covers <- NULL
  class(model) <- spec$class
  n_grown <- n_trees_grown(model)
  k <- if (validation && model$best_iteration > 0L) model$best_iteration else n_grown
  if (tuning$verbose) report_stop(model, n_grown, tuning$early_stopping_rounds)
  if (validation && model$best_iteration == 0L && n_grown > 0L) {
    warning("the validation loss was never finite; predictions use all trees.", call. = FALSE)
  }
  eta <- link_scores(model, x, k, tuning$n_threads, ex$offset)
  if (spec$multi) dimnames(eta) <- list(NULL, resp$meta$labels)
  info <- c(
    list(call = call, objective = spec$name, n = n, named = !is.null(features$names),
         validation = validation, ntrees = k, seed = tuning$seed, n_threads = tuning$n_threads,
         params = tuning[c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                           "subsample", "colsample", "lambda", "gamma", "min_hess",
                           "early_stopping_rounds", "histogram")]),
    resp$meta,
    # The error scale (aft.R): as given, or estimated at the scores above.
    if (!is.null(spec$scale)) spec$scale(resp, eta, ex, sigma),
    list(features = encoding, formula = formula,
         weighted = if (!is.null(ex$weight)) TRUE, offset = if (user_offset) TRUE,
         linear = linear,
         strata = if (!is.null(ex$strata)) levels(ex$strata),
         # Baselines rest on the training scores of the trees used by default
         # (offsets included), weighted and per stratum as the fit.
         baseline = if (!is.null(spec$baseline)) spec$baseline(resp, eta, ex),
         # The last training time, beyond which curves are not estimated.
         follow_up = if (!is.null(spec$baseline)) max(resp$native$time),
         fitted = if (spec$multi) eta else eta[, 1L], node_covers = covers)
  )
  attr(model, "info") <- info[!vapply(info, is.null, logical(1))]
  model
}

# The case weights, offsets and strata of validation data: an offset and
# strata when the training data have them (the validation loss needs them),
# weights when given.
valid_extras <- function(valid, ex, n, spec) {
  names <- list(weights = "valid$weights", offset = "valid$offset", strata = "valid$strata")
  for (what in c("offset", "strata")) {
    train <- ex[[what]]
    if (!is.null(train) && is.null(valid[[what]])) {
      stop_arg("`valid` needs `", what, "`: the training data have ", what, "s.")
    }
    if (is.null(train) && !is.null(valid[[what]])) {
      stop_arg("`valid` has `", what, "` but the training data have none.")
    }
  }
  case_extras(valid$weights, valid$offset, valid$strata, n, spec, names,
              levels = if (!is.null(ex$strata)) levels(ex$strata))
}

# The encoded training matrix, with the column names the native fit keeps. A
# double matrix that carries nothing but its dimensions and column names goes
# to the fit as it is: changing an attribute of the caller's matrix would copy
# all of it, as much memory again as the data.
training_matrix <- function(features, encoding, name) {
  data <- features$data
  if (is.matrix(data) && is.double(data) && bare_matrix(data, features$names)) return(data)
  x <- encode_features(data, features$kinds, encoding, name)
  if (!is.null(features$names)) attr(x, "dimnames") <- list(NULL, features$names)
  x
}

# TRUE when m's only attributes are its dimensions and, if any, dimnames of
# no row names and the column names `names`.
bare_matrix <- function(m, names) {
  attrs <- names(attributes(m))
  if (!all(attrs %in% c("dim", "dimnames"))) return(FALSE)
  dn <- dimnames(m)
  if (is.null(dn)) return(is.null(names))
  is.null(dn[[1L]]) && identical(dn[[2L]], names)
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
