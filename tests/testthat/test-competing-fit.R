# The competing-risks fit, native: multi-output split search, shared trees,
# the per-cause models and the fit-wide diagnostics.

tree_shape <- function(tree) tree[c("feature", "threshold", "missing_left", "left", "right")]

test_that("the result holds one eleven-element model per cause", {
  args <- competing_args(n = 90, n_causes = 3L, valid = TRUE, early_stopping_rounds = 50L)
  fit <- call_competing(args)
  expect_named(fit, c("fits", "feature_importance", "best_iteration", "validation_history",
                      "stopping_reason"))
  expect_null(names(fit$fits))
  expect_length(fit$fits, 3)
  expect_identical(fit$stopping_reason, "max_ntrees")
  expect_length(fit$validation_history, 4)
  expect_identical(fit$best_iteration, which.min(fit$validation_history))
  for (model in fit$fits) {
    expect_named(model, c("objective", "init_score", "trees", "feature_names",
                          "feature_importance", "cuts", "max_bin_by_feature", "learning_rate",
                          "max_depth", "min_node_size", "max_bins"))
    expect_identical(model[c("objective", "init_score", "feature_names", "feature_importance",
                             "learning_rate", "max_depth", "min_node_size", "max_bins")],
                     list(objective = "cox", init_score = 0, feature_names = c("x1", "x2", "x3"),
                          feature_importance = fit$feature_importance, learning_rate = 0.3,
                          max_depth = 3L, min_node_size = 3L, max_bins = 16L))
    expect_identical(model$cuts, fit$fits[[1]]$cuts)
    expect_identical(model$max_bin_by_feature, lengths(model$cuts) + 1L)
    expect_length(model$trees, 4)
    for (tree in model$trees) {
      split <- which(tree$feature >= 0)
      expect_identical(tree$right[split], tree$left[split] + 1L)
      expect_true(all(tree$left[split] > split - 1L))
      expect_setequal(c(0L, tree$left[split], tree$right[split]), seq_along(tree$feature) - 1L)
      expect_true(all(tree$threshold[split] >= 1L &
                      tree$threshold[split] < model$max_bin_by_feature[tree$feature[split] + 1L]))
    }
  }
  # Columns without missing values never send bin 0 right: both sides tie, left wins.
  splits <- do.call(rbind, lapply(fit$fits[[1]]$trees, as.data.frame))
  expect_true(all(splits$missing_left[splits$feature %in% 0:1]))
  expect_gt(sum(fit$feature_importance), 0)
})

test_that("the K trees of an iteration share their structure and differ in value", {
  fit <- call_competing(competing_args(n = 120, n_causes = 3L, subsample = 0.7, colsample = 0.6))
  for (m in 1:4) {
    trees <- lapply(fit$fits, function(model) model$trees[[m]])
    expect_gt(length(trees[[1]]$feature), 1)
    expect_identical(tree_shape(trees[[2]]), tree_shape(trees[[1]]))
    expect_identical(tree_shape(trees[[3]]), tree_shape(trees[[1]]))
    expect_false(identical(trees[[1]]$value, trees[[2]]$value))
    expect_false(identical(trees[[2]]$value, trees[[3]]$value))
  }
})

test_that("each cause's model predicts learning_rate times its summed leaf values", {
  args <- competing_args(n = 100, n_causes = 3L)
  fit <- call_competing(args)
  x_new <- rbind(args$x[1:30, ], c(NA, NA, NA), c(-1e6, 1e6, 0.5))
  for (model in fit$fits) {
    expect_identical(score_model(model, x_new), walk_score(model, x_new))
    expect_identical(importance_of(model), importance_of(fit))
  }
})

