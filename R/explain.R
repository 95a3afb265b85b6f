# Explaining predictions: the leaf each row reaches, the node covers counted
# by the fit (the training rows reaching each node), exact per-feature contributions (path-dependent TreeSHAP) on the
# link scale, their mean absolute size, and dependence plots.

# Leaf positions (0-based, in each tree's node vectors) of the rows of `newdata`
# (a double matrix aligned to the model's features) in the first `ntrees` trees:
# an integer matrix rows x trees. The causes of a competing-risks fit share
# their trees, so one matrix serves them all.
predict_leaf <- function(object, newdata, ntrees = NULL) {
  info <- model_info(object)
  k <- check_ntrees(ntrees, object, info, needs_baseline = FALSE)
  .Call(quoria_leaf_index_cpp, native_model(object, k), newdata, explain_threads(info))
}

# Exact path-dependent TreeSHAP values of the rows of `newdata` (a double
# matrix aligned to the model's features) on the link scale, from the first
# `ntrees` trees: rows x (features + 1), the last column the bias (init_score
# plus the trees' expected values under the covers), so that each row sums to
# the link prediction. A competing-risks fit gives rows x (features + 1) x causes.
predict_contrib <- function(object, newdata, ntrees = NULL) {
  info <- model_info(object)
  k <- check_ntrees(ntrees, object, info, needs_baseline = FALSE)
  covers <- stored_covers(object, info)
  out <- .Call(quoria_contrib_cpp, native_model(object, k), newdata, covers,
               explain_threads(info))
  columns <- c(model_feature_names(object), "(bias)")
  if (model_spec(object)$multi) {
    dimnames(out) <- list(NULL, columns, info$labels)
  } else {
    dim(out) <- dim(out)[1:2]
    dimnames(out) <- list(NULL, columns)
  }
  out
}

# Mean absolute contribution of each feature over the rows of `newdata`:
# a named vector, largest first, or for a competing-risks fit a matrix
# features x causes with rows ordered by their sum over the causes.
shap_importance <- function(object, newdata, ntrees = NULL) {
  info <- model_info(object)
  features <- model_feature_names(object)
  x <- newdata_matrix(newdata, object, info)
  if (nrow(x) == 0L) stop_arg("`newdata` must have at least one row.")
  contrib <- predict_contrib(object, x, ntrees)
  p <- length(features)
  if (model_spec(object)$multi) {
    imp <- apply(abs(contrib[, seq_len(p), , drop = FALSE]), c(2L, 3L), mean)
    dim(imp) <- c(p, length(info$labels))
    dimnames(imp) <- list(features, info$labels)
    return(imp[order(rowSums(imp), decreasing = TRUE, method = "radix"), , drop = FALSE])
  }
  sorted_importance(colMeans(abs(contrib[, seq_len(p), drop = FALSE])), features)
}

# Dependence plot: one feature's contributions against its values, one point
# per row of `newdata`, or a box per level for a factor feature (rows where
# the feature is missing are counted in the subtitle, not drawn). For a
# competing-risks fit `cause` picks the cause (label or number; the first by
# default). Arguments in `...` go to plot() and replace the defaults.
# Returns the plotted values and contributions invisibly.
plot_dependence <- function(object, newdata, feature, cause = NULL, ntrees = NULL, ...) {
  info <- model_info(object)
  spec <- model_spec(object)
  features <- model_feature_names(object)
  x <- newdata_matrix(newdata, object, info)
  if (missing(feature)) stop_arg("`feature` is required: the name or column number of a feature.")
  j <- check_feature(feature, features)
  contrib <- predict_contrib(object, x, ntrees)
  if (spec$multi) {
    k <- check_cause(cause, info$labels)
    phi <- contrib[, j, k]
    ylab <- paste0("contribution to ", spec$link_label, " of \"", info$labels[k], "\"")
  } else {
    if (!is.null(cause)) stop_arg("`cause` is used only for competing-risks fits.")
    phi <- contrib[, j]
    ylab <- paste("contribution to", spec$link_label)
  }
  # Factor features are integer codes in x; their levels are stored in code order.
  levels <- info$features$levels[[features[j]]]
  value <- if (is.null(levels)) x[, j] else factor(levels[x[, j]], levels = levels)
  shown <- if (is.null(levels)) is.finite(value) else !is.na(value)
  defaults <- list(x = value[shown], y = phi[shown], xlab = features[j], ylab = ylab,
                   main = paste("Dependence on", features[j]))
  if (is.null(levels)) defaults$pch <- 20
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::abline(h = 0, lty = 2, col = "grey50")
  if (any(!shown)) {
    graphics::mtext(sprintf("%d row%s with a missing value not shown", sum(!shown),
                            if (sum(!shown) == 1L) "" else "s"), side = 3, line = 0.25,
                    cex = 0.8)
  }
  invisible(data.frame(value = value, contribution = phi))
}

explain_threads <- function(info) info$n_threads %||% 1L

stored_covers <- function(object, info) {
  covers <- info$node_covers
  if (is.null(covers)) {
    fitter <- if (model_spec(object)$multi) "quoria_competing()" else "quoria()"
    stop_arg("`object` has no node covers (the training rows reaching each node), which ",
             "contributions need: it was fitted by an older version of quoria. Refit it with ",
             fitter, " to explain its predictions.")
  }
  covers
}

check_feature <- function(feature, features) {
  if (is.character(feature) && length(feature) == 1L && !is.na(feature)) {
    j <- match(feature, features)
    if (is.na(j)) {
      stop_arg("`feature` \"", feature, "\" is not a feature of the model.")
    }
    return(j)
  }
  if (!is.numeric(feature)) stop_arg("`feature` must be one feature name or column number.")
  check_whole(feature, "feature", min = 1, max = length(features))
}

check_cause <- function(cause, labels) {
  if (is.null(cause)) return(1L)
  if (is.character(cause) && length(cause) == 1L && !is.na(cause)) {
    k <- match(cause, labels)
    if (is.na(k)) {
      stop_arg("`cause` must be one of ", paste0("\"", labels, "\"", collapse = ", "), ".")
    }
    return(k)
  }
  if (!is.numeric(cause)) stop_arg("`cause` must be one cause label or number.")
  check_whole(cause, "cause", min = 1, max = length(labels))
}
