# Leaf indices, node covers and per-feature contributions (TreeSHAP), checked
# against tree walks and Shapley values computed in R from their definition.

# with_covers() (helper-data.R) checks the covers a fit stored against a walk of
# its training rows.

# Shapley values from their definition: v(S) is the tree's expectation when
# only the features in S are known (splits on them follow the row, the others
# average their children weighted by cover), and phi_j sums
# |S|! (p - |S| - 1)! / p! (v(S + j) - v(S)) over every S without j.
# v is computed for all 2^p subsets at once, one entry per subset.
shapley_reference <- function(model, covers, x) {
  p <- ncol(x)
  masks <- 0:(2^p - 1)
  known <- vapply(seq_len(p), function(j) bitwAnd(masks, 2^(j - 1)) > 0, logical(2^p))
  known <- matrix(known, 2^p)
  size <- rowSums(known)
  bins <- ref_bins(x, model$cuts)
  out <- matrix(0, nrow(x), p + 1)
  for (i in seq_len(nrow(x))) {
    v <- rep(model$init_score, 2^p)
    for (t in seq_along(model$trees)) {
      tree <- model$trees[[t]]
      cover <- covers[[t]]
      visit <- function(k) {
        f <- tree$feature[k] + 1L
        if (f <= 0L) return(rep(tree$value[k], 2^p))
        l <- tree$left[k] + 1L
        r <- tree$right[k] + 1L
        vl <- visit(l)
        vr <- visit(r)
        followed <- if (goes_left(tree, k, bins[i, f])) vl else vr
        ifelse(known[, f], followed, (cover[l] * vl + cover[r] * vr) / cover[k])
      }
      v <- v + model$learning_rate * visit(1L)
    }
    for (j in seq_len(p)) {
      without <- which(!known[, j])
      w <- factorial(size[without]) * factorial(p - size[without] - 1) / factorial(p)
      out[i, j] <- sum(w * (v[without + 2^(j - 1)] - v[without]))
    }
    out[i, p + 1L] <- v[1L]
  }
  out
}

test_that("contributions equal Shapley values from their definition", {
  mg <- r_mgus(200)
  lung <- r_lung()
  # Up to six features, missing values in mgus, features split again deeper
  # in the same tree; a competing-risks fit is checked cause by cause.
  x6 <- cbind(lung$x, noise = seq_len(nrow(lung$x)) %% 7)
  cases <- list(
    list(x = x6, fit = r_fit(x6, lung$time, "regression", ntrees = 4, max_depth = 4)),
    list(x = mg$x, fit = r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray",
                               ntrees = 4, max_depth = 4)),
    list(x = mg$x, fit = r_competing(mg$x, mg$time, mg$event, ntrees = 3, max_depth = 4))
  )
  for (case in cases) {
    fit <- with_covers(case$fit, case$x)
    rows <- case$x[unique(c(1:6, utils::head(which(!stats::complete.cases(case$x)), 2))), ]
    contrib <- quoria:::predict_contrib(fit, rows)
    covers <- attr(fit, "info")$node_covers
    outputs <- quoria:::n_outputs(fit)
    contrib <- array(contrib, c(nrow(rows), ncol(rows) + 1L, outputs))
    for (k in seq_len(outputs)) {
      expected <- shapley_reference(output_model(fit, k), covers, rows)
      expect_equal(contrib[, , k], expected, tolerance = 1e-12, ignore_attr = TRUE)
    }
  }
})

test_that("a hand-built tree with a repeated feature and missing values matches its definition", {
  # Feature 1 splits at the root and again below; missing values go right at
  # the root and left below it. Covers are uneven, as real ones are.
  tree <- list(feature = c(0L, 1L, 0L, -1L, -1L, 2L, -1L, -1L, -1L),
               threshold = c(2L, 1L, 1L, -1L, -1L, 1L, -1L, -1L, -1L),
               missing_left = c(FALSE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE),
               left = c(1L, 3L, 5L, -1L, -1L, 7L, -1L, -1L, -1L),
               right = c(2L, 4L, 6L, -1L, -1L, 8L, -1L, -1L, -1L),
               value = c(0, 0, 0, 1.5, -2, 0, 0.25, 4, -1))
  # A second tree where no training row reached one child.
  empty <- list(feature = c(1L, -1L, -1L), threshold = c(1L, -1L, -1L),
                missing_left = c(FALSE, TRUE, TRUE), left = c(1L, -1L, -1L),
                right = c(2L, -1L, -1L), value = c(0, -3, 7))
  covers <- list(c(100, 30, 70, 10, 20, 45, 25, 5, 40), c(100, 100, 0))
  model <- list(init_score = 0.5, cuts = list(c(1, 2), c(0), c(0)), trees = list(tree, empty),
                learning_rate = 0.3)
  grid <- c(NA, 0.5, 1.5, 2.5)
  x <- as.matrix(expand.grid(a = grid, b = c(NA, -1, 1), c = c(NA, -1, 1)))
  contrib <- .Call(quoria:::quoria_contrib_cpp, model, x, covers, 1L)
  expect_equal(contrib[, , 1], shapley_reference(model, covers, x), tolerance = 1e-12)
  expect_equal(rowSums(contrib[, , 1]), score_model(model, x), tolerance = 1e-14)
  expect_identical(.Call(quoria:::quoria_leaf_index_cpp, model, x, 1L), leaf_walk(model, x))
})

