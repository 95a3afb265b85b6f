# quoria_cv(): choosing the number of trees by k-fold cross-validation.
# Every fold is fitted with its held-out rows as validation data and no early
# stopping, so that each fold's validation loss is known at every iteration;
# the best iteration minimises the mean over folds of the loss per held-out
# row (per unit of held-out weight with case weights).

#' Choose the Number of Trees by Cross-Validation
#'
#' @description
#' Fits a model on k - 1 folds of the rows and scores it on the held-out
#' fold after every iteration, for each of the k folds; the mean over folds
#' of the validation loss per held-out row (per unit of held-out weight
#' with case weights) picks the number of trees. Works
#' for every objective of \code{\link{quoria}} and, with
#' \code{objective = "competing"}, for the cause-specific hazards of
#' \code{\link{quoria_competing}}. Optionally refits on all rows with the
#' chosen number of trees.
#'
#' @param formula,data,x,y,subset,na.action the data, as for
#'   \code{\link{quoria}}. For \code{"competing"}, the response takes the
#'   forms of the \code{"finegray"} response: \code{Surv(time, event)} with a
#'   factor event, or two columns of time and cause code. For \code{print},
#'   \code{plot} and \code{getCall}, \code{x} is the result.
#' @param objective the model, as for \code{\link{quoria}}, or
#'   \code{"competing"}.
#' @eval cv_dots_rd()
#' @param nfold number of folds, at least 2, at most the number of rows (or
#'   groups) and the number of events (of the rarest cause, or rows of the
#'   rarer class for \code{"binary"}).
#' @param folds optional fold numbers 1, \dots, K for each row, used as
#'   given; \code{nfold} is then K.
#' @param groups optional group of each row: the rows of a group go to the
#'   same fold. Use it for the pieces of one subject's follow-up in
#'   \code{"pexp"} data. With \code{id} the subjects are the groups;
#'   \code{groups} given as well must hold each subject whole (groups of
#'   subjects), or it is an error.
#' @param id optional subject of each row (for the formula form: a column of
#'   \code{data} or a \code{cluster()} term), as for \code{\link{quoria}}: the
#'   folds are formed by subject, and every fit samples a subject's rows
#'   together.
#' @param refit refit on all rows with the best number of trees, kept as
#'   \code{$model}.
#' @param weights,offset,strata optional case weights, offsets and strata,
#'   as for \code{\link{quoria}}: vectors with one entry per row for the
#'   \code{x}/\code{y} form; for the formula form, \code{weights} and
#'   \code{offset} are evaluated in \code{data} and strata come from the
#'   formula's \code{strata()} terms. Each fold's fit takes those of its
#'   training rows, and its held-out rows are scored with theirs (the
#'   \code{valid} data of \code{\link{quoria}}); the refit takes all of
#'   them. \code{strata} are for \code{"cox"}, \code{"finegray"} and
#'   \code{"competing"}.
#' @param digits significant digits of the printed losses.
#' @param object the result, fitted with \code{refit = TRUE}.
#' @param newdata new data for the refitted model.
#'
#' @details
#' Folds are stratified: by event status for \code{"cox"}, \code{"aft"} and
#' \code{"pexp"} (rows with events), by event type for \code{"finegray"} and
#' \code{"competing"}, by class for \code{"binary"}; \code{"regression"}
#' folds are random. With \code{strata}, the folds are stratified by the
#' stratum crossed with these: the rows of one stratum are dealt to the folds
#' one after another, so that a stratum with at least k rows (or groups) is
#' in every fold, and one with fewer is in as many folds as it has rows. A
#' stratum whose rows all lie in one fold is an error, since that fold's
#' training rows would have no baseline hazard for it. Within each stratum
#' the rows are shuffled and dealt to the folds in turn, so every fold has
#' nearly the same share of each stratum. The shuffle uses \code{seed}; a \code{NULL} seed is drawn from
#' R's generator, so \code{\link{set.seed}} makes the folds reproducible. The
#' same seed is used by every fold's fit and by the refit.
#'
#' Each fold's fit is \code{quoria(...)} (or \code{quoria_competing(...)}) on
#' the other folds with the held-out fold as \code{valid} data and no early
#' stopping. The native validation loss is a sum over the held-out rows
#' (the negative log partial likelihood for Cox-type models, with risk sets
#' among the held-out rows of each stratum); it is divided by the number of
#' held-out rows so that folds of different sizes count alike. With case
#' weights, each held-out row's part of the loss is multiplied by its weight
#' and the sum is divided by the summed weights of the held-out rows: the
#' loss per unit of held-out weight, so that integer weights give the loss
#' of rows repeated that many times. Every fold needs held-out rows of
#' positive weight. The best iteration minimises the mean over folds; the standard
#' error is the standard deviation over folds divided by \eqn{\sqrt{k}}.
#' Factor codes are computed on each fold's training rows, as a fit on those
#' rows alone would; levels missing from them become missing values in the
#' held-out rows, and the warnings of all folds are given once at the end.
#'
#' @section Parallel folds and progress:
#' Every fold's fit is a future (\code{future.apply::future_lapply()}, when
#' \pkg{future.apply} is installed), so \code{future::plan()} decides where
#' the folds run: \code{plan(multisession, workers = 2)}, \code{plan(cluster,
#' workers = )} or a batch backend. Workers must have \pkg{quoria} installed
#' in their libraries (an error says so otherwise). The result is the same,
#' bit for bit, whatever the plan: the folds come from the seed in this
#' session, every fit is reproducible for every number of threads, and no fit
#' draws from R's generator. When \code{n_threads} is not given and the plan
#' is not sequential, each fold's fit uses one thread, so that the workers do
#' not claim every core each; set \code{n_threads} to choose otherwise. The
#' refit runs in this session with \code{n_threads} as given or
#' \code{\link{quoria}}'s default.
#'
#' Each finished fold reports to \pkg{progressr} when it is installed:
#' \code{progressr::with_progress(quoria_cv(...))} shows a progress bar,
#' from any plan. Without it nothing is shown. To compare several settings on
#' the same folds, see \code{\link{quoria_tune}}.
#'
#' @return
#' An object of class \code{"quoria_cv"}: a list with \code{history} (a data
#' frame of \code{iteration}, \code{mean} and \code{se} of the validation
#' loss per held-out row), \code{fold_history} (iterations x folds),
#' \code{best_iteration}, \code{best_iteration_1se} (the fewest trees whose
#' mean loss is within one standard error of the best). With
#' \code{init = "linear"} the iterations start at 0, the linear start alone,
#' which may be the best or the one-standard-error choice (a refit then has
#' no trees). Then \code{folds} (the
#' fold of every row), \code{nfold}, \code{objective}, \code{stratified},
#' \code{n}, \code{weighted} (whether case weights were given),
#' \code{seed}, \code{params}, \code{model} (the refitted model or
#' \code{NULL}) and \code{call}.
#'
#' @seealso
#' \code{\link{quoria}}, \code{\link{quoria_tune}},
#' \code{\link{concordance.quoria}}
#'
#' @examples
#' library(survival)
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
#' cv <- quoria_cv(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 100,
#'                 learning_rate = 0.05, max_depth = 2, seed = 1, n_threads = 2,
#'                 refit = TRUE)
#' cv
#' plot(cv)
#' head(predict(cv, d))
#' @keywords models
#' @export
quoria_cv <- function(x, ...) UseMethod("quoria_cv")

