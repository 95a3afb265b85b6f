# The layout of a fitted model, and the functions through which everything
# else reads it. A fitted model is the model list the native fit returns, with
# a class and the "info" attribute: cut points, feature names, the learning
# rate, the stopping record and one tree list per iteration. A tree list
# holds the node vectors "feature", "threshold", "missing_left", "left",
# "right" and "value"; "value" has one leaf value per node, or, for the K
# causes of a competing-risks fit, which share every split, a matrix of one
# row per node and one column per cause. "n_outputs" says K; a list without
# it has one output.
#
# Competing-risks models saved before the causes shared one tree list per
# iteration (#31) hold `fits` instead, one model list per cause with its own
# copy of every tree; current_layout() turns them into today's layout when
# they are read.

# The model in today's layout, class and attributes kept. A model saved with
# one model list per cause (`fits`) gets one tree list per iteration, the
# splits of the first cause and the causes' leaf values as the columns of
# "value", in cause order; its other elements are those every cause shared,
# less the settings that the model's info records.
current_layout <- function(object) {
  fits <- .subset2(object, "fits")
  if (is.null(fits)) return(object)
  first <- fits[[1L]]
  k <- length(fits)
  trees <- lapply(seq_along(first$trees), function(t) {
    tree <- first$trees[[t]]
    values <- lapply(fits, function(f) f$trees[[t]]$value)
    tree$value <- matrix(as.double(unlist(values)), nrow = length(tree$feature), ncol = k)
    tree
  })
  out <- c(list(objective = "competing", init_score = 0, trees = trees,
                feature_names = first$feature_names,
                feature_importance = .subset2(object, "feature_importance")),
           first[c("cuts", "max_bin_by_feature", "learning_rate")],
           list(n_outputs = k),
           unclass(object)[c("best_iteration", "validation_history", "stopping_reason")])
  attrs <- attributes(object)
  attrs$names <- names(out)
  attributes(out) <- attrs
  out
}

# Number of outputs: 1, or the number of causes of a competing-risks fit.
n_outputs <- function(object) .subset2(current_layout(object), "n_outputs") %||% 1L

# Trees grown (one list per iteration, shared by the outputs).
n_trees_grown <- function(object) length(.subset2(current_layout(object), "trees"))

# Feature names of a fitted model, in column order.
model_feature_names <- function(object) .subset2(current_layout(object), "feature_names")

# The model list as the native routines read it: today's layout, without
# class or attributes, cut to its first `ntrees` trees (NULL: all).
native_model <- function(object, ntrees = NULL) {
  m <- unclass(current_layout(object))
  attributes(m) <- list(names = names(m))
  if (!is.null(ntrees) && ntrees < length(m$trees)) m$trees <- m$trees[seq_len(ntrees)]
  m
}

# Link scores of every output from the first `ntrees` trees, each row's
# offset (NULL: none) included, in one native pass over the rows: an n x K
# matrix (K = 1 but for competing risks). A model fitted with init =
# "linear" adds its linear score (a fit in progress has no `info` yet and
# passes it within `offset`).
link_scores <- function(object, x, ntrees, n_threads = 1L, offset = NULL) {
  linear <- attr(object, "info")$linear
  if (!is.null(linear)) offset <- (offset %||% 0) + linear_score(linear, x)
  .Call(quoria_link_cpp, native_model(object, ntrees), x, offset, n_threads)
}
