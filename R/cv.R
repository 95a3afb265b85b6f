# quoria_cv(): choosing the number of trees by k-fold cross-validation.
# Every fold is fitted with its held-out rows as validation data and no early
# stopping, so that each fold's validation loss is known at every iteration;
# the best iteration minimises the mean over folds of the loss per held-out
# row.

quoria_cv <- function(x, ...) UseMethod("quoria_cv")

quoria_cv.default <- function(x, y, objective = quoria_objectives(competing = TRUE),
                              ..., nfold = 5, folds = NULL, groups = NULL, refit = FALSE) {
  call <- model_call(match.call(), "quoria_cv")
  spec <- objective_spec(match.arg(objective))
  settings <- cv_settings(list(...), spec)
  labels <- utils::modifyList(default_labels, list(time = "y", status = "y"))
  cv_run(x, y, spec, settings, nfold, folds, groups, refit, call, labels)
}

quoria_cv.formula <- function(formula, data, objective = quoria_objectives(competing = TRUE),
                              ..., nfold = 5, folds = NULL, groups = NULL, refit = FALSE,
                              subset, na.action = stats::na.pass) {
  call <- model_call(match.call(), "quoria_cv")
  spec <- objective_spec(match.arg(objective))
  settings <- cv_settings(list(...), spec)
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  cv_run(frame$x, frame$y, spec, settings, nfold, folds, groups, refit, call, frame$labels,
         formula = frame$info)
}

# The arguments passed on to the fits: the tuning arguments of quoria(), and
# `cause` for the objectives that take one. Validation data and early
# stopping belong to quoria_cv() itself.
cv_settings <- function(args, spec) {
  nm <- names(args) %||% character(length(args))
  if (any(nm %in% c("valid", "early_stopping_rounds"))) {
    stop_arg("`", intersect(c("valid", "early_stopping_rounds"), nm)[1L], "` is not used by ",
             "quoria_cv(): every fold is scored on its held-out rows at every iteration up to ",
             "`ntrees`.")
  }
  allowed <- c(setdiff(tuning_names, "early_stopping_rounds"),
               if (isTRUE(spec$uses_cause)) "cause")
  bad <- nm == "" | !nm %in% allowed
  if (any(bad)) {
    shown <- ifelse(nm[bad] == "", "an unnamed argument", paste0("`", nm[bad], "`"))
    stop_arg("unknown argument", if (sum(bad) > 1L) "s", " to quoria_cv(): ",
             paste(shown, collapse = ", "), ". Other arguments are those of ",
             if (spec$multi) "quoria_competing()" else "quoria()", ".")
  }
  defaults <- formals(quoria.default)[setdiff(tuning_names, "early_stopping_rounds")]
  defaults <- lapply(defaults, eval)
  out <- utils::modifyList(defaults, args, keep.null = TRUE)
  if (is.null(out$seed)) out$seed <- sample.int(.Machine$integer.max, 1L)
  out
}

