# quoria_tune(): every setting cross-validated on the same folds, the best and
# the one-standard-error choices, the choice of the start, the refit, futures
# and progress, bad grids.

tune_veteran <- function(...) {
  quoria_tune(Surv(time, status) ~ trt + karno + diagtime + age + prior, survival::veteran,
              "cox", ntrees = 15, nfold = 3, seed = 4, n_threads = 2, ...)
}

test_that("each setting is quoria_cv on the same folds, and the best setting is refitted", {
  vet <- survival::veteran
  f <- Surv(time, status) ~ trt + karno + diagtime + age + prior
  grid <- data.frame(max_depth = c(1, 2, 3), learning_rate = c(0.3, 0.1, 0.2))
  tu <- tune_veteran(grid = grid)
  cvs <- lapply(seq_len(nrow(grid)), function(s) {
    quoria_cv(f, vet, "cox", ntrees = 15, nfold = 3, seed = 4, n_threads = 2,
              max_depth = grid$max_depth[s], learning_rate = grid$learning_rate[s])
  })
  for (s in seq_along(cvs)) {
    expect_identical(cvs[[s]]$folds, tu$folds)
    expect_identical(tu$curves$mean[, s], cvs[[s]]$history$mean)
    expect_identical(tu$results$best_iteration[s], cvs[[s]]$best_iteration)
    expect_identical(tu$results$se[s], cvs[[s]]$history$se[cvs[[s]]$best_iteration])
  }
  best <- which.min(tu$results$mean)
  expect_identical(tu$best_index, best)
  expect_identical(tu$best, list(max_depth = grid$max_depth[best],
                                 learning_rate = grid$learning_rate[best],
                                 ntrees = tu$results$best_iteration[best]))
  refit <- quoria(f, vet, "cox", ntrees = tu$best$ntrees, max_depth = tu$best$max_depth,
                  learning_rate = tu$best$learning_rate, seed = 4, n_threads = 2)
  expect_identical(model_list(tu$model), model_list(refit))
  expect_identical(model_list(eval(getCall(tu$model))), model_list(refit))
  expect_identical(predict(tu, vet[1:5, ]), predict(refit, vet[1:5, ]))
  # The one-se choice is within one se of the best, and no simpler model is.
  cost <- tu$best_1se$ntrees * tu$best_1se$max_depth
  limit <- tu$results$mean[best] + tu$results$se[best]
  m <- tu$curves$mean
  expect_lte(m[tu$best_1se$ntrees, tu$best_1se_index], limit)
  simpler <- outer(seq_len(nrow(m)), grid$max_depth) < cost
  expect_false(any(m[simpler] <= limit))
  expect_output(print(tu), "3 settings x 3 folds stratified by event status")
  expect_output(print(tu), "refitted on all rows with the best setting")
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  expect_identical(plot(tu), tu)
  expect_identical(plot(tu, type = "curves"), tu)
})

test_that("the one-se choice orders by trees x depth, then depth, then loss", {
  curve <- function(...) list(mean = c(...))
  # Best: setting 1 at 3 trees, loss 1.0 with se 0.1, so the limit is 1.1.
  cases <- list(
    # Fewest trees x depth: 4 trees of depth 1 beat 2 trees of depth 3.
    list(curves = list(curve(1.3, 1.2, 1.0), curve(1.2, 1.05, 1.1, 1.09)), depth = c(3, 1),
         want = list(setting = 2L, ntrees = 2L)),
    list(curves = list(curve(1.3, 1.05, 1.0), curve(1.2, 1.2, 1.1, 1.09)), depth = c(3, 1),
         want = list(setting = 2L, ntrees = 3L)),
    # Equal cost (2 x 2 = 4 x 1): the shallower trees.
    list(curves = list(curve(1.3, 1.1, 1.0), curve(1.2, 1.2, 1.2, 1.1)), depth = c(2, 1),
         want = list(setting = 2L, ntrees = 4L)),
    # Equal cost and depth: the lower loss; then the earlier setting.
    list(curves = list(curve(1.3, 1.1, 1.0), curve(1.2, 1.05, 1.2)), depth = c(2, 2),
         want = list(setting = 2L, ntrees = 2L)),
    list(curves = list(curve(1.3, 1.05, 1.0), curve(1.2, 1.05, 1.2)), depth = c(2, 2),
         want = list(setting = 1L, ntrees = 2L)),
    # Losses that are not finite are never chosen.
    list(curves = list(curve(NaN, Inf, 1.0), curve(1.2, 1.2, 1.2)), depth = c(1, 1),
         want = list(setting = 1L, ntrees = 3L)),
    # The linear start alone (no trees) is the simplest when within the limit;
    # a start of NA (the zero start) is no candidate.
    list(curves = list(curve(1.3, 1.1, 1.0), list(start = 1.08, mean = c(1.2, 1.0))),
         depth = c(1, 1), want = list(setting = 2L, ntrees = 0L)),
    list(curves = list(list(start = NA, mean = c(1.3, 1.0)), list(start = 1.15, mean = 1.05)),
         depth = c(1, 1), want = list(setting = 2L, ntrees = 1L))
  )
  for (case in cases) {
    expect_identical(quoria:::tune_1se(case$curves, case$depth, 1.1), case$want)
  }
})

