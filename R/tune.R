# quoria_tune(): cross-validated search over a grid of settings. Every
# setting is cross-validated as quoria_cv() does, on the same folds, and its
# number of trees is chosen from its mean loss curve; the best setting has the
# lowest mean loss at its best iteration. With the linear start in the grid
# the linear model alone (iteration 0) is a candidate too, the simplest of
# all, and the one-standard-error choice is the one refitted by default.

#' Choose Settings and the Number of Trees by Cross-Validation
#'
#' @description
#' Cross-validates every setting of a grid -- combinations of
#' \code{max_depth}, \code{learning_rate}, \code{min_node_size},
#' \code{subsample}, \code{colsample}, \code{lambda} or any other tuning
#' argument of \code{\link{quoria}} -- as \code{\link{quoria_cv}} does, on the
#' same folds for every setting, choosing each setting's number of trees
#' from its mean loss curve. The grid may hold the start of the trees
#' (\code{init = c("zero", "linear")}): the linear model alone is then a
#' candidate, and the simplest. Returns the best setting, the simplest
#' setting within one standard error of it, a table of all settings, and
#' optionally one of the two (the best by default; the simplest with the
#' linear start in the grid) refitted on all rows. The fits of all settings and folds
#' can run in parallel through the \pkg{future} framework.
#'
#' @param formula,data,x,y,subset,na.action,objective,weights,offset,strata,id,nfold,folds,groups the data, the model and the folds,
#'   as for \code{\link{quoria_cv}}. For \code{print}, \code{plot} and
#'   \code{getCall}, \code{x} is the result.
#' @param ... settings shared by every point of the grid, as for
#'   \code{\link{quoria_cv}}: \code{ntrees} (the most trees tried for every
#'   setting), \code{seed} (the folds and every fit), \code{n_threads},
#'   \code{verbose}, \code{cause} for \code{"finegray"}, and tuning
#'   arguments that are not columns of \code{grid}. For \code{plot},
#'   graphical parameters; for \code{predict}, the arguments of
#'   \code{\link{predict.quoria}}.
#' @param grid the settings to compare: a data frame with one column per
#'   tuning argument of \code{\link{quoria}} and one row per setting, or a
#'   named list of values, crossed into every combination by
#'   \code{\link{expand.grid}}. Any tuning argument is a possible column
#'   except \code{ntrees} (chosen for every setting), \code{seed} (the folds
#'   are the same for every setting), \code{n_threads} and \code{verbose}.
#'   A column may not also be given in \code{...}. \code{NULL} gives the
#'   default grid: \code{max_depth} 1, 3 and 6 crossed with
#'   \code{learning_rate} 0.05 and 0.1 (six settings), less any of the two
#'   given in \code{...}. The default grid keeps the zero start; add
#'   \code{init = c("zero", "linear")} to compare both starts (for the
#'   objectives with a linear start, see \code{init} in
#'   \code{\link{quoria}}).
#' @param refit refit on all rows with the selected setting and its number
#'   of trees (which may be 0 with the linear start), kept as
#'   \code{$model}.
#' @param select the choice refitted: \code{"best"} (the lowest mean loss)
#'   or \code{"1se"} (the one-standard-error choice). \code{NULL}:
#'   \code{"1se"} when the grid (or \code{...}) holds the linear start,
#'   \code{"best"} otherwise; see Details.
#' @param digits significant digits of the printed losses.
#' @param type \code{"settings"}: each setting's mean loss at its best
#'   iteration with one standard error either side, the best and the
#'   one-standard-error choices marked; \code{"curves"}: each setting's
#'   mean loss at every iteration.
#' @param object the result, fitted with \code{refit = TRUE}.
#' @param newdata new data for the refitted model.
#'
#' @details
#' The folds are formed once, from \code{seed} (drawn from R's generator
#' when \code{NULL}), stratified and by subject as in
#' \code{\link{quoria_cv}}, and every setting is scored on them: the
#' differences between settings are not blurred by different splits. Every
#' fold's fit grows \code{ntrees} trees with the held-out fold as validation
#' data; the mean over folds of the validation loss per held-out row (per
#' unit of held-out weight with case weights) at every iteration gives each
#' setting's best iteration, and the standard error is the standard
#' deviation over folds divided by \eqn{\sqrt{k}}. The best setting has the
#' lowest mean loss at its best iteration (the first in the grid on ties).
#' If the best iteration of some settings is their last, the printed result
#' says so: more trees may lower their loss.
#'
#' A setting with the linear start (\code{init = "linear"}) is scored at
#' iteration 0 as well: the linear model alone, fitted on each fold's
#' training rows (its penalty chosen within them) and scored on the
#' held-out rows by the same loss as the later iterations. Its best number
#' of trees may therefore be 0; the refitted model then has no trees and
#' predicts the linear score (its survival curves from the Breslow baseline
#' at that score, as with trees). For the zero start, iteration 0 would be
#' the objective's constant and is not a candidate.
#'
#' The one-standard-error choice (\code{best_1se}) looks at every setting
#' and every number of trees whose mean loss is within one standard error
#' of the best (the best mean loss plus its standard error) and takes the
#' simplest, measured by the number of trees times \code{max_depth} -- the
#' splits a row passes through on its way to its leaves. Ties go to the
#' shallower trees, then to the lower loss, then to the earlier setting.
#' With a common depth it is the fewest trees. The linear start alone (0
#' trees) costs nothing and is the simplest candidate.
#'
#' \strong{Choosing between the starts.} With the linear start among the
#' settings the choice refitted by default is the one-standard-error choice
#' (\code{select = "1se"}), in which the linear model alone is the simplest
#' candidate of all (above). It is kept unless some model with trees, from
#' either start, has a mean loss lower by more than the best's standard
#' error; then the model with trees of least trees x depth within that
#' margin is taken. The linear model is the simpler, parametric model a
#' statistician fits first, and on small data the lowest of many noisy
#' cross-validated losses (every setting, every number of trees) is
#' optimistic for the most flexible candidates: it too often picks the
#' zero start, or too many trees on top of the linear one. The one-se
#' margin (Breiman et al., 1984) guards against that optimism. A paired
#' comparison on the shared folds (the fold losses are in
#' \code{$fold_curves}) gives a smaller margin; it kept trees more often
#' and did less well on held-out data. Without the linear start the
#' default stays the lowest mean loss (\code{select = "best"}), and
#' \code{best} is always the lowest mean loss, whatever is refitted.
#'
#' On lung, veteran and pbc (\pkg{survival}), held out over repeated
#' splits, this choice reached the concordance of \code{coxph} on all
#' three, where the lowest loss of both starts fell short on lung; see the
#' evaluation vignette and \file{bench/bench_small_survival.R}.
#'
#' Each point of the grid is checked as an argument of
#' \code{\link{quoria}} would be, before any fit; an error names the row of
#' the grid and the argument.
#'
#' @section Parallel fits:
#' Every fit of a setting on a fold is a future
#' (\code{future.apply::future_lapply()}, when \pkg{future.apply} is
#' installed; otherwise the fits run one after another). Choose where they
#' run with \code{future::plan()}: \code{plan(multisession, workers = 4)}
#' on this computer, \code{plan(cluster, workers = )} on other machines, or
#' a batch backend. Workers load \pkg{quoria} from their own libraries, so it
#' must be installed where they look (an error says so otherwise). The
#' results are the same, bit for bit, under every plan: fits are
#' reproducible for every number of threads, the folds come from the seed
#' in this session, and no fit draws from R's generator.
#'
#' Within a worker a fit uses \code{n_threads} threads. When
#' \code{n_threads} is not given and the plan is not sequential, every fit
#' in a worker uses one thread, so that several workers do not each claim
#' every core; give \code{n_threads} to override this, for example with
#' few workers on machines with many cores. Under the sequential plan the
#' default is that of \code{\link{quoria}}. The refit runs in this session
#' with \code{n_threads} as given (or the default of \code{\link{quoria}}).
#'
#' @section Progress:
#' Each finished fit reports to \pkg{progressr} when it is installed, from
#' any worker: wrap the call in \code{progressr::with_progress()}, or set
#' \code{progressr::handlers(global = TRUE)}, to see it. Nothing is shown
#' otherwise. \code{verbose = TRUE} prints a line per fit as well.
#'
#' @return
#' An object of class \code{"quoria_tune"}: a list with
#' \item{best}{the best setting: a list of the grid's values for it and
#'   \code{ntrees}, its best number of trees (0: the linear start alone).}
#' \item{best_1se}{the one-standard-error choice, in the same form.}
#' \item{best_index, best_1se_index}{their rows of \code{results}.}
#' \item{selected}{\code{"best"} or \code{"1se"}: the choice refitted.}
#' \item{results}{a data frame: the grid, and for each setting
#'   \code{best_iteration}, and \code{mean} and \code{se} of the loss at it.}
#' \item{curves}{matrices \code{mean} and \code{se}, iterations 1 to
#'   \code{ntrees} x settings: the loss curves; and vectors
#'   \code{start_mean} and \code{start_se}, one per setting, the loss at
#'   iteration 0 (the linear start alone; \code{NA} for the zero start).}
#' \item{fold_curves}{for each setting, the loss of every fold (columns)
#'   at iterations 0 to \code{ntrees} (row \eqn{t + 1} for \eqn{t} trees;
#'   iteration 0 \code{NA} for the zero start).}
#' \item{folds, nfold, objective, stratified, n, weighted, seed}{as for
#'   \code{\link{quoria_cv}}.}
#' \item{params}{the settings shared by every point of the grid.}
#' \item{model}{the refitted model, or \code{NULL}.}
#' \item{call}{the call.}
#'
#' @references
#' Breiman, L., Friedman, J. H., Olshen, R. A. and Stone, C. J. (1984).
#' \emph{Classification and Regression Trees}. Wadsworth, Belmont.
#'
#' @seealso
#' \code{\link{quoria_cv}}, \code{\link{quoria}}
#'
#' @examples
#' library(survival)
#' tu <- quoria_tune(Surv(time, status) ~ trt + celltype + karno + age, data = veteran,
#'                   objective = "cox", ntrees = 60, nfold = 3, seed = 1, n_threads = 1,
#'                   grid = list(max_depth = 1:2, learning_rate = c(0.05, 0.1)))
#' tu
#' tu$best
#' plot(tu)
#' plot(tu, type = "curves")
#' head(predict(tu, veteran))
#'
#' # Both starts: the linear model alone (0 trees) is the simplest candidate,
#' # and the one-se choice is refitted.
#' tl <- quoria_tune(Surv(time, status) ~ trt + celltype + karno + age, data = veteran,
#'                   objective = "cox", ntrees = 60, nfold = 3, seed = 1, n_threads = 1,
#'                   grid = list(init = c("zero", "linear"), max_depth = 1:2))
#' tl$best_1se
#' tl$model
#'
#' \dontrun{
#' # The same search, the fits spread over two background R sessions and
#' # with a progress bar.
#' future::plan("multisession", workers = 2)
#' progressr::with_progress(
#'   tu <- quoria_tune(Surv(time, status) ~ ., data = veteran, objective = "cox",
#'                     ntrees = 200, seed = 1))
#' future::plan("sequential")
#' }
#' @keywords models
#' @export
quoria_tune <- function(x, ...) UseMethod("quoria_tune")