#' @rdname quoria_cv
#' @export
quoria_cv.default <- function(x, y, objective = quoria_objectives(competing = TRUE),
                              ..., nfold = 5, folds = NULL, groups = NULL, refit = FALSE,
                              weights = NULL, offset = NULL, strata = NULL, id = NULL) {
  call <- model_call(match.call(), "quoria_cv")
  spec <- objective_spec(match.arg(objective))
  settings <- cv_settings(list(...), spec)
  labels <- utils::modifyList(default_labels, list(time = "y", status = "y"))
  cv_run(x, y, spec, settings, nfold, folds, groups, refit, call, labels,
         extras = list(weights = weights, offset = offset, strata = strata, id = id))
}

#' @rdname quoria_cv
#' @export
quoria_cv.formula <- function(formula, data, objective = quoria_objectives(competing = TRUE),
                              ..., nfold = 5, folds = NULL, groups = NULL, refit = FALSE,
                              weights, offset, id, subset, na.action = stats::na.pass) {
  call <- model_call(match.call(), "quoria_cv")
  spec <- objective_spec(match.arg(objective))
  settings <- cv_settings(list(...), spec)
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  cv_run(frame$x, frame$y, spec, settings, nfold, folds, groups, refit, call, frame$labels,
         formula = frame$info, extras = frame_extras(frame))
}

