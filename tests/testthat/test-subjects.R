# Subject ids: the row sample keeps or drops all of a subject's rows at once,
# the folds of quoria_cv() are formed by subject, and counting-process rows
# without an id draw a warning.

heart_x <- function() {
  h <- survival::heart
  list(x = h[c("age", "year", "surgery", "transplant")],
       y = survival::Surv(h$start, h$stop, h$event), id = h$id, h = h)
}

test_that("a subject's rows are sampled together: identical copies fit as one weighted row", {
  # Each subject's rows are copies of one row, shuffled so that subjects first
  # appear out of order. Sampled by subject, the copies are the subject's row
  # with its number of copies as case weight: the same draws (one per subject,
  # in the order of first rows) and the same gradient and hessian sums.
  set.seed(11)
  s <- 60
  base_x <- matrix(round(rnorm(s * 3), 2), s, 3)
  base_y <- base_x[, 1] - base_x[, 2]^2 + rnorm(s, sd = 0.3)
  copies <- sample(1:3, s, TRUE)
  rows <- sample(rep(seq_len(s), copies))
  first <- unique(rows)
  # min_node_size counts rows, min_hess the weight here: nodes are searched by
  # weight alike. Small nodes are left unsearched: in them two features may cut
  # the sampled rows alike, and rounding alone would pick one.
  args <- list(objective = "regression", ntrees = 8, max_depth = 3, min_node_size = 1,
               min_hess = 8, subsample = 0.5, colsample = 0.8, seed = 5, n_threads = 1)
  by_id <- do.call(quoria, c(list(base_x[rows, ], base_y[rows], id = rows), args))
  weighted <- do.call(quoria, c(list(base_x[first, ], base_y[first], weights = copies[first]),
                                args))
  for (t in seq_along(weighted$trees)) {
    a <- by_id$trees[[t]]
    b <- weighted$trees[[t]]
    expect_identical(a$feature, b$feature)
    expect_identical(a$threshold, b$threshold)
    expect_equal(a$value, b$value, tolerance = 1e-10)
  }
  expect_equal(predict(by_id, base_x), predict(weighted, base_x), tolerance = 1e-10)
  # Rows sampled one by one split the copies and give another model.
  by_row <- do.call(quoria, c(list(base_x[rows, ], base_y[rows]), args))
  expect_false(isTRUE(all.equal(predict(by_row, base_x), predict(weighted, base_x))))
})

test_that("id = 1:n is the model without id bit for bit, and an id fit is one on any thread count", {
  d <- heart_x()
  n <- nrow(d$x)
  fit <- function(...) quoria(d$x, d$y, objective = "cox", ntrees = 6, max_depth = 3,
                              subsample = 0.5, seed = 3, ...)
  strip <- function(m) {
    attr(m, "info")[c("call", "n_threads")] <- NULL
    m
  }
  suppressWarnings(plain <- fit(n_threads = 1))
  expect_identical(strip(fit(id = seq_len(n), n_threads = 1)), strip(plain))
  one <- fit(id = d$id, n_threads = 1)
  expect_identical(strip(fit(id = d$id, n_threads = 2)), strip(one))
  # Any labels of the same subjects: factor, character, codes in another order.
  expect_identical(strip(fit(id = paste0("p", d$id), n_threads = 1)), strip(one))
  expect_identical(strip(fit(id = factor(-d$id), n_threads = 1)), strip(one))
  expect_false(identical(one$trees, plain$trees))
  # The cluster() term of a formula is the id, no feature.
  f <- quoria(survival::Surv(start, stop, event) ~ age + year + surgery + transplant +
                cluster(id), data = d$h, objective = "cox", ntrees = 6, max_depth = 3,
              subsample = 0.5, seed = 3, n_threads = 1)
  expect_identical(f$trees, one$trees)
  # So is `id =`, a column of the data or an expression in its columns, in
  # every formula form.
  form <- survival::Surv(start, stop, event) ~ age + year + surgery + transplant
  args <- list(objective = "cox", ntrees = 6, max_depth = 3, subsample = 0.5, seed = 3,
               n_threads = 1)
  expect_identical(do.call(quoria, c(list(form, d$h, id = quote(id)), args))$trees, one$trees)
  expect_identical(do.call(quoria, c(list(form, d$h, id = quote(paste0("p", id))), args))$trees,
                   one$trees)
  cv_id <- quoria_cv(form, d$h, "cox", id = id, ntrees = 3, seed = 3, n_threads = 1)
  cv_cluster <- quoria_cv(update(form, . ~ . + cluster(id)), d$h, "cox", ntrees = 3, seed = 3,
                          n_threads = 1)
  expect_identical(cv_id$folds, cv_cluster$folds)
  expect_identical(cv_id$fold_history, cv_cluster$fold_history)
  tune_id <- quoria_tune(form, d$h, "cox", id = id, ntrees = 3, seed = 3, n_threads = 1,
                         nfold = 3, grid = list(max_depth = 1:2))
  expect_identical(tune_id$folds, quoria_cv(form, d$h, "cox", id = id, ntrees = 3, seed = 3,
                                            n_threads = 1, nfold = 3)$folds)
  bad <- d$h
  bad$id[5] <- NA
  cases <- list(
    list(quote(quoria(form, d$h, "cox", id = no_such_column)), "no_such_column"),
    list(quote(quoria(form, bad, "cox", id = id)), "`id` must not contain missing values."),
    list(quote(quoria(form, d$h, "cox", id = 1:3)),
         "`id` must have one value per row of `data` (172); it has 3."),
    list(quote(quoria(update(form, . ~ . + cluster(id)), d$h, "cox", id = id)),
         "`id` and a cluster() term both give the subjects of the rows: give one of them.")
  )
  for (case in cases) {
    expect_error(suppressWarnings(eval(case[[1]])), case[[2]], fixed = TRUE)
  }
  # Competing risks take an id in both forms alike.
  set.seed(4)
  m <- 120
  subj <- sort(sample(1:40, m, TRUE))
  xc <- matrix(rnorm(m * 2), m, 2)
  tc <- rexp(m)
  sc <- sample(0:2, m, TRUE)
  c1 <- quoria_competing(xc, tc, sc, ntrees = 5, subsample = 0.5, seed = 2, id = subj,
                         n_threads = 1)
  c2 <- quoria_competing(xc, tc, sc, ntrees = 5, subsample = 0.5, seed = 2, id = subj,
                         n_threads = 2)
  expect_identical(model_list(c1), model_list(c2))
})

