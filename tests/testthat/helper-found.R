# Hand-built model lists and reference computations for test-binning.R,
# test-apply.R and test-host.R.

score_model <- function(model, x, third = NULL) {
  .Call(quoria:::quoria_predict_cpp, model, x, third)
}

importance_of <- function(model) .Call(quoria:::quoria_importance_cpp, model)

# A tree list in the fitted-model format; missing values go left by default.
tree_list <- function(feature, threshold, left, right, value,
                      missing_left = rep(TRUE, length(feature))) {
  list(feature = as.integer(feature), threshold = as.integer(threshold),
       missing_left = missing_left, left = as.integer(left), right = as.integer(right),
       value = as.numeric(value))
}

# One split of `feature` at bin `threshold`: value `lv` on the left, `rv` on the right.
stump <- function(feature, threshold, lv = 0, rv = 1, missing_left = TRUE) {
  tree_list(c(feature, -1, -1), c(threshold, -1, -1), c(1, -1, -1), c(2, -1, -1),
            c(0, lv, rv), c(missing_left, TRUE, TRUE))
}

hand_model <- function(trees = list(), cuts = list(), init_score = 0, learning_rate = 1) {
  list(init_score = init_score, cuts = cuts, trees = trees, learning_rate = learning_rate)
}

# The bin of each value under `cuts`, read back through prediction: stumps at
# thresholds 0, 1, ..., length(cuts) each add 1 when the bin lies above their
# threshold, and a missing value (bin 0) goes left to 0 in every one of them,
# so the score is the bin number itself.
bins_via_predict <- function(values, cuts) {
  trees <- lapply(0:length(cuts), function(k) stump(0, k))
  score_model(hand_model(trees, list(cuts)), matrix(values, ncol = 1))
}

# Cut table of a fit with no trees: "cuts" and "max_bin_by_feature".
cuts_via_fit <- function(x, max_bins) {
  x <- as.matrix(x)
  n <- nrow(x)
  fit <- .Call(quoria:::quoria_fit_cpp, x, numeric(n), integer(n), "regression", 0L, 0.1,
               3L, 1L, as.integer(max_bins), 1, 1, 1, 0, 0, 1L, 1L, FALSE,
               x[0, , drop = FALSE], numeric(0), integer(0), 0L, numeric(0), numeric(0))
  fit[c("cuts", "max_bin_by_feature")]
}

# Prediction written out in R: bins by findInterval (1 + the number of cut
# points <= the value, 0 when not finite), then each tree walked row by row,
# leaves added in tree order.
walk_reference <- function(model, x) {
  bins <- vapply(seq_len(ncol(x)), function(j) {
    b <- findInterval(x[, j], model$cuts[[j]]) + 1L
    ifelse(is.finite(x[, j]), b, 0L)
  }, integer(nrow(x)))
  bins <- matrix(bins, nrow(x))
  score <- rep(model$init_score, nrow(x))
  for (tree in model$trees) {
    for (i in seq_len(nrow(x))) {
      k <- 1
      while (tree$feature[k] >= 0) {
        b <- bins[i, tree$feature[k] + 1]
        go_left <- if (b == 0) !isFALSE(tree$missing_left[k]) else tree$threshold[k] >= b
        k <- (if (go_left) tree$left[k] else tree$right[k]) + 1
      }
      score[i] <- tree$value[k] * model$learning_rate + score[i]
    }
  }
  score
}