# The arguments passed on to the fits: the settings that cross-validation
# passes on (settings.R), and `cause` for the objectives that take one.
# Validation data and early stopping belong to quoria_cv() itself. `fun` names
# the caller in messages. The settings not given take their defaults (the
# objective's where it has its own); a seed is drawn now, so that all
# settings of a grid share the folds it makes.
cv_settings <- function(args, spec, fun = "quoria_cv") {
  nm <- names(args) %||% character(length(args))
  if (any(nm %in% c("valid", "early_stopping_rounds"))) {
    stop_arg("`", intersect(c("valid", "early_stopping_rounds"), nm)[1L], "` is not used by ",
             fun, "(): every fold is scored on its held-out rows at every iteration up to ",
             "`ntrees`.")
  }
  bad <- nm == "" | !nm %in% cv_arg_names(spec)
  if (any(bad)) {
    shown <- ifelse(nm[bad] == "", "an unnamed argument", paste0("`", nm[bad], "`"))
    stop_arg("unknown argument", if (sum(bad) > 1L) "s", " to ", fun, "(): ",
             paste(shown, collapse = ", "), ". Other arguments are those of ",
             if (spec$competing) "quoria_competing()" else "quoria()", ".")
  }
  defaults <- lapply(settings_formals(setting_names("cv")), function(v) {
    if (is.character(v)) v[1L] else v
  })
  out <- fill_defaults(utils::modifyList(defaults, args, keep.null = TRUE), spec)
  if (is.null(out$seed)) out$seed <- sample.int(.Machine$integer.max, 1L)
  out
}

# The settings cross-validation passes on to the fits.
cv_arg_names <- function(spec) c(setting_names("cv"), if (isTRUE(spec$uses_cause)) "cause")

# The checked settings of the fits of one setting: every fold runs to the
# end, its validation loss recorded at every iteration and never stopping it
# (early stopping after more rounds than there are trees).
cv_tuning <- function(settings) {
  tuning <- check_settings(settings[setting_names("cv")])
  if (tuning$ntrees < 1L) stop_arg("`ntrees` must be at least 1 for cross-validation.")
  tuning$early_stopping_rounds <- min(tuning$ntrees, .Machine$integer.max - 1L) + 1L
  tuning
}

cv_run <- function(x, y, spec, settings, nfold, folds, groups, refit, call, labels,
                   formula = NULL, extras = list()) {
  tuning <- cv_tuning(settings)
  refit <- check_flag(refit, "refit")
  setup <- cv_setup(x, y, spec, tuning, settings, nfold, folds, groups, labels, extras)
  # With the linear start the curve begins at iteration 0, the linear model
  # alone, a candidate like any number of trees.
  linear <- identical(tuning$init, "linear")
  history <- cv_histories(setup, list(tuning), settings$n_threads, start = linear)[[1L]]
  if (linear) history <- rbind(attr(history, "start"), history)
  iterations <- seq_len(nrow(history)) - linear
  curve <- cv_curve(history)
  if (all(!is.finite(curve$mean))) {
    stop_arg("the cross-validated loss was never finite; check the response of every fold.")
  }
  lowest <- which.min(curve$mean)
  best <- iterations[lowest]
  within <- iterations[is.finite(curve$mean) &
                         curve$mean <= curve$mean[lowest] + curve$se[lowest]]
  params <- tuning[setdiff(names(tuning), "early_stopping_rounds")]
  model <- if (refit) cv_refit(setup, tuning, best, refit_call(call, spec, best), formula)
  structure(list(
    history = data.frame(iteration = iterations, mean = curve$mean, se = curve$se),
    fold_history = history, best_iteration = best, best_iteration_1se = min(within),
    folds = setup$folds, nfold = setup$nfold, objective = spec$name,
    stratified = setup$stratified, n = setup$n, weighted = !is.null(setup$ex$weight),
    seed = tuning$seed, params = params, model = model, call = call
  ), class = "quoria_cv")
}

