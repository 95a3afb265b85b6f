# quoria(): responses of every objective, the settings table and the checks of
# arguments, validation data, the object it returns, and data too small to
# grow a tree.

test_that("every objective fits and returns the native list, its settings kept in the info", {
  lung <- r_lung()
  mg <- r_mgus()
  x <- lung$x
  cases <- list(
    list(objective = "regression", y = lung$df$ph.karno, x = x[, -4]),
    list(objective = "binary", y = lung$status, x = x),
    list(objective = "cox", y = survival::Surv(lung$time, lung$status), x = x),
    list(objective = "aft", y = survival::Surv(lung$time, lung$status), x = x),
    list(objective = "pexp", y = cbind(lung$time / 365, lung$status), x = x),
    list(objective = "finegray", y = survival::Surv(mg$time, mg$event), x = mg$x)
  )
  for (case in cases) {
    fit <- r_fit(case$x, case$y, case$objective)
    expect_s3_class(fit, "quoria")
    expect_identical(names(fit), c("objective", "init_score", "trees", "feature_names",
                                   "feature_importance", "cuts", "max_bin_by_feature",
                                   "learning_rate", "best_iteration", "validation_history",
                                   "stopping_reason"))
    expect_identical(attr(fit, "info")$params[c("max_depth", "max_bins")],
                     list(max_depth = 3L, max_bins = 255L))
    expect_identical(fit$objective, case$objective)
    expect_identical(fit$feature_names, colnames(case$x))
    expect_length(fit$trees, 10)
    expect_identical(sort(names(attributes(fit))), c("class", "info", "names"))
    # The R layer passes exactly these inputs to the fit routine.
    expect_equal(predict(fit, case$x), score_model(model_list(fit), case$x))
  }
})

