# Explaining predictions: the leaf each row reaches, the node covers counted
# by the fit (the training rows reaching each node), exact per-feature contributions (path-dependent TreeSHAP) on the
# link scale, their mean absolute size, and dependence plots.

#' Explaining Predictions: Contributions, Leaf Indices and Dependence Plots
#'
#' @description
#' Why is a patient's predicted risk high, and how does the risk depend on one
#' covariate? For every objective, and for each cause of a competing-risks
#' fit, quoria splits each prediction on the link scale exactly into one
#' contribution per feature plus a bias: the path-dependent SHAP values of
#' Lundberg, Erion and Lee (2018), computed from the trees and from the
#' number of training rows that reached each node (the node covers, stored
#' at fit time). No sampling and no approximation is involved, and the
#' training data are not needed.
#'
#' @section Calls:
#' \describe{
#'   \item{\code{predict(object, newdata, type = "contrib", ntrees = NULL)}}{the
#'     contributions; \code{ntrees} is the number of trees to use, by default
#'     those used for prediction.}
#'   \item{\code{predict(object, newdata, type = "leaf", ntrees = NULL)}}{the
#'     leaf each row reaches in each tree.}
#'   \item{\code{importance(object, type = "shap", newdata)}}{the mean absolute
#'     contribution of each feature.}
#'   \item{\code{plot(x, which = "dependence", newdata, feature, cause = NULL,
#'     ...)}}{a dependence plot: \code{feature} is a name or a column number;
#'     for a competing-risks fit \code{cause} picks the cause by label or
#'     number (the first by default); other arguments go to
#'     \code{\link{plot}} and replace the defaults.}
#' }
#' \code{object} and \code{x} are models fitted by \code{\link{quoria}} or
#' \code{\link{quoria_competing}}, and \code{newdata} the rows to explain, as
#' for \code{\link{predict.quoria}}.
#'
#' @details
#' \code{type = "contrib"} returns a matrix with one row per row of
#' \code{newdata} and one column per feature, followed by the column
#' \code{"(bias)"}: the expected score of the trees over the training rows
#' plus the initial score, the same for every row. Each row adds up to
#' \code{predict(object, newdata, type = "link")} with the same
#' \code{ntrees}, that is to the log hazard ratio (Cox, cause-specific
#' hazards), the log subdistribution hazard (Fine-Gray), the log survival
#' time (AFT), the log rate (piecewise exponential), the log-odds (binary) or
#' the mean (regression). For a competing-risks fit the result is an array
#' rows x (features + 1) x causes. A feature that the trees never split on
#' gets exactly 0.
#'
#' The contribution of a feature is its Shapley value in the game whose value
#' for a set of known features is the trees' expectation when only those
#' features are known: splits on known features follow the row, the others
#' average their two sides in proportion to the training rows that went each
#' way. A missing value follows each split's missing direction, exactly as in
#' prediction.
#'
#' \code{type = "leaf"} returns an integer matrix rows x trees: the position
#' (counting from 0) of the leaf each row reaches in each tree's node vectors.
#' The causes of a competing-risks fit share their trees' splits, so one
#' matrix serves all of them.
#'
#' \code{importance(object, type = "shap", newdata)} is the mean absolute
#' contribution of each feature over the rows of \code{newdata}, largest
#' first (for a competing-risks fit, a matrix features x causes ordered by
#' the sum over causes). \code{plot(x, which = "dependence", newdata,
#' feature)} draws the feature's contributions against its values, one point
#' per row; rows where the feature is missing are counted in the subtitle.
#'
#' Models fitted by versions of quoria that did not store node covers cannot
#' be explained; refit them.
#'
#' @return
#' See Details; the plot returns a data frame of the plotted values and
#' contributions, invisibly.
#'
#' @references
#' Lundberg, S. M., Erion, G. G. and Lee, S.-I. (2018). Consistent
#' individualized feature attribution for tree ensembles. arXiv:1802.03888.
#'
#' Yang, J. (2021). Fast TreeSHAP: accelerating SHAP value computation for
#' trees. arXiv:2109.09847.
#'
#' @seealso
#' \code{\link{predict.quoria}}, \code{\link{importance}},
#' \code{\link{plot.quoria}}
#'
#' @examples
#' library(survival)
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno", "wt.loss")])
#' fit <- quoria(d[, -(1:2)], Surv(d$time, d$status), "cox", ntrees = 50,
#'               learning_rate = 0.05, max_depth = 3, seed = 1, n_threads = 2)
#'
#' # Why is the predicted hazard of these patients high or low?
#' contrib <- predict(fit, d[1:4, ], type = "contrib")
#' round(contrib, 3)
#' # Each row adds up to the log hazard ratio.
#' all.equal(rowSums(contrib), predict(fit, d[1:4, ], type = "link"))
#'
#' importance(fit, type = "shap", newdata = d)
#' plot(fit, which = "dependence", newdata = d, feature = "age")
#'
#' # Competing risks: one set of contributions per cause.
#' event <- factor(ifelse(mgus2$pstat == 1, 1, 2 * mgus2$death), 0:2,
#'                 c("censor", "pcm", "death"))
#' etime <- ifelse(mgus2$pstat == 1, mgus2$ptime, mgus2$futime)
#' xm <- data.frame(age = mgus2$age, male = as.numeric(mgus2$sex == "M"),
#'                  hgb = mgus2$hgb, mspike = mgus2$mspike)
#' cr <- quoria_competing(xm, etime, event, ntrees = 30, seed = 1, n_threads = 2)
#' contrib <- predict(cr, xm[1:3, ], type = "contrib")
#' round(contrib[, , "death"], 3)
#' plot(cr, which = "dependence", newdata = xm, feature = "age", cause = "death")
#' @name quoria-explain
#' @aliases quoria-explain contributions
#' @keywords models
NULL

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
  if (model_spec(object)$competing) {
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
  if (model_spec(object)$competing) {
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
  if (spec$competing) {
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
    fitter <- if (model_spec(object)$competing) "quoria_competing()" else "quoria()"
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
    k <- parse_cause(cause, labels)
    if (is.na(k)) {
      stop_arg("`cause` must be one of ", paste0("\"", labels, "\"", collapse = ", "), ".")
    }
    return(k)
  }
  if (!is.numeric(cause)) stop_arg("`cause` must be one cause label or number.")
  check_whole(cause, "cause", min = 1, max = length(labels))
}