# Everything the fits of the folds share, checked once on all rows: the
# features, the response, the case weights, offsets and strata, the subjects
# and the folds (from the seed of `tuning`, the same for every setting).
cv_setup <- function(x, y, spec, tuning, settings, nfold, folds, groups, labels, extras) {
  features <- training_features(x, labels$x)
  n <- nrow(features$data)
  if (spec$competing) y <- competing_response(y, name = "y")
  # Weights, offsets and strata checked on all rows; each fold takes its rows.
  ex <- case_extras(extras$weights, extras$offset, extras$strata, n, spec)
  # The response read on all rows: its checks, the strata of the folds and
  # the number of events each fold needs some of.
  parsed <- spec$parse(y, n, response_names(labels), settings$cause, NULL, ex)
  target <- spec$folds(parsed)
  if (!is.null(groups)) {
    if (!is.null(dim(groups)) || length(groups) != n || anyNA(groups)) {
      stop_arg("`groups` must have one non-missing value per row (", n, ").")
    }
  }
  # A subject's rows are sampled together in every fit and fall in one fold:
  # the subjects are the groups, or lie each within one of the groups given.
  subjects <- subject_codes(extras$id, n)
  warn_overlapping(parsed$native, subjects, extras$id)
  if (is.null(subjects)) {
    warn_missing_id(parsed$native)
  } else if (is.null(groups)) {
    groups <- subjects
  } else if (any(tapply(match(groups, unique(groups)), subjects,
                        function(g) any(g != g[1L])))) {
    stop_arg("`groups` splits the rows of a subject of `id` between groups; give groups that ",
             "hold each subject whole, or only `id` (the folds are then formed by subject).")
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
    folds <- with_seed(tuning$seed,
                       stratified_folds(fold_strata(ex$strata, target$strata), nfold, groups))
  } else {
    folds <- check_folds(folds, n)
    nfold <- max(folds)
  }
  check_fold_extras(folds, nfold, ex)
  list(spec = spec, x = features$data, y = y, ex = ex, subjects = subjects, folds = folds,
       nfold = nfold, n = n, cause = settings$cause, labels = labels,
       stratified = fold_strata_label(ex$strata, target$by))
}

# The validation loss per held-out row (per unit of held-out weight) of
# every fold at every iteration, for each setting in `tunings`: a list of
# iterations x folds matrices. Every (setting, fold) fit is one task run by
# run_tasks(). `n_threads` is the user's (NULL: not given); inside the
# workers of a parallel plan it defaults to one thread per fit. With
# `start = TRUE` the matrix of a setting with the linear start carries, as
# its attribute "start", each fold's loss at iteration 0: the linear start
# alone, a candidate with no trees.
cv_histories <- function(setup, tunings, n_threads = NULL, start = FALSE) {
  if (is.null(n_threads) && parallel_plan()) {
    tunings <- lapply(tunings, function(t) utils::modifyList(t, list(n_threads = 1L)))
  }
  grid <- expand.grid(fold = seq_len(setup$nfold), setting = seq_along(tunings))
  linear <- vapply(tunings, function(t) identical(t$init, "linear"), logical(1))
  starts <- if (sum(linear) >= 2L) cv_linear_starts(setup, tunings[[which(linear)[1L]]])
  tasks <- lapply(seq_len(nrow(grid)), function(i) {
    s <- grid$setting[i]
    list(setting = s, fold = grid$fold[i], tuning = tunings[[s]], settings = length(tunings),
         start = start && linear[s], linear = if (linear[s]) starts[[grid$fold[i]]])
  })
  out <- run_tasks(tasks, cv_task, setup = setup)
  notes <- unique(unlist(lapply(out, `[[`, "notes")))
  for (msg in notes) warning("in some folds: ", msg, call. = FALSE)
  lapply(seq_along(tunings), function(s) {
    mine <- out[grid$setting == s]
    history <- matrix(NA_real_, tunings[[s]]$ntrees, setup$nfold)
    for (k in seq_along(mine)) history[seq_along(mine[[k]]$loss), k] <- mine[[k]]$loss
    if (tasks[[which(grid$setting == s)[1L]]]$start) {
      attr(history, "start") <- vapply(mine, `[[`, numeric(1), "start")
    }
    history
  })
}