test_that("splits are ranked by Fisher's score and accepted on the summed gain", {
  # One block of tied times: cause c's gradients are q_c - event and its
  # hessians constant, so each split's per-cause gains are set by its counts.
  # Column a puts 8 of the 10 cause-1 events and 3 of the 10 cause-2 events
  # (exactly its share) in a 12-row group: a large gain for cause 1 only.
  # Column b puts 7 events of each cause in a 14-row group: a smaller summed
  # gain, shared by both causes.
  status <- rep(c(1L, 2L, 0L), c(10, 10, 20))
  a <- as.numeric(!c(rep(TRUE, 8), rep(FALSE, 2), rep(TRUE, 3), rep(FALSE, 7), TRUE,
                     rep(FALSE, 19)))
  b <- as.numeric(!c(rep(TRUE, 7), rep(FALSE, 3), rep(TRUE, 7), rep(FALSE, 23)))
  time <- rep(1, 40)
  x <- cbind(a, b)
  stump <- function(x, gamma = 0) {
    call_competing(competing_args(x = x, time = time, status = status, ntrees = 1L, max_depth = 1L,
                                  min_node_size = 1L, lambda = 0, gamma = gamma))
  }
  fit <- stump(x)
  cand <- competing_root_candidates(x, time, status, 2L, fit$fits[[1]]$cuts, lambda = 0)
  cand <- cand[cand$missing_left, ]
  expect_equal(cand$gain_2[1], 0)
  expect_gt(cand$gain[1], cand$gain[2] + 0.5)
  expect_gt(cand$score[2], cand$score[1] + 0.5)

  tree <- fit$fits[[1]]$trees[[1]]
  expect_identical(tree_shape(tree)[1:3], list(feature = c(1L, -1L, -1L),
                                               threshold = c(1L, -1L, -1L),
                                               missing_left = c(TRUE, TRUE, TRUE)))
  # The recorded gain is the winner's, not the largest of the level.
  expect_equal(fit$feature_importance, c(0, cand$gain[2]), tolerance = 1e-12)
  left <- b == 0
  for (k in 1:2) {
    gh <- grad_hess(numeric(40), time, as.integer(status == k), "cox")
    expect_equal(fit$fits[[k]]$trees[[1]]$value[2:3],
                 c(-sum(gh$grad[left]) / sum(gh$hess[left]),
                   -sum(gh$grad[!left]) / sum(gh$hess[!left])), tolerance = 1e-12)
  }

  # Equal scores: the lowest feature wins.
  expect_identical(stump(cbind(a, b, b))$fits[[2]]$trees[[1]]$feature[1], 1L)
  expect_identical(stump(cbind(b, a, b))$fits[[2]]$trees[[1]]$feature[1], 0L)

  # With gamma between the two summed gains the winner's gain falls to or
  # below 0 and the node stays a leaf, although column a would pay.
  gamma <- mean(cand$gain)
  held <- stump(x, gamma = gamma)
  expect_identical(lengths(lapply(held$fits, function(m) m$trees[[1]]$feature)), c(1L, 1L))
  expect_identical(held$feature_importance, c(0, 0))
  expect_gt(stump(cbind(a), gamma = gamma)$feature_importance, 0)
})

test_that("missing values go to the side whose rows they resemble", {
  status <- rep(c(1L, 2L, 0L), c(10, 10, 20))
  group <- as.numeric(!c(rep(TRUE, 7), rep(FALSE, 3), rep(TRUE, 7), rep(FALSE, 23)))
  time <- rep(1, 40)
  cases <- list(list(na = c(1, 2, 11, 12), missing_left = TRUE),   # drawn from the left group
                list(na = c(8, 9, 21, 22), missing_left = FALSE))  # drawn from the right group
  for (case in cases) {
    x <- cbind(group)
    x[case$na, 1] <- NA
    fit <- call_competing(competing_args(x = x, time = time, status = status, ntrees = 1L,
                                         max_depth = 1L, min_node_size = 1L, lambda = 0))
    tree <- fit$fits[[1]]$trees[[1]]
    expect_identical(c(tree$feature[1], tree$threshold[1]), c(0L, 1L))
    expect_identical(tree$missing_left[1], case$missing_left)
  }
})

test_that("the root split is the best of every candidate for two to five causes", {
  # Missing values in two columns, cause-dependent hazards: each candidate has
  # K different gains and both directions of the missing rows differ.
  for (K in 2:5) {
    set.seed(40 + K)
    n <- 150
    x <- cbind(rnorm(n), round(rnorm(n)), runif(n))
    cause <- sample.int(K, n, replace = TRUE)
    x[sample(n, 25), 1] <- NA
    x[cause == 2 & runif(n) < 0.4, 3] <- NA
    time <- rexp(n, exp(ifelse(cause == 1, x[, 2], -x[, 2])))
    status <- ifelse(runif(n) < 0.8, cause, 0L)
    fit <- call_competing(competing_args(x = x, time = time, status = status, n_causes = K,
                                         ntrees = 1L, max_depth = 1L, min_node_size = 1L,
                                         max_bins = 12L))
    cand <- competing_root_candidates(x, time, status, K, fit$fits[[1]]$cuts)
    tree <- fit$fits[[1]]$trees[[1]]
    won <- cand$feature == tree$feature[1] & cand$threshold == tree$threshold[1] &
      cand$missing_left == tree$missing_left[1]
    expect_identical(sum(won), 1L)
    expect_equal(cand$score[won], max(cand$score), tolerance = 1e-10)
    expect_equal(sum(fit$feature_importance), cand$gain[won], tolerance = 1e-10)
  }
})

