# print, summary, plot and importance for fitted models.

#' Feature Importance
#'
#' @description
#' The importance of each feature: by default the sum of the gains of all
#' splits on it, over all trees of the fit; with \code{type = "shap"} the
#' mean absolute contribution to the predictions of new data (see
#' \link{quoria-explain}).
#'
#' @param object a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}.
#' @param type \code{"gain"}, the summed split gains stored with the model, or
#'   \code{"shap"}, the mean absolute contribution over \code{newdata}.
#' @param newdata,ntrees for \code{type = "shap"}: the rows to explain, as
#'   for \code{\link{predict.quoria}}, and the number of trees to use (by
#'   default those used for prediction).
#' @param ... not used: an unknown argument is an error.
#'
#' @return
#' A named numeric vector, one element per feature, largest first; features
#' with equal importance (such as those never split on, at 0) keep their
#' column order. The gains count every grown tree, also those after the best
#' validation iteration. A factor is one feature. For \code{type = "shap"} and
#' a competing-risks fit, a matrix features x causes.
#'
#' @details
#' The \pkg{ranger} package has a generic of the same name. The methods are
#' registered for it too when \pkg{ranger} is loaded (delayed S3
#' registration), so \code{importance(fit)} works whichever of the two
#' packages was attached last.
#'
#' @seealso
#' \code{\link{plot.quoria}}
#'
#' @examples
#' fit <- quoria(mtcars[, -1], mtcars$mpg, "regression", ntrees = 20, n_threads = 2)
#' importance(fit)
#' @keywords models
#' @export
importance <- function(object, ...) UseMethod("importance")

#' @rdname importance
#' @export
#' @exportS3Method ranger::importance quoria
# "gain": the split gains stored with the model; "shap": the mean absolute
# contribution over the rows of `newdata` (explain.R).
importance.quoria <- function(object, type = c("gain", "shap"), newdata = NULL, ntrees = NULL,
                              ...) {
  no_dots("importance", ...)
  model_importance(object, match.arg(type), newdata, ntrees)
}

model_importance <- function(object, type, newdata, ntrees) {
  model_info(object)
  if (type == "shap") return(shap_importance(object, newdata, ntrees))
  gain_only(newdata, ntrees)
  sorted_importance(.Call(quoria_importance_cpp, native_model(object)),
                    model_feature_names(object))
}

gain_only <- function(newdata, ntrees) {
  if (!is.null(newdata) || !is.null(ntrees)) {
    stop_arg("`newdata` and `ntrees` are used only by type = \"shap\"; the gains cover every ",
             "tree grown.")
  }
}

# Largest first; features with equal importance keep their column order.
sorted_importance <- function(imp, feature_names) {
  names(imp) <- feature_names
  imp[order(imp, decreasing = TRUE, method = "radix")]
}

describe_trees <- function(info, n_grown, per = "") {
  used <- if (info$ntrees == n_grown) "all used for prediction"
          else sprintf("%d used for prediction (best validation iteration)", info$ntrees)
  sprintf("%d trees%s, %s", n_grown, per, used)
}

describe_validation <- function(history, best, reason) {
  if (identical(reason, "disabled")) return("none")
  end <- if (identical(reason, "early_stopping")) "stopped early" else "ran all iterations"
  if (best > 0L) {
    sprintf("%s after %d; best loss %s at iteration %d", end, length(history),
            format(history[best], digits = 6), best)
  } else {
    sprintf("%s after %d; no finite loss", end, length(history))
  }
}

# Which level or code of a competing-risks response was taken as censoring.
print_censoring <- function(info) {
  cz <- info$censoring
  if (is.null(cz)) return(invisible())
  what <- if (cz$kind == "level") paste0("level \"", cz$value, "\"") else paste0("code ", cz$value)
  cat("  censoring: ", what, " (", cz$n, " rows)\n", sep = "")
}

print_formula <- function(info) {
  if (!is.null(info$formula)) {
    terms <- info$formula$formula_terms %||% info$formula$terms
    cat("  formula: ", deparse1(stats::formula(terms), collapse = " "), "\n", sep = "")
  }
}

describe_features <- function(info, p) {
  lev <- info$features$levels
  if (length(lev) == 0L) return(as.character(p))
  sprintf("%d (coded factors: %s)", p, paste(names(lev), collapse = ", "))
}

#' @name summary.quoria
#' @export
print.quoria <- function(x, ...) print_model(x)