#' @rdname quoria_tune
#' @export
quoria_tune.default <- function(x, y, objective = quoria_objectives(competing = TRUE),
                                ..., grid = NULL, nfold = 5, folds = NULL, groups = NULL,
                                refit = TRUE, select = NULL, weights = NULL, offset = NULL,
                                strata = NULL, id = NULL) {
  call <- model_call(match.call(), "quoria_tune")
  spec <- objective_spec(match.arg(objective))
  args <- list(...)
  settings <- cv_settings(args, spec, "quoria_tune")
  grid <- tune_grid(grid, names(args), spec)
  labels <- utils::modifyList(default_labels, list(time = "y", status = "y"))
  tune_run(x, y, spec, settings, grid, nfold, folds, groups, refit, select, call, labels,
           extras = list(weights = weights, offset = offset, strata = strata, id = id))
}

#' @rdname quoria_tune
#' @export
quoria_tune.formula <- function(formula, data, objective = quoria_objectives(competing = TRUE),
                                ..., grid = NULL, nfold = 5, folds = NULL, groups = NULL,
                                refit = TRUE, select = NULL, weights, offset, id, subset,
                                na.action = stats::na.pass) {
  call <- model_call(match.call(), "quoria_tune")
  spec <- objective_spec(match.arg(objective))
  args <- list(...)
  settings <- cv_settings(args, spec, "quoria_tune")
  grid <- tune_grid(grid, names(args), spec)
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  tune_run(frame$x, frame$y, spec, settings, grid, nfold, folds, groups, refit, select, call,
           frame$labels, formula = frame$info, extras = frame_extras(frame))
}