# One fold's fit for one setting, as run in a worker: its loss per held-out
# row at every iteration, and the messages of its warnings (given once, in
# the calling session, for all folds).
cv_task <- function(task, setup, progress) {
  old <- quiet_coding(TRUE)
  on.exit(quiet_coding(old))
  label <- paste0(if (task$settings > 1L) paste0("setting ", task$setting, "/", task$settings,
                                                 ", "),
                  "fold ", task$fold, "/", setup$nfold)
  if (task$tuning$verbose) cat(label, "\n", sep = "")
  notes <- character(0)
  held <- setup$folds == task$fold
  ex <- setup$ex
  start <- NULL
  fit <- withCallingHandlers({
    fit <- cv_fit(setup$spec, setup$x, setup$y, !held, held, task$tuning, setup$cause,
                  setup$labels, ex, setup$subjects, task$linear)
    if (task$start) start <- cv_start_loss(fit, setup, held, task$tuning)
    fit
  }, warning = function(w) {
    notes <<- c(notes, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  progress(label)
  # The native loss is summed over the held-out rows, each times its weight.
  total <- if (is.null(ex$weight)) sum(held) else sum(ex$weight[held])
  list(loss = fit$validation_history / total, start = start / total, notes = unique(notes))
}

# The held-out loss (summed) of a fold's linear start alone, as the core
# scores its validation rows: the fold's linear score (of the fit `fit`)
# becomes part of every row's offset, and one tree is fitted at a learning
# rate of 1e-300 with the zero start, so that every score moves by 1e-300
# times a leaf value, below the rounding of the loss, and the validation loss
# after that tree is the loss at the start. The linear model is not fitted
# again, and the core's own loss (its ties, floors and scale) is the one
# compared with the losses of the later iterations.
cv_start_loss <- function(fit, setup, held, tuning) {
  info <- attr(fit, "info")
  x <- aligned_features(setup$x, info$features, setup$labels$x, warn_unseen = FALSE)
  ex <- setup$ex
  ex$offset <- (ex$offset %||% 0) + linear_score(info$linear, x)
  tuning <- utils::modifyList(tuning, list(init = "zero", ntrees = 1L, learning_rate = 1e-300,
                                           subsample = 1, colsample = 1))
  first <- cv_fit(setup$spec, setup$x, setup$y, !held, held, tuning, setup$cause, setup$labels,
                  ex, setup$subjects)
  first$validation_history[1L]
}

# Mean and standard error over folds of the loss at every iteration.
cv_curve <- function(history) {
  list(mean = rowMeans(history),
       se = apply(history, 1L, stats::sd) / sqrt(ncol(history)))
}

# The fit on all rows with `ntrees` trees, in the calling session with the
# user's number of threads (or the default); its call is `call`.
cv_refit <- function(setup, tuning, ntrees, call, formula) {
  # The response's coding was checked, with its warnings, on all rows.
  old <- quiet_coding(TRUE)
  on.exit(quiet_coding(old))
  tuning$ntrees <- ntrees
  model <- cv_fit(setup$spec, setup$x, setup$y, rep(TRUE, setup$n), NULL, tuning, setup$cause,
                  setup$labels, setup$ex, setup$subjects)
  info <- attr(model, "info")
  info$call <- call
  info$formula <- formula
  attr(model, "info") <- info[!vapply(info, is.null, logical(1))]
  model
}

# Whether the futures of the fits run elsewhere than in this session one
# after another: future.apply is there to run them and the plan is not
# sequential.
parallel_plan <- function() {
  requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

# Runs fun(task, ..., progress = ) for every task: each one a future through
# future.apply when it is installed, so that the user's future::plan()
# spreads them over workers; with lapply() otherwise. The results do not
# depend on the plan: every fit is reproducible bit for bit from its seed,
# and no task draws random numbers. Each finished task reports to progressr
# when it is installed; progressr shows nothing unless the user asked for
# progress (with_progress() or global handlers).
run_tasks <- function(tasks, fun, ...) {
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(tasks))
  } else {
    function(...) invisible(NULL)
  }
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    return(lapply(tasks, fun, ..., progress = progress))
  }
  tryCatch(
    future.apply::future_lapply(tasks, fun, ..., progress = progress, future.seed = FALSE,
                                future.chunk.size = 1L),
    error = function(e) {
      msg <- conditionMessage(e)
      if (!grepl("no package called", msg, fixed = TRUE) || !grepl("quoria", msg, fixed = TRUE)) {
        stop(e)
      }
      stop_arg("the workers of the future plan cannot load the quoria package: install quoria ",
               "(version ", utils::packageVersion("quoria"), ") in a library the workers ",
               "search (their .libPaths()), or choose another plan, such as ",
               "future::plan(\"sequential\"). The workers said: ", msg)
    })
}

# What the folds are stratified by: the response's strata (event status,
# event type or class), crossed with the model's strata when it has them.
# Stratum first: the units of a stratum are dealt to the folds one after
# another, so a stratum of k units or more is in every one of k folds.
fold_strata <- function(strata, response) {
  if (is.null(strata)) return(response)
  s <- as.integer(strata)
  if (is.null(response)) return(s)
  r <- match(response, sort(unique(response)))
  (s - 1L) * max(r) + r
}

fold_strata_label <- function(strata, by) {
  if (is.null(strata)) return(by)
  if (by == "none") "stratum" else paste("stratum and", by)
}

# Every fold's training rows need each stratum (its baseline, and the strata
# of the held-out rows are read as the training strata), and every fold's
# held-out rows some positive weight to scale their loss by.
check_fold_extras <- function(folds, nfold, ex) {
  fold <- factor(folds, seq_len(nfold))
  if (!is.null(ex$strata)) {
    present <- table(ex$strata, fold) > 0L
    alone <- which(rowSums(present) == 1L)
    if (length(alone) > 0L) {
      s <- alone[1L]
      stop_arg("stratum \"", rownames(present)[s], "\" of `strata` has all its rows in fold ",
               which(present[s, ]), ", so that fold's training rows have none of it: give it ",
               "rows in two folds or more (fewer folds, or merged strata).")
    }
  }
  if (!is.null(ex$weight)) {
    empty <- which(!tapply(ex$weight > 0, fold, any))
    if (length(empty) > 0L) {
      stop_arg("`weights` are zero on every row of fold ", empty[1L], ": every fold needs ",
               "held-out rows of positive weight to be scored.")
    }
  }
}

# The call of the refitted model, as if quoria() or quoria_competing() had
# been called with the chosen number of trees.
refit_call <- function(call, spec, ntrees, values = list()) {
  call <- as.list(call)
  call[c("nfold", "folds", "groups", "refit", "select", "grid")] <- NULL
  call[names(values)] <- values
  call$ntrees <- ntrees
  if (spec$competing) {
    call[[1L]] <- as.name("quoria_competing")
    call$objective <- NULL
    names(call)[names(call) == "y"] <- "time"
  } else {
    call[[1L]] <- as.name("quoria")
  }
  as.call(call)
}

# One fold's fit: the training rows, with the held-out rows as validation data
# scored at every iteration (no early stopping). `ex` holds the checked case
# weights, offsets and strata of all rows; each side takes its own. The
# training rows keep their subjects (`subjects`: codes of all rows, or NULL).
cv_fit <- function(spec, x, y, train, held, tuning, cause, labels, ex, subjects = NULL,
                   linear_start = NULL) {
  rows <- function(i) list(weights = ex$weight[i], offset = ex$offset[i], strata = ex$strata[i])
  valid <- if (!is.null(held)) {
    c(list(x = subset_rows(x, held), y = subset_rows(y, held)), rows(held))
  }
  fit_model(spec, subset_rows(x, train), subset_rows(y, train), tuning, valid, NULL, labels,
            early_stopping_given = FALSE, cause = cause,
            extras = c(rows(train), list(id = subjects[train])), check_id = FALSE,
            linear_start = linear_start)
}

# The linear start of every fold's training rows, fitted once for all the
# settings that start from it: it depends on the rows, the objective and the
# seed, not on the trees' settings (linear.R). From fits without trees;
# their warnings come again from the folds' own fits.
cv_linear_starts <- function(setup, tuning) {
  old <- quiet_coding(TRUE)
  on.exit(quiet_coding(old))
  tuning <- utils::modifyList(tuning, list(ntrees = 0L))
  lapply(seq_len(setup$nfold), function(k) {
    train <- setup$folds != k
    fit <- suppressWarnings(cv_fit(setup$spec, setup$x, setup$y, train, NULL, tuning,
                                   setup$cause, setup$labels, setup$ex, setup$subjects))
    attr(fit, "info")$linear
  })
}

# Rows of features or of a response: a vector, a matrix, a data frame, a Surv
# object, or the list(time, status) of a competing-risks response.
subset_rows <- function(v, i) {
  if (is.list(v) && !is.object(v)) return(lapply(v, function(e) if (!is.null(e)) subset_rows(e, i)))
  if (is.null(dim(v))) v[i] else v[i, , drop = FALSE]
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

#' @rdname quoria_cv
#' @export
print.quoria_cv <- function(x, digits = 4, ...) {
  label <- describe_objective(objective_spec(x$objective))
  cat("quoria cross-validation: ", label, "\n", sep = "")
  cat("  ", describe_folds(x), "\n", sep = "")
  h <- x$history
  show <- function(iteration) {
    i <- match(iteration, h$iteration)
    sprintf("%s +/- %s", format(h$mean[i], digits = digits), format(h$se[i], digits = digits))
  }
  cat("  validation loss per ", cv_unit(x), ", mean +/- se over folds:\n", sep = "")
  cat("    best iteration ", x$best_iteration, ": ", show(x$best_iteration), "\n", sep = "")
  cat("    fewest trees within one se of the best: ", x$best_iteration_1se,
      if (x$best_iteration_1se == 0L) " (the linear start alone)", "\n", sep = "")
  if (h$iteration[1L] == 0L) {
    cat("    iteration 0 (the linear start alone): ", show(0L), "\n", sep = "")
  }
  last <- h$iteration[nrow(h)]
  cat("    last iteration ", last, ": ", show(last), "\n", sep = "")
  if (!is.null(x$model)) {
    cat("  refitted on all rows with ", x$best_iteration, " trees: `$model`\n", sep = "")
  }
  invisible(x)
}

# What the validation loss is divided by: the held-out rows, or their summed
# case weights.
cv_unit <- function(x) if (isTRUE(x$weighted)) "unit of held-out weight" else "held-out row"

#' @rdname quoria_cv
#' @export
plot.quoria_cv <- function(x, ...) {
  h <- x$history
  ok <- is.finite(h$mean)
  upper <- h$mean + h$se
  lower <- h$mean - h$se
  graphics::plot(h$iteration[ok], h$mean[ok], type = "n",
                 ylim = range(c(lower[ok], upper[ok]), finite = TRUE), xlab = "iteration",
                 ylab = paste("validation loss per", cv_unit(x)),
                 main = "Cross-validated loss", ...)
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

# "5 folds stratified by event status; rows: 400 (80 per fold); seed 1": the
# folds of a cross-validation (quoria_cv(), quoria_tune()).
describe_folds <- function(x) {
  sizes <- range(tabulate(x$folds, x$nfold))
  paste0(x$nfold, " folds", if (x$stratified != "none") paste(" stratified by", x$stratified),
         "; rows: ", x$n, " (", sizes[1L], if (sizes[2L] > sizes[1L]) paste0(" to ", sizes[2L]),
         " per fold); seed ", x$seed)
}

# The predictions of the model a cross-validation refitted on all rows.
#' @rdname quoria_cv
#' @export
predict.quoria_cv <- function(object, newdata, ...) {
  if (is.null(object$model)) {
    stop_arg("`object` has no refitted model: call ", class(object)[1L], "() with ",
             "`refit = TRUE`.")
  }
  stats::predict(object$model, newdata, ...)
}

#' @rdname quoria_cv
#' @export
getCall.quoria_cv <- function(x, ...) x$call
