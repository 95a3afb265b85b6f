# quoria_competing(): cause-specific Cox hazards of several competing causes,
# boosted together on trees that share their splits.

quoria_competing <- function(x, ...) UseMethod("quoria_competing")

quoria_competing.default <- function(x, time, status = NULL, ntrees = 100, learning_rate = 0.1,
                                     max_depth = 6, min_node_size = 5, max_bins = 255,
                                     subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                                     min_hess = 1e-3, seed = NULL, n_threads = NULL,
                                     verbose = FALSE, valid = NULL, early_stopping_rounds = 10,
                                     ...) {
  no_dots("quoria_competing", ...)
  call <- model_call(match.call(), "quoria_competing")
  tuning <- do.call(check_tuning, mget(tuning_names))
  # `valid$status` may be left out when `valid$time` is a Surv object.
  needed <- c("x", "time", if (!is.list(valid) || !is.null(valid$status)) "status")
  valid <- check_valid_list(valid, needed)
  fit_competing(x, time, status, tuning, valid, call, default_labels,
                early_stopping_given = !missing(early_stopping_rounds))
}

quoria_competing.formula <- function(formula, data, ntrees = 100, learning_rate = 0.1,
                                     max_depth = 6, min_node_size = 5, max_bins = 255,
                                     subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                                     min_hess = 1e-3, seed = NULL, n_threads = NULL,
                                     verbose = FALSE, valid = NULL, early_stopping_rounds = 10,
                                     subset, na.action = stats::na.pass, ...) {
  no_dots("quoria_competing", ...)
  call <- model_call(match.call(), "quoria_competing")
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  tuning <- do.call(check_tuning, mget(tuning_names))
  valid <- formula_valid(valid, frame)
  if (!is.null(valid)) valid <- list(x = valid$x, time = valid$y, status = NULL)
  fit_competing(frame$x, frame$y, NULL, tuning, valid, call, frame$labels,
                early_stopping_given = !missing(early_stopping_rounds), formula = frame$info)
}

fit_competing <- function(x, time, status, tuning, valid, call, labels, early_stopping_given,
                          formula = NULL) {
  features <- training_features(x, labels$x)
  n <- nrow(features$data)
  cc <- competing_codes(time, status, labels$time, labels$status)
  check_rows(length(cc$time), n, labels$time)
  status_name <- if (is.null(status)) labels$time else labels$status
  n_causes <- length(cc$labels)
  if (n_causes < 2L) {
    stop_arg("`", status_name, "` must code at least two causes; use ",
             "quoria(objective = \"cox\") for one.")
  }
  counts <- tabulate(cc$code[cc$code > 0L], n_causes)
  if (any(counts == 0L)) {
    stop_arg("`", status_name, "` has no event of cause ",
             paste0("\"", cc$labels[counts == 0L], "\"", collapse = ", "),
             "; every cause needs at least one event.")
  }
  censoring <- censoring_of(cc, status_name)
  gh <- if (any(features$kinds %in% c("factor", "character"))) first_gradients("competing", cc)
  encoding <- build_encoding(features, gh, tuning$lambda, labels$x)
  x <- training_matrix(features, encoding, labels$x)
  warn_unused_stopping(valid, early_stopping_given)
  if (is.null(valid)) {
    xv <- matrix(0, 0L, ncol(x))
    vc <- list(time = double(0), code = integer(0))
  } else {
    xv <- aligned_features(valid$x, encoding, labels$valid_x)
    if (nrow(xv) == 0L) stop_arg("`", labels$valid_x, "` must have at least one row.")
    vc <- competing_codes(valid$time, valid$status, labels$valid_time, labels$valid_status,
                          cc$labels)
    check_rows(length(vc$time), nrow(xv), labels$valid_time)
  }
  model <- .Call(quoria_fit_ccsh_cpp, x, cc$time, cc$code, n_causes, tuning$ntrees,
                 tuning$learning_rate, tuning$max_depth, tuning$min_node_size, tuning$max_bins,
                 tuning$subsample, tuning$colsample, tuning$lambda, tuning$gamma,
                 tuning$min_hess, tuning$seed, tuning$n_threads, tuning$verbose, xv, vc$time,
                 vc$code, tuning$early_stopping_rounds)
  validation <- !is.null(valid)
  n_grown <- length(model$fits[[1L]]$trees)
  k <- if (validation && model$best_iteration > 0L) model$best_iteration else n_grown
  if (tuning$verbose) report_stop(model, n_grown, tuning$early_stopping_rounds)
  if (validation && model$best_iteration == 0L && k > 0L) {
    warning("the validation loss was never finite; predictions use all trees.", call. = FALSE)
  }
  eta <- vapply(model$fits, function(fit) native_score(fit, x, k), numeric(n))
  dim(eta) <- c(n, n_causes)
  dimnames(eta) <- list(NULL, cc$labels)
  baseline <- lapply(seq_len(n_causes), function(c) {
    breslow_baseline(cc$time, cc$code == c, clamp_score(eta[, c]))
  })
  names(baseline) <- cc$labels
  info <- list(
    call = call, objective = "competing", n = n, named = !is.null(features$names),
    validation = validation, ntrees = k, seed = tuning$seed, n_threads = tuning$n_threads,
    params = tuning[c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                      "subsample", "colsample", "lambda", "gamma", "min_hess",
                      "early_stopping_rounds")],
    labels = cc$labels, events = stats::setNames(counts, cc$labels), censoring = censoring,
    baseline = baseline, features = encoding, formula = formula, fitted = eta,
    node_covers = node_covers_competing(model, x, tuning$n_threads)
  )
  attr(model, "info") <- info[!vapply(info, is.null, logical(1))]
  class(model) <- "quoria_competing"
  model
}