test_that("a candidate with an undefined gain neither wins nor hides the others", {
  # With lambda = 0 and min_hess = 0, the right child (values 2, 3 and NA) has
  # a candidate at threshold 1, missing right, whose left side is empty: its
  # gains are 0 / 0. The child must still split between 2 and 3.
  v <- c(rep(1, 10), rep(2, 10), rep(3, 10), rep(NA, 4))
  status <- c(rep(1L, 10), rep(2L, 8), rep(0L, 16))
  fit <- call_competing(competing_args(x = cbind(v), time = rep(1, 34), status = status,
                                       ntrees = 1L, max_depth = 2L, min_node_size = 1L, lambda = 0))
  tree <- fit$fits[[1]]$trees[[1]]
  expect_identical(tree_shape(tree), list(feature = c(0L, -1L, 0L, -1L, -1L),
                                          threshold = c(1L, -1L, 2L, -1L, -1L),
                                          missing_left = c(FALSE, TRUE, FALSE, TRUE, TRUE),
                                          left = c(1L, -1L, 3L, -1L, -1L),
                                          right = c(2L, -1L, 4L, -1L, -1L)))
})

test_that("the asymptotic tail keeps the score growing with the gain", {
  # Cause 1 only, in one block of tied times; each column isolates a group of
  # 200 rows holding 185 (a) or 195 (b) of the 200 events. Both gains lie
  # beyond where erfc underflows below 1e-300, yet the larger one must win.
  n <- 2000
  status <- rep(c(1L, 0L), c(200, 1800))
  a <- as.numeric(!(seq_len(n) %in% c(1:185, 201:215)))
  b <- as.numeric(!(seq_len(n) %in% c(1:195, 201:205)))
  time <- rep(1, n)
  fit <- call_competing(competing_args(x = cbind(a, b), time = time, status = status, ntrees = 1L,
                                       max_depth = 1L, min_node_size = 1L, lambda = 0))
  cand <- competing_root_candidates(cbind(a, b), time, status, 2L, fit$fits[[1]]$cuts, lambda = 0)
  cand <- cand[cand$missing_left, ]
  expect_true(all(cand$gain > 710))
  expect_gt(cand$gain[2], cand$gain[1])
  expect_identical(fit$fits[[1]]$trees[[1]]$feature[1], 1L)
  expect_equal(fit$feature_importance, c(0, cand$gain[2]), tolerance = 1e-12)
})

test_that("status codes outside 1 ... K are censored for every cause", {
  args <- competing_args(n = 80, n_causes = 2L)
  recoded <- args$status
  odd <- which(recoded == 0L)
  recoded[odd] <- rep(c(3L, -1L, 99L, NA), length.out = length(odd))
  expect_identical(call_competing(modifyList(args, list(status = recoded))), call_competing(args))
  # A third cause with no events leaves the other two as they were.
  three <- call_competing(modifyList(args, list(n_causes = 3L)))
  two <- call_competing(args)
  expect_identical(three$fits[[1]]$trees[[1]]$value, two$fits[[1]]$trees[[1]]$value)
  expect_true(all(three$fits[[3]]$trees[[1]]$value == 0))
})

