test_that("rows route by bin: equal to a cut goes up, non-finite values follow missing_left", {
  # Cuts 1.5 and 3 make bins 1 (< 1.5), 2 ([1.5, 3)) and 3 (>= 3); the split
  # sends bin 1 left (-1) and bins 2 and 3 right (+1).
  values <- c(1.4999, 1.5, 2.9, 3, 1e300, -1e300, NA, NaN, Inf, -Inf)
  bins <- c(1, 2, 2, 3, 3, 1, 0, 0, 0, 0)
  x <- cbind(0, values)
  for (missing_left in c(TRUE, FALSE, NA)) {
    tree <- stump(1, 1, lv = -1, rv = 1, missing_left = missing_left)
    model <- hand_model(list(tree), list(numeric(0), c(1.5, 3)))
    missing_side <- if (isFALSE(missing_left)) 1 else -1
    expected <- ifelse(bins == 0, missing_side, ifelse(bins <= 1, -1, 1))
    expect_identical(score_model(model, x), expected, info = paste(missing_left))
  }
})

test_that("scores add init_score and learning_rate times each leaf, tree by tree", {
  # Children need not be consecutive, only after their parent.
  deep <- tree_list(feature = c(0, -1, 1, -1, -1), threshold = c(2, -1, 1, -1, -1),
                    left = c(2, -1, 3, -1, -1), right = c(1, -1, 4, -1, -1),
                    value = c(0, 0.25, 0, -0.75, 1.5), missing_left = c(FALSE, TRUE, TRUE, NA, NA))
  trees <- list(deep, stump(1, 1, lv = 0.1, rv = -0.3), tree_list(-1, -1, -1, -1, 0.7))
  set.seed(3)
  x <- matrix(round(rnorm(60), 1), 30, 2)
  x[c(2, 7, 31, 40)] <- c(NA, Inf, NaN, -Inf)
  model <- hand_model(trees, list(c(-0.5, 0, 0.5), c(0)), init_score = 0.3, learning_rate = 0.1)
  score <- score_model(model, x)
  expect_identical(score, walk_score(model, x))

  # The learning rate is applied here, not stored in the leaves.
  doubled <- modifyList(model, list(learning_rate = 0.2))
  expect_equal(score_model(doubled, x) - 0.3, 2 * (score - 0.3), tolerance = 1e-12)
  model$trees <- list()
  expect_identical(score_model(model, x), rep(0.3, 30))
})

test_that("prediction reproduces a fitted model's tree walk", {
  set.seed(11)
  x <- matrix(rnorm(300), 100, 3)
  x[sample(300, 30)] <- NA
  y <- x[, 1] - x[, 2] + rnorm(100)
  y[is.na(y)] <- 0
  fit <- call_fit(fit_args(x, y, integer(100), ntrees = 4L, max_bins = 16L))
  expect_identical(score_model(fit, x), walk_score(fit, x))
  fresh <- matrix(c(-10, 10, NA, 0.1, Inf, -0.2), 2, 3)
  expect_identical(score_model(fit, fresh), walk_score(fit, fresh))
})

test_that("inputs of other storage types score like their double form", {
  model <- hand_model(list(stump(0, 1, lv = -1, rv = 2), stump(1, 1, lv = 5, rv = 7)),
                      list(c(0.5, 2.5), 0))
  xi <- matrix(c(0L, 1L, 3L, NA, 1L, 0L, NA, 1L), 4, 2)
  expect_identical(score_model(model, xi), score_model(model, xi + 0))
  xl <- matrix(c(TRUE, FALSE, NA, TRUE), 2, 2)
  expect_identical(score_model(model, xl), score_model(model, xl + 0))

  # Tree vectors stored as doubles, integer cut points, extra elements, any third argument.
  loose <- model
  loose$trees[[1]] <- lapply(model$trees[[1]], as.numeric)
  loose$trees[[1]]$note <- "ignored"
  loose$cuts[[2]] <- 0L
  loose$extra <- list(1, 2)
  expect_identical(score_model(loose, xi, third = function() stop("read")), score_model(model, xi))
})

test_that("empty inputs give empty or constant scores", {
  leaf <- tree_list(-1, -1, -1, -1, 2)
  model <- hand_model(list(stump(0, 1)), list(1), init_score = -1)
  expect_identical(score_model(model, matrix(numeric(0), 0, 1)), numeric(0))
  expect_identical(score_model(hand_model(list(), list(1), init_score = -1), matrix(1:3)),
                   c(-1, -1, -1))
  expect_identical(score_model(hand_model(list(leaf, leaf), list(), 1, 0.5), matrix(0, 3, 0)),
                   c(3, 3, 3))
  # Cut vectors beyond the columns of x are never read.
  expect_identical(score_model(hand_model(list(leaf), list(1, "x"), 0, 1), matrix(0, 2, 1)),
                   c(2, 2))
  # Leaves ignore threshold and children, even when they are NA.
  odd_leaf <- tree_list(-5, NA, NA, NA, 1)
  expect_identical(score_model(hand_model(list(odd_leaf), list()), matrix(0, 1, 0)), 1)
})

