# quoria_competing(): cause-specific Cox hazards of several competing causes,
# boosted together on trees that share their splits.

quoria_competing <- function(x, time, status = NULL, ntrees = 100, learning_rate = 0.1,
                             max_depth = 6, min_node_size = 5, max_bins = 255, subsample = 1,
                             colsample = 1, lambda = 1, gamma = 0, min_hess = 1e-3, seed = NULL,
                             n_threads = NULL, verbose = FALSE, valid = NULL,
                             early_stopping_rounds = 10) {
  call <- match.call()
  x <- training_matrix(x)
  n <- nrow(x)
  cc <- competing_codes(time, status, "time", "status")
  check_rows(length(cc$time), n, "time")
  n_causes <- length(cc$labels)
  if (n_causes < 2L) {
    stop_arg("`status` must code at least two causes; use quoria(objective = \"cox\") for one.")
  }
  counts <- tabulate(cc$code[cc$code > 0L], n_causes)
  if (any(counts == 0L)) {
    stop_arg("`status` has no event of cause ",
             paste0("\"", cc$labels[counts == 0L], "\"", collapse = ", "),
             "; every cause needs at least one event.")
  }
  tuning <- check_tuning(ntrees, learning_rate, max_depth, min_node_size, max_bins, subsample,
                         colsample, lambda, gamma, min_hess, seed, n_threads, verbose,
                         early_stopping_rounds)
  # `valid$status` may be left out when `valid$time` is a Surv object.
  needed <- c("x", "time", if (!is.list(valid) || !is.null(valid$status)) "status")
  valid <- check_valid_list(valid, needed)
  named <- !is.null(colnames(x))
  if (is.null(valid)) {
    xv <- matrix(0, 0L, ncol(x))
    vc <- list(time = double(0), code = integer(0))
  } else {
    xv <- aligned_matrix(valid$x, feature_names_of(x), named, "valid$x")
    if (nrow(xv) == 0L) stop_arg("`valid$x` must have at least one row.")
    vc <- competing_codes(valid$time, valid$status, "valid$time", "valid$status", cc$labels)
    check_rows(length(vc$time), nrow(xv), "valid$time")
  }
  model <- .Call(quoria_fit_ccsh_cpp, x, cc$time, cc$code, n_causes, tuning$ntrees,
                 tuning$learning_rate, tuning$max_depth, tuning$min_node_size, tuning$max_bins,
                 tuning$subsample, tuning$colsample, tuning$lambda, tuning$gamma,
                 tuning$min_hess, tuning$seed, tuning$n_threads, tuning$verbose, xv, vc$time,
                 vc$code, tuning$early_stopping_rounds)
  validation <- !is.null(valid)
  k <- if (validation && model$best_iteration > 0L) model$best_iteration
       else length(model$fits[[1L]]$trees)
  if (validation && model$best_iteration == 0L && k > 0L) {
    warning("the validation loss was never finite; predictions use all trees.", call. = FALSE)
  }
  baseline <- lapply(seq_len(n_causes), function(c) {
    eta <- native_score(model$fits[[c]], x, k)
    breslow_baseline(cc$time, cc$code == c, clamp_score(eta))
  })
  names(baseline) <- cc$labels
  attr(model, "info") <- list(
    call = call, objective = "competing", n = n, named = named, validation = validation,
    ntrees = k, seed = tuning$seed, n_threads = tuning$n_threads,
    params = tuning[c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                      "subsample", "colsample", "lambda", "gamma", "min_hess",
                      "early_stopping_rounds")],
    labels = cc$labels, events = stats::setNames(counts, cc$labels), baseline = baseline
  )
  class(model) <- "quoria_competing"
  model
}