test_that("validation sums the causes' Cox losses and stops early", {
  args <- competing_args(n = 120, n_causes = 2L, valid = TRUE, ntrees = 40L, learning_rate = 0.5,
                         min_node_size = 2L, early_stopping_rounds = 3L)
  fit <- call_competing(args)
  h <- fit$validation_history
  m <- length(h)
  n_trees <- vapply(fit$fits, function(model) length(model$trees), integer(1))
  expect_identical(n_trees, c(m, m))
  expect_identical(fit$stopping_reason, "early_stopping")
  expect_lt(m, 40L)
  expect_identical(fit$best_iteration, which.min(h))
  expect_identical(m - fit$best_iteration, 3L)
  loss <- sum(vapply(1:2, function(k) {
    ref_loss$cox(walk_score(fit$fits[[k]], args$x_valid), args$time_valid,
                 as.integer(args$status_valid == k))
  }, numeric(1)))
  expect_equal(h[m], loss, tolerance = 1e-10)

  # A stop that falls on the last iteration is still an early stop.
  last <- call_competing(modifyList(args, list(ntrees = m)))
  expect_identical(last$stopping_reason, "early_stopping")
  expect_identical(last$validation_history, h)
  longer <- call_competing(modifyList(args, list(ntrees = m - 1L)))
  expect_identical(longer$stopping_reason, "max_ntrees")
})

test_that("validation off and zero trees report their bookkeeping", {
  cases <- list(
    list(change = list(ntrees = 3L), best = 3L, reason = "disabled", history = 0L, trees = 3L),
    list(change = list(ntrees = 3L, x_valid = matrix(0, 0, 3)), best = 3L,
         reason = "disabled", history = 0L, trees = 3L),
    list(change = list(ntrees = 0L, early_stopping_rounds = 2L), best = 0L,
         reason = "max_ntrees", history = 0L, trees = 0L),
    list(change = list(ntrees = 0L), best = 0L, reason = "disabled", history = 0L, trees = 0L)
  )
  for (case in cases) {
    args <- modifyList(competing_args(n = 60, valid = TRUE, early_stopping_rounds = 0L),
                       case$change)
    fit <- call_competing(args)
    expect_identical(fit$best_iteration, case$best)
    expect_identical(fit$stopping_reason, case$reason)
    expect_length(fit$validation_history, case$history)
    expect_identical(lengths(lapply(fit$fits, `[[`, "trees")), c(case$trees, case$trees))
  }
  expect_identical(call_competing(competing_args(ntrees = 0L))$feature_importance, c(0, 0, 0))
  expect_output(call_competing(competing_args(n = 30, ntrees = 120L, max_depth = 1L,
                                              verbose = TRUE)),
                "^trained tree 50/120\ntrained tree 100/120\ntrained tree 120/120$")
})

test_that("fits are reproducible and do not depend on the thread count", {
  args <- competing_args(n = 200, n_causes = 3L, valid = TRUE, early_stopping_rounds = 10L,
                         subsample = 0.8, colsample = 0.7, max_depth = 4L, min_node_size = 2L)
  x <- args$x
  args$x <- cbind(x, x^2, x[, 1] * x[, 2])  # enough work items for a parallel level
  args$x_valid <- args$x[seq_len(nrow(args$x_valid)), ]
  one <- call_competing(args)
  expect_identical(call_competing(args), one)
  expect_identical(call_competing(modifyList(args, list(n_threads = 2L))), one)
  expect_identical(call_competing(modifyList(args, list(n_threads = -1L))), one)
  expect_identical(call_competing(modifyList(args, list(n_threads = .Machine$integer.max))), one)
  expect_false(identical(call_competing(modifyList(args, list(seed = 8L))), one))
})

test_that("malformed arguments fail with clear messages", {
  n <- 80
  cases <- list(
    list(change = list(x = 1:10), msg = "Not a matrix."),
    list(change = list(time = 1:3), msg = "`time` and `status` must match `nrow(x)`."),
    list(change = list(status = 1L, n_causes = 1L), msg = "`time` and `status` must match `nrow(x)`."),
    list(change = list(n_causes = 1L), msg = "`ccsh` needs at least two causes."),
    list(change = list(n_causes = NA_integer_), msg = "`ccsh` needs at least two causes."),
    list(change = list(n_causes = c(2L, 3L)), msg = "Expecting a single value: [extent=2]."),
    list(change = list(n_causes = .Machine$integer.max), msg = "the fit needs about"),
    list(change = list(x_valid = 1:3), msg = "Not a matrix."),
    # Every scalar converts before the validation data, which convert in order.
    list(change = list(early_stopping_rounds = 1:2, x_valid = 1:3),
         msg = "Expecting a single value: [extent=2]."),
    list(change = list(early_stopping_rounds = 1:2, status_valid = list(1)),
         msg = "Expecting a single value: [extent=2]."),
    list(change = list(x_valid = 1:3, time_valid = list(1)), msg = "Not a matrix."),
    list(change = list(time_valid = list(1), status_valid = list(1)),
         msg = "Not compatible with requested type: [type=list; target=double]."),
    list(change = list(x_valid = matrix(0, 5, 2), early_stopping_rounds = 2L),
         msg = "`x_valid` must have as many columns as `x`."),
    list(change = list(x_valid = matrix(0, 5, 3), time_valid = 1:4, status_valid = rep(1L, 5),
                       early_stopping_rounds = 2L),
         msg = "`time_valid` must have at least `nrow(x_valid)` elements."),
    list(change = list(x_valid = matrix(0, 5, 3), time_valid = 1:5, status_valid = 1L,
                       early_stopping_rounds = 2L),
         msg = "`status_valid` must have at least `nrow(x_valid)` elements.")
  )
  for (case in cases) {
    expect_error(call_competing(modifyList(competing_args(n = n), case$change)), case$msg,
                 fixed = TRUE)
  }
  # Shapes that do not matter while validation is off are not checked.
  off <- list(x_valid = matrix(0, 5, 2), time_valid = 1, status_valid = integer(0))
  expect_length(call_competing(modifyList(competing_args(n = n, ntrees = 1L), off))$fits, 2)
})