cv_run <- function(x, y, spec, settings, nfold, folds, groups, refit, call, labels,
                   formula = NULL) {
  tuning <- do.call(check_tuning, c(settings[setdiff(tuning_names, "early_stopping_rounds")],
                                    list(early_stopping_rounds = 1)))
  if (tuning$ntrees < 1L) stop_arg("`ntrees` must be at least 1 for cross-validation.")
  refit <- check_flag(refit, "refit")
  # Every fold runs to the end: its validation loss is recorded at every
  # iteration and never stops it early.
  tuning$early_stopping_rounds <- 0L
  features <- training_features(x, labels$x)
  n <- nrow(features$data)
  if (spec$multi) y <- competing_parts(y)
  # The response read on all rows: its checks, the strata of the folds and
  # the number of events each fold needs some of.
  target <- spec$folds(spec$parse(y, n, response_names(labels), settings$cause, NULL, NULL))
  if (!is.null(groups)) {
    if (!is.null(dim(groups)) || length(groups) != n || anyNA(groups)) {
      stop_arg("`groups` must have one non-missing value per row (", n, ").")
    }
  }
  if (is.null(folds)) {
    units <- if (is.null(groups)) n else length(unique(groups))
    nfold <- check_whole(nfold, "nfold", min = 2)
    if (nfold > units) {
      stop_arg("`nfold` (", nfold, ") must be at most the number of ",
               if (is.null(groups)) "rows" else "groups", " (", units, ").")
    }
    if (!is.null(target$events) && nfold > target$events) {
      stop_arg("`nfold` (", nfold, ") must be at most the number of ", target$what, " (",
               target$events, "): every fold needs some to be scored.")
    }
    folds <- with_seed(tuning$seed, stratified_folds(target$strata, nfold, groups))
  } else {
    folds <- check_folds(folds, n)
    nfold <- max(folds)
  }
  old <- quiet_coding(TRUE)
  on.exit(quiet_coding(old))
  notes <- character(0)
  history <- matrix(NA_real_, tuning$ntrees, nfold)
  for (k in seq_len(nfold)) {
    if (tuning$verbose) cat("fold ", k, "/", nfold, "\n", sep = "")
    held <- folds == k
    fit <- withCallingHandlers(
      cv_fit(spec, features$data, y, !held, held, tuning, settings$cause, labels),
      warning = function(w) {
        notes <<- c(notes, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    h <- fit$validation_history / sum(held)
    history[seq_along(h), k] <- h
  }
  for (msg in unique(notes)) warning("in some folds: ", msg, call. = FALSE)
  mean_loss <- rowMeans(history)
  se <- apply(history, 1L, stats::sd) / sqrt(nfold)
  if (all(!is.finite(mean_loss))) {
    stop_arg("the cross-validated loss was never finite; check the response of every fold.")
  }
  best <- which.min(mean_loss)
  within <- which(is.finite(mean_loss) & mean_loss <= mean_loss[best] + se[best])
  params <- tuning[setdiff(names(tuning), "early_stopping_rounds")]
  model <- NULL
  if (refit) {
    tuning$ntrees <- best
    model <- cv_fit(spec, features$data, y, rep(TRUE, n), NULL, tuning, settings$cause, labels)
    info <- attr(model, "info")
    info$call <- refit_call(call, spec, best)
    info$formula <- formula
    attr(model, "info") <- info[!vapply(info, is.null, logical(1))]
  }
  structure(list(
    history = data.frame(iteration = seq_len(nrow(history)), mean = mean_loss, se = se),
    fold_history = history, best_iteration = best, best_iteration_1se = min(within),
    folds = folds, nfold = nfold, objective = spec$name, stratified = target$by, n = n,
    seed = tuning$seed, params = params,
    model = model, call = call
  ), class = "quoria_cv")
}

# The call of the refitted model, as if quoria() or quoria_competing() had
# been called with the chosen number of trees.
refit_call <- function(call, spec, ntrees) {
  call <- as.list(call)
  call[c("nfold", "folds", "groups", "refit")] <- NULL
  call$ntrees <- ntrees
  if (spec$multi) {
    call[[1L]] <- as.name("quoria_competing")
    call$objective <- NULL
    names(call)[names(call) == "y"] <- "time"
  } else {
    call[[1L]] <- as.name("quoria")
  }
  as.call(call)
}

# One fold's fit: the training rows, with the held-out rows as validation data
# scored at every iteration (no early stopping).
cv_fit <- function(spec, x, y, train, held, tuning, cause, labels) {
  valid <- if (!is.null(held)) list(x = subset_rows(x, held), y = subset_rows(y, held))
  fit_model(spec, subset_rows(x, train), subset_rows(y, train), tuning, valid, NULL, labels,
            early_stopping_given = FALSE, cause = cause)
}

# Rows of features or of a response: a vector, a matrix, a data frame, a Surv
# object, or the list(time, status) of a competing-risks response.
subset_rows <- function(v, i) {
  if (is.list(v) && !is.object(v)) return(lapply(v, function(e) if (!is.null(e)) subset_rows(e, i)))
  if (is.null(dim(v))) v[i] else v[i, , drop = FALSE]
}

# A competing-risks response in the forms of the Fine-Gray response: a Surv
# object, or two columns of time and status.
competing_parts <- function(y) {
  if (inherits(y, "Surv")) return(competing_response(y))
  if ((is.data.frame(y) || is.matrix(y)) && ncol(y) == 2L) {
    return(competing_response(first_column(y), second_column(y)))
  }
  stop_arg("`y` must be a Surv object, Surv(time, event) with a factor event, or two columns ",
           "of time and status for competing risks.")
}

# Folds balanced within each stratum: the units (rows, or groups of rows)
# are shuffled, sorted by stratum and dealt to the folds in turn, so every
# stratum is spread evenly and the folds differ in size by at most one unit.
stratified_folds <- function(strata, nfold, groups = NULL) {
  n <- length(strata %||% groups)
  if (is.null(strata)) strata <- integer(n)
  if (!is.null(groups)) {
    g <- match(groups, unique(groups))
    # A group counts in its highest stratum (for example: has an event).
    unit_strata <- as.vector(tapply(as.integer(strata), g, max))
  } else {
    g <- seq_len(length(strata))
    unit_strata <- as.integer(strata)
  }
  m <- length(unit_strata)
  shuffled <- sample.int(m)
  dealt <- shuffled[order(unit_strata[shuffled], method = "radix")]
  unit_fold <- integer(m)
  unit_fold[dealt] <- (seq_len(m) - 1L) %% nfold + 1L
  unit_fold[g]
}

check_folds <- function(folds, n) {
  ok <- is.numeric(folds) && !is.object(folds) && is.null(dim(folds)) && length(folds) == n &&
    all(is.finite(folds)) && all(folds == round(folds)) && all(folds >= 1)
  if (ok) {
    k <- max(folds)
    ok <- k >= 2L && all(tabulate(folds, k) > 0L)
  }
  if (!ok) {
    stop_arg("`folds` must give each of the ", n, " rows a fold number 1, 2, ..., K (K >= 2), ",
             "every fold with at least one row.")
  }
  as.integer(folds)
}

# Runs `expr` with R's generator seeded, leaving the user's stream as it was.
with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env)
          else rm(".Random.seed", envir = env))
  set.seed(seed)
  expr
}