test_that("a model that does not fit the data is refused before any tree is walked", {
  good <- stump(0, 1)
  cuts2 <- list(c(1, 2), 3)
  x <- matrix(1:6, 3, 2)
  tree3 <- function(...) {
    t <- modifyList(good, list(...))
    hand_model(list(good, good, t), cuts2)
  }
  with_tree <- function(t) hand_model(list(good, good, t), cuts2)
  unequal <- good
  unequal$left <- c(1L, -1L)
  empty <- lapply(good, `[`, 0)
  null_value <- good
  null_value["value"] <- list(NULL)
  cases <- list(
    list(tree3(feature = c(2L, -1L, -1L)),
         "`model$trees[[3]]`: node 0 splits on feature 2 (counting from 0), but `x` has 2 columns."),
    list(tree3(left = c(7L, -1L, -1L)),
         "`model$trees[[3]]`: child position 7 of node 0 is outside the tree's 3 nodes."),
    list(tree3(right = c(-1L, -1L, -1L)),
         "`model$trees[[3]]`: child position -1 of node 0 is outside the tree's 3 nodes."),
    list(tree3(right = c(NA, -1L, -1L)),
         "`model$trees[[3]]`: child position NA of node 0 is outside the tree's 3 nodes."),
    list(tree3(feature = c(0L, 1L, -1L), threshold = c(1L, 1L, -1L), left = c(1L, 0L, -1L),
               right = c(2L, 2L, -1L)),
         "`model$trees[[3]]`: child position 0 of node 1 does not come after its parent."),
    list(tree3(left = c(0L, -1L, -1L)),
         "`model$trees[[3]]`: child position 0 of node 0 does not come after its parent."),
    list(tree3(feature = c(NA, -1L, -1L)), "`model$trees[[3]]`: `feature` of node 0 is NA."),
    list(tree3(threshold = c(NA, -1L, -1L)),
         "`model$trees[[3]]`: `threshold` of split node 0 is NA."),
    list(tree3(feature = c(0.5, 3e9, -1)), "`model$trees[[3]]`: `feature` of node 1 is NA."),
    list(with_tree(unequal),
         paste("`model$trees[[3]]`: `left` has 2 elements but `feature` has 3;",
               "each vector holds one element per node.")),
    list(with_tree(empty), "`model$trees[[3]]` has no nodes: its vectors are empty."),
    list(with_tree(null_value), "`model$trees[[3]]$value` must be a numeric vector, not NULL."),
    list(tree3(feature = c("0", "-1", "-1")),
         "`model$trees[[3]]$feature` must be a numeric vector, not character."),
    list(with_tree(NULL), "`model$trees[[3]]` must be a tree list, not NULL."),
    list(hand_model(list(good), list(c(1, 2))),
         "`model$cuts` needs one cut vector per column of `x`: it has 1 for 2 columns."),
    list(hand_model(list(good), NULL),
         "`model$cuts` needs one cut vector per column of `x`: it has 0 for 2 columns."),
    list(hand_model(list(good), list(c(2, 1), 3)), "`model$cuts[[1]]` must be in ascending order."),
    list(hand_model(list(good), list(c(1, 2), NaN)), "`model$cuts[[2]]` holds NA or NaN."),
    list(hand_model(list(good), list(c(1, NA), 3)), "`model$cuts[[1]]` holds NA or NaN."),
    list(hand_model(list(good), list(c(1, 2), "3")),
         "`model$cuts[[2]]` must be a numeric vector, not character."),
    list(hand_model(list(good), list(c(1, 2), list(3))),
         "`model$cuts[[2]]` must be a numeric vector, not list.")
  )
  for (case in cases) {
    expect_error(score_model(case[[1]], x), case[[2]], fixed = TRUE)
  }
})

test_that("importance is the stored vector, as doubles", {
  v <- c(a = 1.5, b = 0)
  expect_identical(importance_of(list(feature_importance = v, trees = list())), v)
  expect_identical(importance_of(list(feature_importance = c(3L, 0L))), c(3, 0))
  expect_identical(importance_of(list(feature_importance = numeric(0))), numeric(0))

  set.seed(5)
  x <- matrix(rnorm(200), 100, 2)
  fit <- call_fit(fit_args(x, x[, 1] + rnorm(100), integer(100), ntrees = 3L, max_depth = 2L,
                           max_bins = 32L))
  expect_identical(importance_of(fit), fit$feature_importance)
  expect_gt(importance_of(fit)[1], 0)

  cases <- list(
    list(list(importance = 1), "Index out of bounds: [index='feature_importance']."),
    list(list(1, 2), "Object was created without names."),
    list(list(feature_importance = "a"),
         "Not compatible with requested type: [type=character; target=double].")
  )
  for (case in cases) expect_error(importance_of(case[[1]]), case[[2]], fixed = TRUE)
})