test_that("extreme integer arguments are harmless", {
  cases <- list(list(min_node_size = .Machine$integer.max),
                list(min_node_size = -.Machine$integer.max),
                list(max_depth = 1000000L), list(max_depth = -5L),
                list(max_bins = .Machine$integer.max),
                list(ntrees = .Machine$integer.max, early_stopping_rounds = 1L, valid = TRUE,
                     learning_rate = 0))
  for (case in cases) {
    fit <- call_competing(do.call(competing_args, c(list(n = 40), case)))
    expect_length(fit$fits, 2)
  }
  expect_identical(length(fit$fits[[1]]$trees), 2L)  # no improvement after the first
})

test_that("cause-specific scores rank held-out mgus2 subjects better than chance", {
  d <- survival::mgus2
  time <- ifelse(d$pstat == 0, d$futime, d$ptime)
  status <- as.integer(ifelse(d$pstat == 0, 2L * d$death, 1L))  # 1 progression, 2 death
  x <- cbind(age = d$age, male = as.numeric(d$sex == "M"), hgb = d$hgb, creat = d$creat,
             mspike = d$mspike)
  set.seed(1)
  test <- sample(nrow(x), nrow(x) %/% 3)
  fit <- call_competing(competing_args(x = x[-test, ], time = time[-test], status = status[-test],
                                       ntrees = 60L, learning_rate = 0.05, max_depth = 2L,
                                       min_node_size = 10L, max_bins = 32L, x_valid = x[0, ],
                                       time_valid = numeric(0), status_valid = integer(0)))
  for (k in 1:2) {
    score <- score_model(fit$fits[[k]], x[test, ])
    cindex <- survival::concordance(survival::Surv(time[test], status[test] == k) ~ score,
                                    reverse = TRUE)$concordance
    expect_gt(cindex, 0.5)
  }
})

test_that("empty training data fits one-node trees for two causes", {
  args <- competing_args()
  args$x <- args$x[0, , drop = FALSE]
  args$time <- numeric(0)
  args$status <- integer(0)
  fit <- call_competing(args)
  expect_length(fit$fits, 2L)
  for (cause in fit$fits) {
    expect_length(cause$trees, args$ntrees)
    expect_true(all(vapply(cause$trees, function(t) length(t$feature) == 1L, logical(1))))
  }
})

test_that("more causes than rows and a negative ntrees give regular results", {
  # Three causes on two rows: each cause keeps its own one-node trees.
  args <- competing_args(n = 2, n_causes = 3L, ntrees = 2L)
  fit <- call_competing(args)
  expect_length(fit$fits, 3L)
  for (cause in fit$fits) expect_length(cause$trees, 2L)
  # No iteration at all: the empty result, with or without validation.
  for (valid in c(FALSE, TRUE)) {
    fit <- call_competing(competing_args(ntrees = -1L, valid = valid))
    expect_length(fit$fits, 2L)
    expect_length(fit$fits[[1]]$trees, 0L)
    expect_identical(fit$best_iteration, 0L)
    expect_identical(fit$validation_history, numeric(0))
    expect_identical(fit$stopping_reason, if (valid) "max_ntrees" else "disabled")
  }
})