test_that("responses are read the same way whatever form they come in", {
  lung <- r_lung()
  mg <- r_mgus()
  same_fit <- function(a, b) expect_identical(model_list(a), model_list(b))
  same_fit(r_fit(lung$x, lung$status, "binary"),
           r_fit(lung$x, factor(lung$status, 0:1, c("alive", "dead")), "binary"))
  same_fit(r_fit(lung$x, lung$status, "binary"), r_fit(lung$x, lung$status == 1, "binary"))
  same_fit(r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox"),
           r_fit(lung$x, data.frame(lung$time, lung$status), "cox"))
  same_fit(r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox"),
           r_fit(lung$df, survival::Surv(lung$time, lung$status), "cox"))
  fg <- r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray")
  same_fit(fg, r_fit(mg$x, data.frame(mg$time, mg$event), "finegray"))
  same_fit(fg, r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray", cause = "pcm"))
  numeric_codes <- r_fit(mg$x, cbind(mg$time, mg$code), "finegray", cause = 1)
  expect_identical(numeric_codes$trees, fg$trees)
  death <- r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray", cause = 2)
  expect_identical(attr(death, "info")$cause, "death")
  expect_false(identical(death$trees, fg$trees))
})

test_that("Fine-Gray censoring weights are the censoring Kaplan-Meier just before each time", {
  mg <- r_mgus()
  weights <- quoria:::censoring_weights(mg$time, as.integer(mg$code))
  expect_equal(weights, r_censoring_km(mg$time, mg$code == 0))
  # With a competing row at the first time and a censoring tied with an event,
  # by hand: G(t-) is 1 up to the first censoring, then (1 - 1/3) after it.
  expect_equal(quoria:::censoring_weights(c(1, 2, 2, 3), c(2L, 0L, 1L, 1L)),
               c(1, 1, 1, 2 / 3))
})

test_that("bad arguments fail before the native call with messages naming them", {
  lung <- r_lung()
  x <- lung$x
  s <- survival::Surv(lung$time, lung$status)
  cases <- list(
    list(args = list(x = lung$time, y = s), msg = "`x` must be a numeric matrix or a data frame, not an object of class numeric."),
    list(args = list(x = matrix("a", 3, 2), y = 1:3), msg = "`x` must be a numeric matrix or a data frame, not a character matrix."),
    list(args = list(x = data.frame(a = 1:3, d = Sys.Date() + 1:3, l = I(list(1, 2, 3))), y = 1:3),
         msg = "`x` has columns of a type quoria cannot use: `d` (Date), `l` (AsIs)."),
    list(args = list(x = x[0, ], y = s[0]), msg = "`x` must have at least one row."),
    list(args = list(x = `colnames<-`(x, c("a", "a", "b", "c", "d")), y = s),
         msg = "`x` has duplicated column names: `a`."),
    list(args = list(x = x, y = s[-1]), msg = "`y` must have one entry per row of `x` (213); it has 212."),
    list(args = list(x = x, y = s, objective = "poisson"), msg = "'arg' should be one of"),
    list(args = list(x = x, y = lung$status + 1, objective = "binary"), msg = "`y` must hold only 0 and 1"),
    list(args = list(x = x, y = as.character(lung$status), objective = "binary"), msg = "`y` must be 0/1, logical or a two-level factor"),
    list(args = list(x = x, y = factor(x[, "ph.ecog"]), objective = "binary"), msg = "it has 4."),
    list(args = list(x = x, y = replace(lung$time, 2, NA), objective = "regression"), msg = "`y` must be finite"),
    list(args = list(x = x, y = lung$time, objective = "cox"), msg = "`y` must be a Surv object or a two-column matrix"),
    list(args = list(x = x, y = survival::Surv(lung$time, lung$status, type = "left"),
                     objective = "aft"),
         msg = "it has type \"left\"."),
    list(args = list(x = x, y = survival::Surv(lung$time, 0 * lung$status)), msg = "`y` must contain at least one event."),
    list(args = list(x = x, y = cbind(lung$time, lung$status + 1)), msg = "`y` must have status 0 (censored) or 1 (event)"),
    list(args = list(x = x, y = survival::Surv(lung$time - 5, lung$status), objective = "aft"),
         msg = "`y` must have times > 0 for objective \"aft\""),
    list(args = list(x = x, y = cbind(-lung$time, lung$status), objective = "pexp"), msg = "positive exposures"),
    list(args = list(x = x, y = cbind(replace(lung$time, 1:6, 0), lung$status), objective = "pexp"),
         msg = "6 rows have not (the first: row 1)"),
    list(args = list(x = x, y = cbind(lung$time, lung$status / 2), objective = "pexp"), msg = "whole, non-negative event counts"),
    list(args = list(x = x, y = cbind(lung$time, lung$status), objective = "finegray", cause = 3),
         msg = "`cause` must be one of \"1\"."),
    list(args = list(x = x, y = s, cause = 1), msg = "`cause` is used only by objective \"finegray\"."),
    list(args = list(x = x, y = s, ntrees = -1), msg = "`ntrees` must be a single whole number >= 0."),
    list(args = list(x = x, y = s, ntrees = 2.5), msg = "`ntrees` must be a single whole number >= 0."),
    list(args = list(x = x, y = s, ntrees = c(5, 6)), msg = "`ntrees` must be a single whole number >= 0."),
    list(args = list(x = x, y = s, learning_rate = 0), msg = "`learning_rate` must be a single finite number > 0."),
    list(args = list(x = x, y = s, max_depth = 0), msg = "`max_depth` must be a single whole number >= 1."),
    list(args = list(x = x, y = s, min_node_size = NA), msg = "`min_node_size` must be a single whole number >= 1."),
    list(args = list(x = x, y = s, max_bins = 1), msg = "`max_bins` must be a single whole number >= 2."),
    list(args = list(x = x, y = s, subsample = 0), msg = "`subsample` must be a single finite number in (0, 1]."),
    list(args = list(x = x, y = s, colsample = 1.5), msg = "`colsample` must be a single finite number in (0, 1]."),
    list(args = list(x = x, y = s, lambda = -1), msg = "`lambda` must be a single finite number >= 0."),
    list(args = list(x = x, y = s, gamma = Inf), msg = "`gamma` must be a single finite number >= 0."),
    list(args = list(x = x, y = s, min_hess = "1"), msg = "`min_hess` must be a single finite number >= 0."),
    list(args = list(x = x, y = s, seed = 1e10), msg = "`seed` must be a single whole number"),
    list(args = list(x = x, y = s, n_threads = 0), msg = "`n_threads` must be a single whole number >= 1."),
    list(args = list(x = x, y = s, verbose = NA), msg = "`verbose` must be TRUE or FALSE."),
    list(args = list(x = x, y = s, valid = list(x = x)), msg = "`valid` must be NULL or a list with elements `x` and `y`."),
    list(args = list(x = x, y = s, valid = list(x = x, y = s, z = 1)), msg = "`valid` has unknown elements: `z`."),
    list(args = list(x = x, y = s, valid = list(x = x[, -1], y = s)),
         msg = "`valid$x` lacks columns the model was trained on: `age`."),
    list(args = list(x = x, y = s, valid = list(x = x, y = s[-1])),
         msg = "`valid$y` must have one entry per row of `x` (213); it has 212."),
    list(args = list(x = x, y = s, valid = list(x = x, y = s), early_stopping_rounds = 0),
         msg = "`early_stopping_rounds` must be a single whole number >= 1.")
  )
  for (case in cases) {
    args <- utils::modifyList(list(objective = "cox", ntrees = 2, n_threads = 1), case$args)
    expect_error(do.call(quoria, args), case$msg, fixed = TRUE)
  }
})

test_that("validation data drive early stopping and the default number of trees", {
  lung <- r_lung()
  half <- seq_len(nrow(lung$x)) %% 2 == 0
  s <- survival::Surv(lung$time, lung$status)
  fit <- r_fit(lung$x[half, ], s[half], "cox", ntrees = 200, learning_rate = 0.3,
               valid = list(x = lung$x[!half, ], y = s[!half]), early_stopping_rounds = 3)
  expect_identical(fit$stopping_reason, "early_stopping")
  expect_length(fit$validation_history, length(fit$trees))
  expect_identical(length(fit$trees), fit$best_iteration + 3L)
  expect_identical(fit$best_iteration, which.min(fit$validation_history))
  expect_identical(attr(fit, "info")$ntrees, fit$best_iteration)
  # Predictions use the best iteration unless told otherwise.
  expect_identical(predict(fit, lung$x), score_model(model_list(fit, fit$best_iteration), lung$x))
  expect_identical(predict(fit, lung$x, ntrees = length(fit$trees)),
                   score_model(model_list(fit), lung$x))
  # Validation responses are checked like training ones, with the training
  # factor levels and causes.
  binary <- factor(lung$status, 0:1, c("alive", "dead"))
  expect_error(r_fit(lung$x, binary, "binary",
                     valid = list(x = lung$x, y = factor(lung$status, 0:1, c("a", "d")))),
               "`valid$y` must have the levels of the training response: \"alive\", \"dead\".",
               fixed = TRUE)
  mg <- r_mgus()
  expect_error(r_fit(mg$x, cbind(mg$time, mg$code), "finegray",
                     valid = list(x = mg$x, y = cbind(mg$time, mg$code + 1))),
               "`valid$y` has causes the training data did not have: \"3\".", fixed = TRUE)
})

test_that("a NULL seed is drawn from R's generator, so set.seed() reproduces a fit", {
  lung <- r_lung()
  s <- survival::Surv(lung$time, lung$status)
  fits <- lapply(c(5, 5, 6), function(seed) {
    set.seed(seed)
    quoria(lung$x, s, "cox", ntrees = 3, subsample = 0.5, n_threads = 1)
  })
  expect_identical(fits[[1]]$trees, fits[[2]]$trees)
  expect_false(identical(fits[[1]]$trees, fits[[3]]$trees))
  expect_identical(attr(fits[[1]], "info")$seed, attr(fits[[2]], "info")$seed)
})

test_that("the settings table gives every fitting function the same settings and defaults", {
  table <- quoria:::settings_table
  formals_of <- function(f) formals(f)[names(table)]
  for (f in list(quoria:::quoria.default, quoria:::quoria.formula,
                 quoria:::quoria_competing.default, quoria:::quoria_competing.formula)) {
    expect_identical(formals_of(f), quoria:::settings_formals())
  }
  # Settings left NULL take the objective's defaults, recorded with the model.
  lung <- r_lung()
  s <- survival::Surv(lung$time, lung$status)
  cases <- list(list(objective = "regression", y = lung$time, kind = "general"),
                list(objective = "cox", y = s, kind = "survival"))
  for (case in cases) {
    fit <- quoria(lung$x, case$y, objective = case$objective, ntrees = 1, n_threads = 1)
    for (name in c("learning_rate", "max_depth", "min_node_size")) {
      expect_equal(attr(fit, "info")$params[[name]], table[[name]][[case$kind]],
                   label = paste(case$objective, name))
    }
  }
  # The native entry keeps no defaults: each setting it reads must be given.
  native <- quoria:::native_params(quoria:::objective_spec("cox"), NULL,
                                   quoria:::check_settings(quoria:::fill_defaults(
                                     quoria:::settings_formals(), quoria:::objective_spec("cox"))))
  native <- c(native, progress = FALSE, progress_after = 3)
  response <- list(time = lung$time, status = lung$status)
  for (name in setdiff(names(native), "objective")) {
    expect_error(.Call(quoria:::quoria_boost_cpp, lung$x, response, native[names(native) != name],
                       NULL), paste0("`params$", name, "` is missing."), fixed = TRUE)
  }
  # An unknown setting is an error naming it, in every function.
  expect_error(quoria(lung$x, s, objective = "cox", max_deep = 2), "`max_deep`")
  expect_error(quoria_cv(lung$x, s, objective = "cox", max_deep = 2), "`max_deep`")
  expect_error(quoria_tune(lung$x, s, objective = "cox", grid = list(max_deep = 1:2)),
               "`max_deep`")
  expect_error(.Call(quoria:::quoria_boost_cpp, lung$x, response, c(native, max_deep = 2), NULL),
               "`max_deep`")
})

test_that("an empty data set gives its error and no other warning", {
  l <- r_lung()
  d <- data.frame(l$df, time = l$time, status = l$status)
  m <- r_mgus(50)
  dm <- data.frame(m$x, time = m$time, event = m$event)[0, ]
  cases <- list(
    list(quote(r_fit(Surv(time, status) ~ ., d[0, ], "cox")), "`data` must have at least one row"),
    list(quote(r_fit(time ~ ., d[0, ], "regression")), "`data` must have at least one row"),
    list(quote(quoria_competing(Surv(time, event) ~ ., dm)), "`data` must have at least one row"),
    list(quote(r_fit(l$x[0, ], Surv(l$time, l$status)[0], "cox")), "`x` must have at least one row")
  )
  for (case in cases) {
    got <- conditions_of(eval(case[[1]]))
    expect_identical(got$warnings, character(0))
    expect_match(got$error, case[[2]], fixed = TRUE)
  }
})

test_that("fits with fewer than 2 * min_node_size rows warn that no tree can split", {
  l <- r_lung()
  y <- Surv(l$time, l$status)
  cases <- data.frame(n = c(1, 3, 9, 10, 4, 3), min_node_size = c(5, 5, 5, 5, 2, 2),
                      warns = c(TRUE, TRUE, TRUE, FALSE, FALSE, TRUE))
  events <- which(l$status == 1)
  for (i in seq_len(nrow(cases))) {
    rows <- events[seq_len(cases$n[i])]
    got <- conditions_of(fit <- r_fit(l$x[rows, , drop = FALSE], y[rows], "cox",
                                      min_node_size = cases$min_node_size[i]))
    expect_null(got$error)
    if (cases$warns[i]) {
      expect_identical(length(got$warnings), 1L)
      expect_match(got$warnings, sprintf("`x` has %d row.*2 \\* `min_node_size` = %d",
                                         cases$n[i], 2L * cases$min_node_size[i]))
      # Every tree is a single leaf.
      expect_true(all(vapply(fit$trees, function(t) length(t$feature) == 1L, logical(1))))
    } else {
      expect_identical(got$warnings, character(0))
    }
  }
})