print.quoria_cv <- function(x, digits = 4, ...) {
  label <- describe_objective(objective_spec(x$objective))
  cat("quoria cross-validation: ", label, "\n", sep = "")
  sizes <- range(tabulate(x$folds, x$nfold))
  cat("  ", x$nfold, " folds", if (x$stratified != "none") paste(" stratified by", x$stratified),
      "; rows: ", x$n, " (", sizes[1L], if (sizes[2L] > sizes[1L]) paste0(" to ", sizes[2L]),
      " per fold); seed ", x$seed, "\n", sep = "")
  h <- x$history
  show <- function(i) {
    sprintf("%s +/- %s", format(h$mean[i], digits = digits), format(h$se[i], digits = digits))
  }
  cat("  validation loss per held-out row, mean +/- se over folds:\n")
  cat("    best iteration ", x$best_iteration, ": ", show(x$best_iteration), "\n", sep = "")
  cat("    fewest trees within one se of the best: ", x$best_iteration_1se, "\n", sep = "")
  cat("    last iteration ", nrow(h), ": ", show(nrow(h)), "\n", sep = "")
  if (!is.null(x$model)) {
    cat("  refitted on all rows with ", x$best_iteration, " trees: `$model`\n", sep = "")
  }
  invisible(x)
}

plot.quoria_cv <- function(x, ...) {
  h <- x$history
  ok <- is.finite(h$mean)
  upper <- h$mean + h$se
  lower <- h$mean - h$se
  graphics::plot(h$iteration[ok], h$mean[ok], type = "n",
                 ylim = range(c(lower[ok], upper[ok]), finite = TRUE), xlab = "iteration",
                 ylab = "validation loss per row", main = "Cross-validated loss", ...)
  graphics::polygon(c(h$iteration[ok], rev(h$iteration[ok])), c(upper[ok], rev(lower[ok])),
                    col = "grey85", border = NA)
  graphics::lines(h$iteration[ok], h$mean[ok], lwd = 2)
  graphics::abline(v = x$best_iteration, lty = 2, col = "firebrick")
  graphics::legend("topright", bty = "n", lty = c(1, NA, 2), lwd = c(2, NA, 1),
                   pch = c(NA, 15, NA), col = c("black", "grey85", "firebrick"),
                   legend = c("mean over folds", "+/- one standard error",
                              paste("best iteration:", x$best_iteration)))
  invisible(x)
}

predict.quoria_cv <- function(object, newdata, ...) {
  if (is.null(object$model)) {
    stop_arg("`object` has no refitted model: call quoria_cv() with `refit = TRUE`.")
  }
  stats::predict(object$model, newdata, ...)
}

getCall.quoria_cv <- function(x, ...) x$call