test_that("with a linear truth the linear start alone is chosen; its loss is coxph's held-out partial likelihood; its refit has no trees", {
  set.seed(21)
  n <- 150
  x <- matrix(rnorm(n * 3), n, dimnames = list(NULL, c("a", "b", "c")))
  time <- rexp(n, exp(0.8 * x[, 1] - 0.6 * x[, 2] + 0.4 * x[, 3]))
  cens <- rexp(n, 0.3)
  y <- Surv(pmin(time, cens), as.integer(time <= cens))
  tu <- quoria_tune(x, y, "cox", ntrees = 20, nfold = 3, seed = 2, n_threads = 1,
                    grid = list(init = c("zero", "linear"), max_depth = 2))
  # With the linear start in the grid the one-se choice is refitted, and the
  # linear model alone is the simplest candidate.
  expect_identical(tu$selected, "1se")
  expect_identical(tu$best_1se, list(init = "linear", max_depth = 2, ntrees = 0L))
  expect_true(is.na(tu$curves$start_mean[1L]))
  # Iteration 0: on each fold, the held-out rows' Breslow partial likelihood
  # at the linear score fitted on the other folds, per held-out row.
  held_loss <- vapply(seq_len(tu$nfold), function(k) {
    held <- tu$folds == k
    lin <- quoria(x[!held, ], y[!held], "cox", ntrees = 0, init = "linear", seed = 2,
                  n_threads = 1)
    lp <- predict(lin, x[held, ])
    peer <- survival::coxph(y[held] ~ offset(lp), ties = "breslow")
    -peer$loglik[1L] / sum(held)
  }, numeric(1))
  expect_equal(tu$curves$start_mean[2L], mean(held_loss), tolerance = 1e-10)
  # The refit: the linear start alone, as quoria() fits it with 0 trees.
  m <- tu$model
  direct <- eval(getCall(m))
  expect_identical(predict(m, x[1:6, ]), predict(direct, x[1:6, ]))
  expect_identical(attr(m, "info")$linear, attr(direct, "info")$linear)
  lin <- attr(m, "info")$linear
  expect_equal(predict(tu, x[1:6, ]), drop(scale(x[1:6, ], lin$center, lin$scale) %*% lin$coef))
  surv <- predict(m, x[1:3, ], type = "survival", times = c(0.5, 1, 2))
  expect_true(all(is.finite(surv)) && all(diff(t(surv)) <= 0))
  for (type in c("response", "leaf", "contrib")) expect_no_error(predict(m, x[1:3, ], type = type))
  expect_true(all(importance(m) == 0))
  expect_output(print(m), "0 trees")
  expect_output(print(tu), "within one se of the best \\(trees x depth\\): init = linear, max_depth = 2, ntrees = 0")
  expect_output(print(tu), "refitted on all rows with the one-se choice")
  # select = "best" refits the lowest loss instead.
  tb <- quoria_tune(x, y, "cox", ntrees = 20, nfold = 3, seed = 2, n_threads = 1,
                    grid = list(init = c("zero", "linear"), max_depth = 2), select = "best")
  expect_identical(tb$results, tu$results)
  expect_identical(attr(tb$model, "info")$ntrees, tb$best$ntrees)
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  expect_identical(plot(tu, type = "curves"), tu)
  expect_identical(plot(tu), tu)
})

