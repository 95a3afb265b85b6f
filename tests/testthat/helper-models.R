# Model lists, the prediction and importance routines, and prediction written
# out in R: hand-built trees, bins and the tree walk that every test file
# checks the native routines against.

# Raw scores (init_score + learning_rate x the leaves) of a model list; the
# third argument is passed through as the routine takes it.
score_model <- function(model, x, third = NULL) {
  .Call(quoria:::quoria_predict_cpp, model, x, third)
}

importance_of <- function(model) .Call(quoria:::quoria_importance_cpp, model)

# The model list as the native routines return and read it: a fit without
# its class and attributes, cut to its first k trees.
model_list <- function(model, k = length(model$trees)) {
  m <- unclass(model)
  attributes(m) <- list(names = names(m))
  m$trees <- m$trees[seq_len(k)]
  m
}

# Output k of a model (cause k of a competing-risks fit) as a model list of
# one output, which quoria_predict_cpp reads: column k of every tree's values.
output_model <- function(model, k) {
  m <- model_list(model)
  m$trees <- lapply(m$trees, function(tree) {
    tree$value <- as.matrix(tree$value)[, k]
    tree
  })
  m$n_outputs <- NULL
  m
}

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
  fit <- call_fit(fit_args(x, numeric(n), integer(n), ntrees = 0L, learning_rate = 0.1,
                           max_bins = as.integer(max_bins)))
  fit[c("cuts", "max_bin_by_feature")]
}

# Bins by the library's rule: 1 + the number of cut points <= the value, 0 when
# the value is not finite. One column per column of x.
ref_bins <- function(x, cuts) {
  b <- vapply(seq_len(ncol(x)), function(j) {
    ifelse(is.finite(x[, j]), findInterval(x[, j], cuts[[j]]) + 1L, 0L)
  }, integer(nrow(x)))
  matrix(b, nrow(x))
}

# Whether a row with this bin goes from split node k (1-based) to its left
# child: bin 0 follows missing_left (NA counts as TRUE), the others go left up
# to the threshold.
goes_left <- function(tree, k, bin) {
  if (bin == 0) !isFALSE(tree$missing_left[k]) else bin <= tree$threshold[k]
}

# The 0-based leaf each row reaches in each tree (rows x trees), walking the
# node vectors from the root.
leaf_walk <- function(model, x) {
  bins <- ref_bins(x, model$cuts)
  leaf <- vapply(model$trees, function(tree) {
    vapply(seq_len(nrow(x)), function(i) {
      k <- 1L
      while (tree$feature[k] >= 0) {
        k <- (if (goes_left(tree, k, bins[i, tree$feature[k] + 1L])) tree$left[k]
              else tree$right[k]) + 1L
      }
      k - 1L
    }, integer(1))
  }, integer(nrow(x)))
  matrix(leaf, nrow(x), length(model$trees))
}

# Prediction from the walk: init_score, then learning_rate x each tree's leaf
# added in tree order, in the order of operations the library uses, so the
# result is bit-identical.
walk_score <- function(model, x) {
  leaf <- leaf_walk(model, x)
  score <- rep(model$init_score, nrow(x))
  for (t in seq_along(model$trees)) {
    score <- model$trees[[t]]$value[leaf[, t] + 1L] * model$learning_rate + score
  }
  score
}