print_model <- function(x) {
  info <- model_info(x)
  spec <- model_spec(x)
  if (spec$competing) {
    cat("quoria model: cause-specific Cox hazards of ", length(info$labels),
        " competing causes\n", sep = "")
    cat("  causes (training events): ",
        paste0(info$labels, " (", info$events, ")", collapse = ", "), "\n", sep = "")
  } else {
    cat("quoria model: ", describe_objective(spec), "\n", sep = "")
  }
  if (!is.null(info$cause)) {
    others <- setdiff(info$labels, info$cause)
    cat("  cause of interest: ", info$cause,
        if (length(others)) paste0("; competing: ", paste(others, collapse = ", ")), "\n", sep = "")
  }
  if (!is.null(info$levels)) {
    cat("  modelled: probability of \"", info$levels[2L], "\" (levels \"", info$levels[1L],
        "\", \"", info$levels[2L], "\")\n", sep = "")
  }
  print_censoring(info)
  if (!is.null(info$sigma)) cat("  error scale: ", describe_sigma(info), "\n", sep = "")
  print_formula(info)
  if (!is.null(info$linear)) cat("  start: ", describe_start(info$linear), "\n", sep = "")
  extras <- c(if (isTRUE(info$weighted)) "case weights", if (isTRUE(info$offset)) "an offset",
              if (!is.null(info$strata)) {
                sprintf("%d strata (%s)", length(info$strata),
                        paste(utils::head(info$strata, 4L), collapse = ", "))
              })
  if (length(extras)) cat("  with ", paste(extras, collapse = ", "), "\n", sep = "")
  shared <- if (spec$competing) " shared by the causes (a leaf value each)" else ""
  cat("  ", describe_trees(info, n_trees_grown(x), shared), "\n", sep = "")
  cat("  training rows: ", info$n, ", features: ",
      describe_features(info, length(model_feature_names(x))), "\n", sep = "")
  cat("  validation: ", describe_validation(x$validation_history, x$best_iteration,
                                            x$stopping_reason), "\n", sep = "")
  invisible(x)
}

#' Summaries of Fitted Models
#'
#' @description
#' \code{print} shows what was fitted in a few lines; \code{summary} adds the
#' settings, the validation result and the feature importance.
#'
#' @param x,object a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}, or its summary.
#' @param n_features the most features whose importance is printed.
#' @param ... not used.
#'
#' @return
#' \code{summary} returns an object of class \code{"summary.quoria"}: a list
#' with the objective, the number of training rows, the number of trees grown
#' and used for prediction, the settings (\code{params}) and \code{seed}, the
#' validation result (\code{stopping_reason}, \code{best_iteration},
#' \code{validation_history}), the sorted \code{importance} and, for
#' competing risks, the cause labels and their event counts. The
#' \code{print} methods return their argument invisibly.
#'
#' @examples
#' fit <- quoria(mtcars[, -1], mtcars$mpg, "regression", ntrees = 20, n_threads = 2)
#' fit
#' summary(fit)
#' @keywords models
#' @export
summary.quoria <- function(object, ...) model_summary(object)

model_summary <- function(object) {
  info <- model_info(object)
  structure(list(
    objective = info$objective, n = info$n, trees = n_trees_grown(object), used = info$ntrees,
    params = info$params, seed = info$seed, stopping_reason = object$stopping_reason,
    best_iteration = object$best_iteration, validation_history = object$validation_history,
    importance = importance(object), cause = info$cause, labels = info$labels,
    events = info$events, sigma = if (!is.null(info$sigma)) describe_sigma(info),
    start = if (!is.null(info$linear)) describe_start(info$linear)
  ), class = "summary.quoria")
}

#' @rdname summary.quoria
#' @method print summary.quoria
#' @export
print.summary.quoria <- function(x, n_features = 10, ...) {
  cat("quoria model summary: ", describe_objective(objective_spec(x$objective)), "\n\n", sep = "")
  cat("Training rows: ", x$n, "\n", sep = "")
  if (!is.null(x$events)) {
    cat("Events by cause: ", paste0(x$labels, " ", x$events, collapse = ", "), "\n", sep = "")
  } else if (!is.null(x$cause)) {
    cat("Cause of interest: ", x$cause, " (of ", paste(x$labels, collapse = ", "), ")\n", sep = "")
  }
  cat("Trees grown: ", x$trees, ", used for prediction: ", x$used, "\n", sep = "")
  if (!is.null(x$sigma)) cat("Error scale: ", x$sigma, "\n", sep = "")
  if (!is.null(x$start)) cat("Start: ", x$start, "\n", sep = "")
  lines <- describe_settings(c(x$params, list(seed = x$seed)))
  cat("Settings: ", paste(lines, collapse = "\n          "), "\n", sep = "")
  cat("Validation: ", describe_validation(x$validation_history, x$best_iteration,
                                          x$stopping_reason), "\n", sep = "")
  top <- utils::head(x$importance, n_features)
  cat("\nFeature importance (summed split gain",
      if (length(x$importance) > length(top)) paste0(", top ", length(top)), "):\n", sep = "")
  print(signif(top, 4))
  invisible(x)
}

