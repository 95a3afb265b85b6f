# print, summary, plot and importance for fitted models.

importance <- function(object, ...) UseMethod("importance")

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
  extras <- c(if (isTRUE(info$weighted)) "case weights", if (isTRUE(info$offset)) "an offset",
              if (!is.null(info$strata)) {
                sprintf("%d strata (%s)", length(info$strata),
                        paste(utils::head(info$strata, 4L), collapse = ", "))
              })
  if (length(extras)) cat("  with ", paste(extras, collapse = ", "), "\n", sep = "")
  cat("  ", describe_trees(info, n_trees_grown(x), if (spec$competing) " per cause" else ""), "\n",
      sep = "")
  cat("  training rows: ", info$n, ", features: ",
      describe_features(info, length(model_feature_names(x))), "\n", sep = "")
  cat("  validation: ", describe_validation(x$validation_history, x$best_iteration,
                                            x$stopping_reason), "\n", sep = "")
  invisible(x)
}

summary.quoria <- function(object, ...) model_summary(object)

model_summary <- function(object) {
  info <- model_info(object)
  structure(list(
    objective = info$objective, n = info$n, trees = n_trees_grown(object), used = info$ntrees,
    params = info$params, seed = info$seed, stopping_reason = object$stopping_reason,
    best_iteration = object$best_iteration, validation_history = object$validation_history,
    importance = importance(object), cause = info$cause, labels = info$labels,
    events = info$events, sigma = if (!is.null(info$sigma)) describe_sigma(info)
  ), class = "summary.quoria")
}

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

# The call is kept in the "info" attribute, not as a list element, so the
# default methods of getCall() and formula() do not find it.
getCall.quoria <- function(x, ...) model_info(x)$call

formula.quoria <- function(x, ...) model_formula(x)

model_formula <- function(x) {
  form <- model_info(x)$formula
  if (is.null(form)) stop_arg("the model was fitted from `x` and `y`, without a formula.")
  stats::formula(form$formula_terms %||% form$terms)
}