# The grid searched when none is given: shallow to deep trees at two
# learning rates, less the columns set in `...`.
default_tune_grid <- function() {
  expand.grid(max_depth = c(1L, 3L, 6L), learning_rate = c(0.05, 0.1))
}

# Settings that are not searched: the number of trees is chosen for every
# setting up to `ntrees`, the seed makes the folds that all settings share,
# and the threads and printing do not change a fit.
fixed_settings <- c(setdiff(setting_names("cv"), setting_names("searched")), "cause")

# The grid as a data frame of settings, one row each. A named list of values
# is crossed into every combination (expand.grid()). Columns are tuning
# arguments of quoria() not set in `...`; factors become their labels. The
# values themselves are checked row by row in tune_tunings().
tune_grid <- function(grid, given, spec) {
  if (is.null(grid)) {
    grid <- default_tune_grid()
    grid <- grid[setdiff(names(grid), given)]
    if (ncol(grid) == 0L) {
      stop_arg("`grid` is needed: the settings of the default grid (max_depth, ",
               "learning_rate) are all fixed in the arguments.")
    }
    grid <- unique(grid)
    rownames(grid) <- NULL
    return(grid)
  }
  if (is.list(grid) && !is.object(grid) && length(grid) > 0L && !is.null(names(grid)) &&
      !anyNA(names(grid)) && all(names(grid) != "") &&
      all(vapply(grid, function(v) is.atomic(v) && length(v) > 0L, logical(1)))) {
    grid <- expand.grid(grid, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  }
  if (!is.data.frame(grid) || ncol(grid) == 0L || nrow(grid) == 0L) {
    stop_arg("`grid` must be a data frame with one column per setting and one row per ",
             "combination of values (or a named list of values, crossed by expand.grid()).")
  }
  nm <- names(grid)
  if (anyNA(nm) || any(nm == "")) stop_arg("every column of `grid` must be named.")
  if (anyDuplicated(nm)) {
    stop_arg("`grid` has the column `", nm[anyDuplicated(nm)], "` twice.")
  }
  allowed <- setdiff(cv_arg_names(spec), fixed_settings)
  fixed <- intersect(nm, fixed_settings)
  if (length(fixed) > 0L) {
    stop_arg("`grid` column `", fixed[1L], "` cannot be searched: ",
             switch(fixed[1L],
                    ntrees = "the number of trees is chosen for every setting, up to `ntrees`.",
                    seed = "the seed makes the folds, the same for every setting.",
                    "give it as an argument of quoria_tune()."))
  }
  unknown <- setdiff(nm, allowed)
  if (length(unknown) > 0L) {
    stop_arg("unknown column", if (length(unknown) > 1L) "s", " of `grid`: ",
             paste0("`", unknown, "`", collapse = ", "), ". Its columns are tuning arguments ",
             "of ", if (spec$competing) "quoria_competing()" else "quoria()", ": ",
             paste(allowed, collapse = ", "), ".")
  }
  twice <- intersect(nm, given)
  if (length(twice) > 0L) {
    stop_arg("`", twice[1L], "` is given both as a column of `grid` and as an argument.")
  }
  out <- lapply(nm, function(v) {
    col <- grid[[v]]
    if (is.factor(col)) col <- as.character(col)
    if (!is.atomic(col) || is.object(col) || !is.null(dim(col))) {
      stop_arg("`grid` column `", v, "` must hold plain values (numbers or strings).")
    }
    col
  })
  names(out) <- nm
  as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
}

# The checked settings of every row of the grid, with the messages naming the
# row and its column.
tune_tunings <- function(settings, grid) {
  lapply(seq_len(nrow(grid)), function(s) {
    row <- lapply(grid, `[[`, s)
    tryCatch(cv_tuning(utils::modifyList(settings, row)), error = function(e) {
      stop_arg("row ", s, " of `grid`: ", conditionMessage(e))
    })
  })
}

tune_run <- function(x, y, spec, settings, grid, nfold, folds, groups, refit, select, call,
                     labels, formula = NULL, extras = list()) {
  tuning <- cv_tuning(settings)
  tunings <- tune_tunings(settings, grid)
  refit <- check_flag(refit, "refit")
  linear <- vapply(tunings, function(t) identical(t$init, "linear"), logical(1))
  select <- if (is.null(select)) {
    if (any(linear)) "1se" else "best"
  } else {
    check_choice(select, "select", c("best", "1se"))
  }
  setup <- cv_setup(x, y, spec, tuning, settings, nfold, folds, groups, labels, extras)
  histories <- cv_histories(setup, tunings, settings$n_threads, start = TRUE)
  # Each setting's losses per fold at iterations 0, 1, ..., ntrees (row t + 1
  # for t trees). Iteration 0 is the start alone: the linear model for the
  # linear start; for the zero start it would be the objective's constant,
  # which is no candidate (NA).
  losses <- lapply(histories, function(h) rbind(attr(h, "start") %||% NA_real_, h))
  curves <- lapply(losses, cv_curve)
  best_iter <- vapply(curves, function(cu) {
    if (all(!is.finite(cu$mean))) NA_integer_ else which.min(cu$mean) - 1L
  }, integer(1))
  pick <- function(cu, i) if (is.na(i)) NA_real_ else cu[i + 1L]
  results <- grid
  results$best_iteration <- best_iter
  results$mean <- mapply(function(cu, i) pick(cu$mean, i), curves, best_iter)
  results$se <- mapply(function(cu, i) pick(cu$se, i), curves, best_iter)
  if (all(is.na(results$mean))) {
    stop_arg("the cross-validated loss was never finite; check the response of every fold.")
  }
  best <- which.min(results$mean)
  depth <- vapply(tunings, `[[`, integer(1), "max_depth")
  limit <- results$mean[best] + results$se[best]
  simple <- tune_1se(lapply(curves, function(cu) list(start = cu$mean[1L], mean = cu$mean[-1L])),
                     depth, if (is.finite(limit)) limit else results$mean[best])
  setting <- function(s, ntrees) c(as.list(grid[s, , drop = FALSE]), list(ntrees = ntrees))
  chosen <- if (select == "best") list(setting = best, ntrees = best_iter[best]) else simple
  model <- if (refit) {
    values <- as.list(grid[chosen$setting, , drop = FALSE])
    cv_refit(setup, tunings[[chosen$setting]], chosen$ntrees,
             refit_call(call, spec, chosen$ntrees, values), formula)
  }
  params <- tuning[setdiff(names(tuning), c("early_stopping_rounds", names(grid)))]
  structure(list(
    best = setting(best, best_iter[best]), best_1se = setting(simple$setting, simple$ntrees),
    best_index = best, best_1se_index = simple$setting, selected = select, results = results,
    curves = list(mean = do.call(cbind, lapply(curves, function(cu) cu$mean[-1L])),
                  se = do.call(cbind, lapply(curves, function(cu) cu$se[-1L])),
                  start_mean = vapply(curves, function(cu) cu$mean[1L], numeric(1)),
                  start_se = vapply(curves, function(cu) cu$se[1L], numeric(1))),
    fold_curves = losses,
    folds = setup$folds, nfold = setup$nfold, objective = spec$name,
    stratified = setup$stratified, n = setup$n, weighted = !is.null(setup$ex$weight),
    seed = tuning$seed, params = params, model = model, call = call
  ), class = "quoria_tune")
}

# The one-standard-error choice among every setting and number of trees
# whose mean loss is within `threshold` (the best mean loss plus its standard
# error): the simplest, measured by trees x depth (the splits a row passes
# through on its way to its leaves), then the shallower trees, then the lower
# loss, then the earlier setting of the grid. A curve's `start` is its loss
# with no trees (the linear start alone; NULL or NA: no such candidate), the
# simplest model of all.
tune_1se <- function(curves, depth, threshold) {
  cand <- do.call(rbind, lapply(seq_along(curves), function(s) {
    m <- c(curves[[s]]$start %||% NA_real_, curves[[s]]$mean)
    t <- which(is.finite(m) & m <= threshold)
    if (length(t) == 0L) return(NULL)
    # Within a setting the fewest trees are the simplest.
    data.frame(setting = s, ntrees = t[1L] - 1L, loss = m[t[1L]])
  }))
  cost <- cand$ntrees * depth[cand$setting]
  i <- order(cost, depth[cand$setting], cand$loss, cand$setting)[1L]
  list(setting = cand$setting[i], ntrees = cand$ntrees[i])
}

# The mean loss of setting `s` with `ntrees` trees (0: its start alone).
tune_loss <- function(x, s, ntrees) {
  if (ntrees == 0L) x$curves$start_mean[s] else x$curves$mean[ntrees, s]
}

# A setting in words: "max_depth = 3, learning_rate = 0.05".
setting_label <- function(values, digits = 4) {
  paste(names(values), vapply(values, function(v) {
    if (is.numeric(v)) format(v, digits = digits) else as.character(v)
  }, character(1)), sep = " = ", collapse = ", ")
}

#' @rdname quoria_tune
#' @export
print.quoria_tune <- function(x, digits = 4, ...) {
  label <- describe_objective(objective_spec(x$objective))
  cat("quoria tuning: ", label, "\n", sep = "")
  cat("  ", nrow(x$results), " settings x ", describe_folds(x), "\n", sep = "")
  cat("  validation loss per ", cv_unit(x), " at each setting's best iteration, mean and se ",
      "over folds:\n", sep = "")
  r <- x$results
  mark <- ifelse(seq_len(nrow(r)) == x$best_index, "best", "")
  mark[x$best_1se_index] <- trimws(paste(mark[x$best_1se_index], "1se"))
  r$mean <- format(r$mean, digits = digits)
  r$se <- format(r$se, digits = digits)
  r[[" "]] <- mark
  shown <- order(x$results$mean, na.last = TRUE)
  if (length(shown) > 20L) shown <- shown[seq_len(20L)]
  out <- utils::capture.output(print(r[shown, , drop = FALSE], row.names = FALSE))
  cat(paste0("  ", out), sep = "\n")
  if (nrow(r) > length(shown)) cat("  ... and ", nrow(r) - length(shown), " more settings\n",
                                   sep = "")
  cat("  best: ", setting_label(x$best, digits), "\n", sep = "")
  cat("  simplest within one se of the best (trees x depth): ",
      setting_label(x$best_1se, digits), "\n", sep = "")
  ntrees <- x$params$ntrees
  if (!is.null(ntrees) && any(x$results$best_iteration == ntrees, na.rm = TRUE)) {
    cat("  some settings were best at their last tree (", ntrees, "): more trees may ",
        "lower their loss\n", sep = "")
  }
  if (!is.null(x$model)) {
    cat("  refitted on all rows with ", if (identical(x$selected, "1se")) "the one-se choice"
        else "the best setting", ": `$model`\n", sep = "")
  }
  invisible(x)
}

#' @rdname quoria_tune
#' @export
# The mean loss of every setting at its best iteration with one standard
# error either side ("settings"), or every setting's mean loss per iteration
# ("curves").
plot.quoria_tune <- function(x, type = c("settings", "curves"), ...) {
  type <- match.arg(type)
  r <- x$results
  s <- seq_len(nrow(r))
  ylab <- paste("validation loss per", cv_unit(x))
  grid_cols <- setdiff(names(r), c("best_iteration", "mean", "se"))
  if (type == "settings") {
    ok <- is.finite(r$mean)
    lower <- r$mean - r$se
    upper <- r$mean + r$se
    # Long settings are written across the axis, with room made below it.
    turn <- nrow(r) > 6L
    if (turn) {
      old <- graphics::par(mar = graphics::par("mar") + c(3, 0, 0, 0))
      on.exit(graphics::par(old))
    }
    graphics::plot(s[ok], r$mean[ok], xlim = range(s), xaxt = "n", pch = 19,
                   ylim = range(c(lower[ok], upper[ok]), finite = TRUE), xlab = "", ylab = ylab,
                   main = "Cross-validated loss per setting", ...)
    ticks <- do.call(paste, c(lapply(r[grid_cols], format, digits = 3), sep = " / "))
    graphics::axis(1, at = s, labels = ticks, las = if (turn) 2 else 1, cex.axis = 0.8)
    graphics::title(xlab = paste(grid_cols, collapse = " / "), line = if (turn) 6 else 3)
    graphics::arrows(s[ok], lower[ok], s[ok], upper[ok], angle = 90, code = 3,
                     length = 0.04)
    graphics::abline(h = upper[x$best_index], lty = 3, col = "grey40")
    graphics::points(x$best_index, r$mean[x$best_index], pch = 19, col = "firebrick",
                     cex = 1.4)
    # The one-se choice at its own (smaller) number of trees.
    graphics::points(x$best_1se_index, tune_loss(x, x$best_1se_index, x$best_1se$ntrees),
                     pch = 1, col = "steelblue", cex = 2)
    graphics::legend("topright", bty = "n", pch = c(19, 1, NA), lty = c(NA, NA, 3),
                     col = c("firebrick", "steelblue", "grey40"),
                     legend = c("best", "simplest within one se", "best + one se"))
  } else {
    # Iteration 0: the linear start alone (no point for the zero start).
    m <- rbind(x$curves$start_mean %||% NA_real_, x$curves$mean)
    graphics::matplot(seq_len(nrow(m)) - 1L, m, type = "l", lty = 1, col = s,
                      xlab = "iteration",
                      ylab = ylab, main = "Cross-validated loss curves", ...)
    graphics::points(r$best_iteration, r$mean, col = s, pch = 19)
    graphics::legend("topright", bty = "n", lty = 1, col = s, cex = 0.8,
                     legend = vapply(s, function(i) {
                       setting_label(as.list(r[i, grid_cols, drop = FALSE]), 3)
                     }, character(1)))
  }
  invisible(x)
}

#' @rdname quoria_tune
#' @export
predict.quoria_tune <- predict.quoria_cv

#' @rdname quoria_tune
#' @export
getCall.quoria_tune <- getCall.quoria_cv