#' Plot a Fitted Model
#'
#' @description
#' Draws, with base graphics, the validation loss by iteration with the
#' best iteration marked, the feature importance as a bar chart, a
#' dependence plot, or the calibration of predicted risks on new data at a
#' horizon.
#'
#' @param x a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}.
#' @param which \code{"history"}, \code{"importance"}, \code{"dependence"}
#'   or \code{"calibration"};
#'   by default the history when the model was fitted with validation data,
#'   the importance otherwise.
#' @param n_features the most features to show in the importance chart.
#' @param ... passed to \code{\link{plot}} or \code{\link{barplot}}; for
#'   \code{which = "dependence"}, the arguments \code{newdata},
#'   \code{feature}, \code{cause} and \code{ntrees} of a dependence plot (see
#'   \link{quoria-explain}) and graphical parameters; for
#'   \code{which = "calibration"}, the arguments \code{newdata},
#'   \code{times}, \code{cause}, \code{groups} and \code{y} described
#'   under Calibration, and graphical parameters.
#'
#' @section Calibration:
#' The arguments of a calibration plot, given in \code{...}:
#' \describe{
#' \item{newdata}{the data to check the
#'   predictions on, with the features and, for a formula model, the
#'   response (and the model's strata, offset and case weights).}
#' \item{times}{the one horizon \eqn{t}.}
#' \item{cause}{for a competing-risks fit: the label
#'   of the cause (by default the first); a Fine-Gray model shows its cause
#'   of interest.}
#' \item{groups}{the number of risk groups; by
#'   default deciles, fewer (one per 20 rows) when \code{newdata} has fewer
#'   than 200 rows.}
#' \item{y}{for a model fitted from \code{x} and
#'   \code{y}: the observed response of \code{newdata}, as for
#'   \code{\link{brier_score}}.}
#' }
#'
#' The calibration plot groups the rows of \code{newdata} by the quantiles
#' of their predicted risk of an event (of the cause) by \eqn{t}: \eqn{1 -
#' S(t)} for Cox and AFT models, the cumulative incidence for Fine-Gray and
#' competing-risks models. Each group shows its mean predicted risk against
#' its observed risk by \eqn{t}: one minus the Kaplan-Meier estimate for
#' survival, the Aalen-Johansen estimate of the cause's incidence for
#' competing risks, from the group's rows. Groups with equal quantiles are
#' merged. A group whose estimate ends with a censoring before \eqn{t} has
#' no observed risk (\code{NA}) and is not drawn. Points on the dashed
#' diagonal are calibrated; below it the model overstates the risk. Case
#' weights of a formula model weigh the means and the estimates, as in
#' \code{\link{brier_score}}.
#'
#' @return
#' \code{x}, invisibly; for a dependence plot, a data frame of the
#' plotted values, invisibly; for a calibration plot, a data frame with one
#' row per risk group: \code{group}, \code{n} (rows), \code{events} (events
#' of the cause by \eqn{t}, weighted), \code{predicted} (mean predicted
#' risk) and \code{observed} (the estimate), with attributes \code{time},
#' \code{cause} and \code{estimator}, invisibly.
#'
#' @seealso
#' \code{\link{importance}}
#'
#' @examples
#' train <- seq_len(nrow(mtcars)) %% 4 != 0
#' fit <- quoria(mtcars[train, -1], mtcars$mpg[train], "regression", ntrees = 50,
#'               max_depth = 2, min_node_size = 2, n_threads = 2,
#'               valid = list(x = mtcars[!train, -1], y = mtcars$mpg[!train]),
#'               early_stopping_rounds = 50)
#' plot(fit)
#' plot(fit, which = "importance")
#'
#' library(survival)
#' d <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin")])
#' d$status <- as.integer(d$status == 2)
#' cox <- quoria(Surv(time, status) ~ age + bili + albumin, data = d[1:250, ],
#'               objective = "cox", ntrees = 30, max_depth = 2, seed = 1, n_threads = 2)
#' plot(cox, which = "calibration", newdata = d[-(1:250), ], times = 2000)
#' @keywords hplot
#' @export
plot.quoria <- function(x, which = NULL, n_features = 20, ...) {
  plot_model(x, which, n_features, ...)
}