test_that("bad grids fail with messages naming the column or row, and change nothing", {
  vet <- survival::veteran
  x <- as.matrix(vet[, c("karno", "age")])
  y <- Surv(vet$time, vet$status)
  run <- function(grid, ...) quoria_tune(x, y, "cox", grid = grid, ntrees = 3, nfold = 2, ...)
  grid <- data.frame(max_depth = c(2, 0), lambda = 1)
  kept <- grid
  cases <- list(
    list(grid, "row 2 of `grid`: `max_depth` must be a single whole number >= 1."),
    list(data.frame(max_depth = 2, learnig_rate = 0.1), "unknown column of `grid`: `learnig_rate`."),
    list(data.frame(subsample = c(0.5, NA)), "row 2 of `grid`: `subsample` must be a single finite number in (0, 1]."),
    list(data.frame(colsample = "half"), "row 1 of `grid`: `colsample` must be a single finite number"),
    list(data.frame(ntrees = c(10, 20)), "`grid` column `ntrees` cannot be searched: the number of trees is chosen"),
    list(data.frame(seed = 1:2), "`grid` column `seed` cannot be searched"),
    list(list(max_depth = 1:2, 3), "`grid` must be a data frame"),
    list(data.frame(max_depth = integer(0)), "`grid` must be a data frame"),
    list(list(lambda = list(1, 2)), "`grid` must be a data frame")
  )
  for (case in cases) expect_error(run(case[[1]]), case[[2]], fixed = TRUE)
  expect_error(run(data.frame(max_depth = 1:2), max_depth = 3),
               "`max_depth` is given both as a column of `grid` and as an argument.", fixed = TRUE)
  expect_error(run(NULL, colsample = 2), "`colsample` must be a single finite number")
  expect_error(run(NULL, select = "min"), "`select` must be one of \"best\", \"1se\".",
               fixed = TRUE)
  expect_error(run(NULL, max_depth = 2, learning_rate = 0.1), "`grid` is needed")
  expect_identical(grid, kept)
  expect_error(predict(run(data.frame(max_depth = 1), refit = FALSE), x),
               "call quoria_tune() with `refit = TRUE`", fixed = TRUE)
})

test_that("the default grid leaves out the settings fixed in the arguments", {
  tu <- tune_veteran(max_depth = 2, refit = FALSE)
  expect_identical(names(tu$best), c("learning_rate", "ntrees"))
  expect_identical(tu$results$learning_rate, c(0.05, 0.1))
  expect_null(tu$model)
})

test_that("every fold of every setting reports progress, and nothing shows unasked", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  types <- character(0)
  expect_silent(withCallingHandlers(
    tune_veteran(grid = list(max_depth = 1:2), refit = FALSE),
    progression = function(p) types <<- c(types, p$type)))
  expect_identical(sum(types == "update"), 6L)
})

test_that("results are identical under sequential and multisession plans", {
  skip_if_not_installed("future.apply")
  # Multisession workers load quoria from the libraries of this session.
  lib <- normalizePath(dirname(find.package("quoria")))
  skip_if_not(file.exists(file.path(find.package("quoria"), "Meta", "package.rds")) &&
                lib %in% normalizePath(.libPaths()),
              "quoria is not installed in a library the workers see")
  oplan <- future::plan(future::sequential)
  on.exit(future::plan(oplan), add = TRUE)
  grid <- data.frame(max_depth = c(1, 3), subsample = c(1, 0.7))
  a <- tune_veteran(grid = grid)
  cv_a <- quoria_cv(Surv(time, status) ~ ., survival::veteran, "cox", ntrees = 10, seed = 2)
  future::plan(future::multisession, workers = 2)
  expect_identical(tune_veteran(grid = grid), a)
  expect_identical(quoria_cv(Surv(time, status) ~ ., survival::veteran, "cox", ntrees = 10,
                             seed = 2), cv_a)
  # Workers that cannot load quoria: an error saying what to install.
  future::plan(future::cluster, workers = 1L,
               rscript_startup = quote(invisible(.libPaths(character(0)))))
  skip_if(future::value(future::future(nzchar(system.file(package = "quoria")))),
          "quoria is installed in the default libraries")
  expect_error(tune_veteran(grid = grid), "cannot load the quoria package: install quoria")
})