test_that("quoria_cv() forms its folds by subject", {
  d <- heart_x()
  cv <- quoria_cv(d$x, d$y, objective = "cox", nfold = 4, id = d$id, ntrees = 4, max_depth = 2,
                  subsample = 0.7, seed = 9, n_threads = 1)
  expect_true(all(tapply(cv$folds, d$id, function(f) length(unique(f)) == 1L)))
  # Groups of whole subjects are taken as they are; groups splitting one are refused.
  g <- (d$id - 1L) %/% 10L
  cv_g <- quoria_cv(d$x, d$y, objective = "cox", nfold = 4, id = d$id, groups = g, ntrees = 4,
                    max_depth = 2, seed = 9, n_threads = 1)
  expect_true(all(tapply(cv_g$folds, g, function(f) length(unique(f)) == 1L)))
  expect_error(quoria_cv(d$x, d$y, objective = "cox", id = d$id, groups = seq_len(nrow(d$x)),
                         ntrees = 4),
               "`groups` splits the rows of a subject of `id`", fixed = TRUE)
  # Without id, the warning comes once, not once per fold.
  msgs <- character(0)
  withCallingHandlers(
    quoria_cv(d$x, d$y, objective = "cox", nfold = 3, ntrees = 2, seed = 1),
    warning = function(w) {
      msgs <<- c(msgs, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(sum(grepl("several per subject", msgs)), 1L)
  expect_identical(length(msgs), 1L)
})

test_that("counting-process rows without an id draw a warning; one row per subject does not", {
  d <- heart_x()
  expect_warning(quoria(d$x, d$y, objective = "cox", ntrees = 2),
                 "rows look like several per subject", fixed = TRUE)
  expect_warning(quoria(survival::Surv(start, stop, event) ~ age + transplant, d$h,
                        objective = "cox", ntrees = 2),
                 "give `id`", fixed = TRUE)
  expect_no_warning(quoria(d$x, d$y, objective = "cox", ntrees = 2, id = d$id))
  # Delayed entry, one row per subject: no row starts where another stops.
  set.seed(2)
  entry <- runif(50, 0, 1)
  y1 <- survival::Surv(entry, entry + rexp(50) + 0.01, rbinom(50, 1, 0.6))
  expect_no_warning(quoria(matrix(rnorm(50)), y1, objective = "cox", ntrees = 2))
  # Whole-number entry ages that now and then meet another subject's exit.
  entry <- sample(40:60, 50, TRUE)
  exit <- entry + round(rexp(50, 0.2), 2) + 0.01
  exit[1:5] <- entry[6:10]
  y2 <- survival::Surv(entry, pmax(exit, entry + 0.01), rbinom(50, 1, 0.6))
  expect_no_warning(quoria(matrix(rnorm(50)), y2, objective = "cox", ntrees = 2))
})

test_that("malformed ids are errors naming the argument", {
  d <- heart_x()
  n <- nrow(d$x)
  bad <- list(
    list(id = d$id[-1], msg = "`id` must have one entry per row of `x`"),
    list(id = replace(d$id, 3, NA), msg = "`id` must not contain missing values"),
    list(id = cbind(d$id, d$id), msg = "`id` must be a vector or factor"),
    list(id = as.list(d$id), msg = "`id` must be a vector or factor")
  )
  for (case in bad) {
    expect_error(quoria(d$x, d$y, objective = "cox", ntrees = 2, id = case$id), case$msg,
                 fixed = TRUE)
  }
  expect_error(quoria_competing(d$x, d$h$stop, rep(0:2, length.out = n), ntrees = 2,
                                id = d$id[1:5]),
               "`id` must have one entry per row", fixed = TRUE)
  # The native entry checks its codes: whole numbers 1 ... n, training rows only.
  x <- matrix(as.double(1:6), 6, 1)
  r <- list(time = as.double(1:6), status = rep(1L, 6))
  p <- entry_params("regression", ntrees = 1L, subsample = 0.5)
  entry <- function(response, valid = NULL) {
    .Call(quoria:::quoria_boost_cpp, x, response, p, valid)
  }
  for (case in list(list(id = c(1, 1, 2, 2, 3, 0), msg = "element 6 is 0"),
                    list(id = c(1, 1, 2, 2, 3, 7), msg = "subject codes 1 ... 6"),
                    list(id = c(1, 1.5, 2, 2, 3, 3), msg = "must hold whole numbers"),
                    list(id = c(1, NA, 2, 2, 3, 3), msg = "must hold whole numbers"),
                    list(id = 1:5, msg = "must have one element per row"),
                    list(id = "a", msg = "must be a numeric vector"))) {
    expect_error(entry(c(r, list(id = case$id))), case$msg, fixed = TRUE)
  }
  expect_error(entry(r, c(list(x = x), r, list(id = 1:6))), "`valid$id` is not read",
               fixed = TRUE)
  expect_silent(entry(c(r, list(id = c(2L, 2L, 5L, 5L, 1L, 1L)))))
})