plot_model <- function(x, which, n_features, ...) {
  model_info(x)
  has_history <- length(x$validation_history) > 0L
  if (is.null(which)) which <- if (has_history) "history" else "importance"
  if (!is.character(which) || length(which) != 1L ||
      !which %in% c("history", "importance", "dependence", "calibration")) {
    stop_arg("`which` must be \"history\", \"importance\", \"dependence\" or ",
             "\"calibration\".")
  }
  # A dependence plot (explain.R) takes `newdata`, `feature`, `cause` and
  # `ntrees` from `...`; a calibration plot (calibration.R) `newdata`,
  # `times`, `cause`, `groups` and `y`.
  if (which == "dependence") return(plot_dependence(x, ...))
  if (which == "calibration") return(plot_calibration(x, ...))
  n_features <- check_whole(n_features, "n_features", min = 1)
  if (which == "history") {
    if (!has_history) {
      stop_arg("the model has no validation history: fit it with `valid` data.")
    }
    h <- x$validation_history
    best <- x$best_iteration
    graphics::plot(seq_along(h), h, type = "l", xlab = "iteration", ylab = "validation loss",
                   main = "Validation loss", ...)
    if (best > 0L) {
      graphics::abline(v = best, lty = 2, col = "grey40")
      graphics::points(best, h[best], pch = 19, col = "firebrick")
      graphics::legend("topright", legend = paste("best iteration:", best), pch = 19,
                       col = "firebrick", bty = "n")
    }
  } else {
    imp <- utils::head(importance(x), n_features)
    # The left margin holds the longest name, measured at the size barplot()
    # draws names (cex.names, relative to cex) plus the axis's line; names
    # wider than 40% of the device are cut to fit.
    cex <- graphics::par("cex") * (list(...)$cex.names %||% graphics::par("cex.axis"))
    names(imp) <- fit_bar_labels(names(imp), cex, 0.4 * graphics::par("din")[1L])
    width <- max(graphics::strwidth(names(imp), units = "inches", cex = cex), 0)
    line <- graphics::par("mai")[2L] / graphics::par("mar")[2L]  # inches per margin line
    old <- graphics::par(mar = c(4, max(4, width / line + graphics::par("mgp")[2L] + 1), 2, 1))
    on.exit(graphics::par(old))
    graphics::barplot(rev(imp), horiz = TRUE, las = 1, xlab = "summed split gain",
                      main = "Feature importance", ...)
  }
  invisible(x)
}

# Bar labels no wider than `limit` inches at character size `cex`: longer
# ones keep the longest start that fits with "..." after it.
fit_bar_labels <- function(labels, cex, limit) {
  width <- graphics::strwidth(labels, units = "inches", cex = cex)
  for (i in which(width > limit)) {
    cut <- paste0(substring(labels[i], 1L, seq_len(nchar(labels[i]) - 1L)), "...")
    fits <- graphics::strwidth(cut, units = "inches", cex = cex) <= limit
    labels[i] <- if (any(fits)) cut[max(which(fits))] else "..."
  }
  labels
}

#' Fitted Values, Call and Formula of Fitted Models
#'
#' @description
#' The methods that let fitted models work as other model objects do:
#' \code{fitted} gives the predictions for the training rows, \code{getCall}
#' the call that made the model (so \code{\link{update}} refits it with
#' changed arguments) and \code{formula} its formula.
#'
#' @param object,x a model fitted by \code{\link{quoria}} or
#'   \code{\link{quoria_competing}}.
#' @param ... not used; for \code{fitted}, an unknown argument is an error.
#'
#' @return
#' \code{fitted}: the training rows' predictions on the scale of
#' \code{predict(type = "response")}, from the trees used by default; the
#' scores are stored with the model at fit time. For competing risks, a
#' matrix of hazard ratios with one column per cause.
#'
#' \code{getCall}: the call. \code{formula}: the formula with \code{.}
#' expanded; an error for models fitted from \code{x} and \code{y}.
#'
#' @seealso
#' \code{\link{predict.quoria}}
#'
#' @examples
#' library(survival)
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
#' fit <- quoria(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 10,
#'               n_threads = 2)
#' head(fitted(fit))
#' formula(fit)
#' smaller <- update(fit, . ~ . - age, ntrees = 5)
#' getCall(smaller)
#' @keywords models
#' @export
# fitted(): predictions for the training rows on the response scale (as
# predict(type = "response") gives them), from the trees used by default.
fitted.quoria <- function(object, ...) {
  no_dots("fitted", ...)
  model_fitted(object)
}

model_fitted <- function(object) {
  info <- model_info(object)
  eta <- info$fitted
  if (is.null(eta)) stop_arg("`object` was fitted by an older quoria and lacks fitted values.")
  model_spec(object)$response(eta)
}

#' @rdname fitted.quoria
#' @export
# The call is kept in the "info" attribute, not as a list element, so the
# default methods of getCall() and formula() do not find it.
getCall.quoria <- function(x, ...) model_info(x)$call

#' @rdname fitted.quoria
#' @export
formula.quoria <- function(x, ...) model_formula(x)

model_formula <- function(x) {
  form <- model_info(x)$formula
  if (is.null(form)) stop_arg("the model was fitted from `x` and `y`, without a formula.")
  stats::formula(form$formula_terms %||% form$terms)
}