test_that("contributions add up to the link prediction for every objective and cause", {
  lung <- r_lung()
  mg <- r_mgus()
  s <- survival::Surv(lung$time, lung$status)
  cases <- list(
    list(objective = "regression", y = lung$time, x = lung$x),
    list(objective = "binary", y = lung$status, x = lung$x),
    list(objective = "cox", y = s, x = lung$x),
    list(objective = "aft", y = s, x = lung$x),
    list(objective = "pexp", y = cbind(lung$time, lung$status), x = lung$x),
    list(objective = "finegray", y = cbind(mg$time, mg$code), x = mg$x)
  )
  for (case in cases) {
    fit <- with_covers(r_fit(case$x, case$y, case$objective, ntrees = 8, max_depth = 4),
                       case$x)
    for (k in c(8L, 3L, 0L)) {
      contrib <- quoria:::predict_contrib(fit, case$x, ntrees = k)
      expect_identical(dim(contrib), c(nrow(case$x), ncol(case$x) + 1L))
      expect_identical(colnames(contrib), c(colnames(case$x), "(bias)"))
      eta <- predict(fit, case$x, type = "link", ntrees = k)
      expect_equal(rowSums(contrib), eta, tolerance = 1e-12, info = case$objective)
    }
    # The bias is the same for every row.
    expect_length(unique(contrib[, "(bias)"]), 1L)
  }

  cr <- with_covers(r_competing(mg$x, mg$time, mg$event, ntrees = 8, max_depth = 4), mg$x)
  contrib <- quoria:::predict_contrib(cr, mg$x)
  expect_identical(dimnames(contrib), list(NULL, c(colnames(mg$x), "(bias)"), c("pcm", "death")))
  eta <- predict(cr, mg$x, type = "link")
  expect_equal(apply(contrib, c(1L, 3L), sum), eta, tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("unused features get exactly zero and a lone driver takes all the variance", {
  set.seed(3)
  n <- 300
  x <- cbind(driver = runif(n), noise1 = rnorm(n), constant = 1, noise2 = rnorm(n))
  y <- ifelse(x[, "driver"] > 0.5, 2, -1) + x[, "driver"]
  fit <- with_covers(r_fit(x, y, "regression", ntrees = 20, max_depth = 3, lambda = 0), x)
  used <- unique(unlist(lapply(fit$trees, function(tree) tree$feature[tree$feature >= 0]))) + 1L
  expect_identical(used, 1L)
  contrib <- quoria:::predict_contrib(fit, x)
  expect_true(all(contrib[, -c(1L, 5L)] == 0))
  eta <- predict(fit, x, type = "link")
  expect_equal(contrib[, "driver"], eta - mean(eta), tolerance = 1e-12)

  # The same through a survival objective where one feature cannot split at
  # all (a constant) and another is never chosen.
  lung <- r_lung()
  xl <- cbind(lung$x, constant = 2)
  cox <- with_covers(r_fit(xl, survival::Surv(lung$time, lung$status), "cox", ntrees = 5,
                           max_depth = 2), xl)
  used <- unique(unlist(lapply(cox$trees, function(tree) tree$feature[tree$feature >= 0]))) + 1L
  unused <- setdiff(seq_len(ncol(xl)), used)
  expect_true(ncol(xl) %in% unused)
  contrib <- quoria:::predict_contrib(cox, xl)
  expect_true(all(contrib[, unused] == 0))
})

test_that("leaf indices follow the walk of prediction, missing values included", {
  mg <- r_mgus()
  x <- mg$x
  x[1:10, "age"] <- NA
  fit <- r_fit(x, survival::Surv(mg$time, mg$event), "finegray", ntrees = 6, max_depth = 4)
  leaf <- quoria:::predict_leaf(fit, x)
  expect_identical(leaf, leaf_walk(model_list(fit), x))
  expect_identical(quoria:::predict_leaf(fit, x, ntrees = 2), leaf[, 1:2])
  expect_identical(dim(quoria:::predict_leaf(fit, x, ntrees = 0)), c(nrow(x), 0L))
  expect_identical(dim(quoria:::predict_leaf(fit, x[0, , drop = FALSE])), c(0L, 6L))
  # Each row's leaf values are its prediction.
  lr <- fit$learning_rate
  score <- fit$init_score + rowSums(vapply(1:6, function(t) {
    fit$trees[[t]]$value[leaf[, t] + 1L] * lr
  }, numeric(nrow(x))))
  expect_equal(score, predict(fit, x, type = "link"), tolerance = 1e-14)

  # The causes of a competing-risks fit share their trees: one matrix serves all.
  cr <- r_competing(x, mg$time, mg$event, ntrees = 4)
  expect_identical(quoria:::predict_leaf(cr, x), leaf_walk(model_list(cr), x))
})

test_that("covers count the training rows reaching each node", {
  lung <- r_lung()
  fit <- r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox", ntrees = 5)
  covers <- attr(fit, "info")$node_covers
  leaf <- leaf_walk(model_list(fit), lung$x)
  for (t in 1:5) {
    tree <- fit$trees[[t]]
    expect_identical(covers[[t]][1L], as.double(nrow(lung$x)))
    leaves <- which(tree$feature < 0)
    expect_identical(covers[[t]][leaves], as.double(tabulate(leaf[, t] + 1L, length(leaves) * 2L)[leaves]))
    split <- which(tree$feature >= 0)
    expect_identical(covers[[t]][split],
                     covers[[t]][tree$left[split] + 1L] + covers[[t]][tree$right[split] + 1L])
  }
  # Sampled and unsampled rows alike, for a competing-risks fit too.
  sub <- r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox", ntrees = 5,
               subsample = 0.5)
  with_covers(sub, lung$x)
  mg <- r_mgus()
  with_covers(r_competing(mg$x, mg$time, mg$event, ntrees = 4, subsample = 0.7), mg$x)
})

test_that("results depend neither on the thread count nor on the other rows", {
  mg <- r_mgus()
  fit <- with_covers(r_competing(mg$x, mg$time, mg$event, ntrees = 10, max_depth = 5), mg$x)
  runs <- lapply(c(1L, 2L, 3L), function(threads) {
    info <- attr(fit, "info")
    info$n_threads <- threads
    attr(fit, "info") <- info
    list(quoria:::predict_contrib(fit, mg$x), quoria:::predict_leaf(fit, mg$x))
  })
  expect_identical(runs[[2]], runs[[1]])
  expect_identical(runs[[3]], runs[[1]])
  # Many rows have each tree's coefficients tabulated first; a single row has
  # them computed on the spot, by the same code.
  one_by_one <- lapply(c(1L, 7L, 250L), function(i) {
    quoria:::predict_contrib(fit, mg$x[i, , drop = FALSE])
  })
  for (k in 1:3) {
    expect_identical(one_by_one[[k]], runs[[1]][[1]][c(1L, 7L, 250L)[k], , , drop = FALSE])
  }
})

test_that("SHAP importance and the dependence plot", {
  lung <- r_lung()
  fit <- with_covers(r_fit(lung$df, survival::Surv(lung$time, lung$status), "cox",
                           ntrees = 10), lung$x)
  imp <- quoria:::shap_importance(fit, lung$df)
  contrib <- quoria:::predict_contrib(fit, lung$x)
  expect_equal(imp, sort(colMeans(abs(contrib[, 1:5])), decreasing = TRUE))
  expect_identical(quoria:::shap_importance(fit, lung$df[, rev(names(lung$df))]), imp)

  mg <- r_mgus()
  cr <- with_covers(r_competing(mg$x, mg$time, mg$event, ntrees = 5), mg$x)
  imp <- quoria:::shap_importance(cr, mg$x)
  expect_identical(colnames(imp), c("pcm", "death"))
  expect_setequal(rownames(imp), colnames(mg$x))
  expect_false(is.unsorted(rev(rowSums(imp))))

  # A factor feature is one column of codes: one contribution, drawn by level.
  df <- lung$df
  df$ecog <- factor(c("active", "ambulatory", "in bed < 50%", "in bed > 50%")[df$ph.ecog + 1])
  df$ph.ecog <- NULL
  ff <- r_fit(df, survival::Surv(lung$time, lung$status), "cox", ntrees = 10)
  xf <- quoria:::newdata_matrix(df, ff, attr(ff, "info"))
  ff <- with_covers(ff, df)
  expect_equal(rowSums(quoria:::predict_contrib(ff, xf)), predict(ff, df, type = "link"),
               tolerance = 1e-12)

  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({
    grDevices::dev.off()
    unlink(path)
  })
  shown <- quoria:::plot_dependence(fit, lung$df, "age", main = "age")
  expect_identical(shown$contribution, unname(contrib[, "age"]))
  shown <- quoria:::plot_dependence(ff, df, "ecog")
  expect_identical(as.character(shown$value), as.character(df$ecog))
  expect_identical(levels(shown$value), attr(ff, "info")$features$levels$ecog)
  shown <- quoria:::plot_dependence(cr, mg$x, 3, cause = "death")
  expect_identical(shown$contribution, unname(quoria:::predict_contrib(cr, mg$x)[, 3, "death"]))
  expect_identical(shown$value, unname(mg$x[, 3]))
})

test_that("bad input gets clear errors", {
  lung <- r_lung()
  mg <- r_mgus()
  fit <- with_covers(r_fit(lung$x, lung$time, "regression", ntrees = 3), lung$x)
  # A model saved by a version that did not store covers.
  plain <- fit
  info <- attr(plain, "info")
  info$node_covers <- NULL
  attr(plain, "info") <- info
  cr <- with_covers(r_competing(mg$x, mg$time, mg$event, ntrees = 3), mg$x)
  cases <- list(
    list(quote(quoria:::predict_contrib(plain, lung$x)),
         "`object` has no node covers (the training rows reaching each node), which contributions need: it was fitted by an older version of quoria. Refit it with quoria() to explain its predictions."),
    list(quote(quoria:::predict_contrib(fit, lung$x, ntrees = 4)),
         "`ntrees` must be a single whole number between 0 and 3."),
    list(quote(quoria:::predict_leaf(cr, mg$x, ntrees = 4)),
         "`ntrees` must be a single whole number between 0 and 3."),
    list(quote(quoria:::shap_importance(fit, lung$df[, -2])),
         "`newdata` lacks columns the model was trained on: `sex`."),
    list(quote(quoria:::shap_importance(fit, lung$x[0, ])), "`newdata` must have at least one row."),
    list(quote(quoria:::plot_dependence(fit, lung$x, "weight")),
         "`feature` \"weight\" is not a feature of the model."),
    list(quote(quoria:::plot_dependence(fit, lung$x, 6)),
         "`feature` must be a single whole number between 1 and 5."),
    list(quote(quoria:::plot_dependence(fit, lung$x)), "`feature` is required"),
    list(quote(quoria:::plot_dependence(fit, lung$x, 1, cause = 1)),
         "`cause` is used only for competing-risks fits."),
    list(quote(quoria:::plot_dependence(cr, mg$x, 1, cause = "relapse")),
         "`cause` must be one of \"pcm\", \"death\".")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("malformed model lists and covers fail the reader's checks", {
  tree <- list(feature = c(0L, -1L, -1L), threshold = c(1L, -1L, -1L),
               missing_left = c(TRUE, TRUE, TRUE), left = c(1L, -1L, -1L),
               right = c(2L, -1L, -1L), value = c(0, 1, 2))
  model <- list(init_score = 0, cuts = list(c(1, 2)), trees = list(tree), learning_rate = 1)
  x <- matrix(c(0, 1.5, 3, NA))
  covers <- list(c(4, 3, 1))
  contrib <- function(m, cv = covers) .Call(quoria:::quoria_contrib_cpp, m, x, cv, 1L)
  leaf <- function(m) .Call(quoria:::quoria_leaf_index_cpp, m, x, 1L)
  # modifyList() would merge the unnamed lists of trees and cuts, not replace them.
  set <- function(m, key, value) {
    m[[key]] <- value
    m
  }
  twice <- modifyList(tree, list(left = c(1L, -1L, -1L), right = c(1L, -1L, -1L)))
  other <- modifyList(tree, list(threshold = c(2L, -1L, -1L)))
  cases <- list(
    list(quote(leaf(model[c("init_score", "cuts", "learning_rate")])),
         "Index out of bounds: [index='trees']."),
    list(quote(leaf(unname(model))), "Object was created without names."),
    list(quote(leaf(set(model, "trees", list(tree[-6])))),
         "Index out of bounds: [index='value']."),
    list(quote(contrib(model[-1])), "Index out of bounds: [index='init_score']."),
    list(quote(contrib(list(model))), "Object was created without names."),
    list(quote(contrib(tree$value)), "`model` must be a model list."),
    list(quote(leaf(tree$value)), "`model` must be a model list."),
    list(quote(contrib(model, list())), "`covers` needs one vector per tree: it has 0 for 1 trees."),
    list(quote(contrib(model, list(c(4, 3)))),
         "`covers[[1]]` has 2 elements for the 3 nodes of its tree."),
    list(quote(contrib(model, list(c(4, NA, 1)))),
         "`covers[[1]]` must hold finite, non-negative counts; node 1 does not."),
    list(quote(contrib(model, list(c(5, 3, 1)))),
         "`covers[[1]]`: the cover of split node 0 must be positive and the sum of its children's."),
    list(quote(contrib(model, list(c(0, 0, 0)))),
         "`covers[[1]]`: the cover of split node 0 must be positive and the sum of its children's."),
    list(quote(contrib(model, list("a"))), "`covers[[1]]` must be a numeric vector, not character."),
    list(quote(contrib(set(model, "trees", list(twice)))),
         "`model$trees[[1]]`: node 1 is the child of 2 split nodes; every node but the root needs exactly one."),
    list(quote(contrib(set(model, "cuts", list()))),
         "`model$cuts` needs one cut vector per column of `x`: it has 0 for 1 columns.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  # Paths with more than 64 distinct features cannot be explained: a chain of
  # 65 splits, each on its own feature.
  k <- 65L
  chain <- list(feature = c(rbind(0:(k - 1L), -1L), -1L), threshold = rep(1L, 2L * k + 1L),
                missing_left = rep(TRUE, 2L * k + 1L),
                left = c(rbind(seq(1L, 2L * k - 1L, by = 2L), -1L), -1L),
                right = c(rbind(seq(2L, 2L * k, by = 2L), -1L), -1L),
                value = seq_len(2L * k + 1L))
  deep <- list(init_score = 0, cuts = rep(list(0), k), trees = list(chain), learning_rate = 1)
  cover <- rep(1, 2L * k + 1L)
  cover[seq(1L, 2L * k - 1L, by = 2L)] <- k:1 + 1  # the leaves below each split
  expect_error(.Call(quoria:::quoria_contrib_cpp, deep, matrix(1, 2, k), list(cover), 1L),
               "`model$trees[[1]]` splits on 65 distinct features along one path; contributions are computed for at most 64.",
               fixed = TRUE)

  # Two outputs: a column of leaf values each, explained as the model of each
  # column alone. Their values must be a nodes x outputs matrix.
  second <- set(model, "trees", list(modifyList(tree, list(value = c(9, -1, 3)))))
  paired <- modifyList(tree, list(value = cbind(c(0, 1, 2), c(9, -1, 3))))
  both <- set(set(model, "trees", list(paired)), "n_outputs", 2L)
  expect_identical(contrib(both), array(c(contrib(model), contrib(second)), c(4L, 2L, 2L)))
  expect_equal(rowSums(contrib(both)[, , 2]), score_model(second, x))
  expect_identical(leaf(both), leaf(model))
  shape <- "`model$trees[[1]]`: `value` must be a matrix of one row per node and one column per output (3 x 2)."
  whole <- "`model$n_outputs` must be one whole number of at least 1."
  cases <- list(
    list(set(model, "n_outputs", 2L), shape),
    list(set(set(model, "trees", list(modifyList(paired, list(value = c(paired$value))))),
             "n_outputs", 2L), shape),
    list(set(both, "n_outputs", 3L), sub("3 x 2", "3 x 3", shape, fixed = TRUE)),
    list(set(both, "n_outputs", 1L),
         "`model$trees[[1]]`: `value` has 6 elements but `feature` has 3; each vector holds one element per node."),
    list(set(both, "n_outputs", 0L), whole),
    list(set(both, "n_outputs", 1.5), whole),
    list(set(both, "n_outputs", NA_integer_), whole),
    list(set(both, "n_outputs", c(2L, 2L)), whole),
    list(set(both, "n_outputs", "2"), whole)
  )
  for (case in cases) {
    expect_error(contrib(case[[1]]), case[[2]], fixed = TRUE)
    expect_error(leaf(case[[1]]), case[[2]], fixed = TRUE)
  }
})
