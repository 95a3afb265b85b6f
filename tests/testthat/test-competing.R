# quoria_competing() and quoria(objective = "competing"): the cause-specific
# hazards fit through the R functions, its arguments and its cumulative
# incidences.

test_that("status as a factor, as codes or inside a Surv object gives the same fit", {
  mg <- r_mgus()
  fit <- r_competing(mg$x, mg$time, mg$event)
  expect_s3_class(fit, "quoria_competing")
  expect_identical(names(fit), c("objective", "init_score", "trees", "feature_names",
                                 "feature_importance", "cuts", "max_bin_by_feature",
                                 "learning_rate", "n_outputs", "best_iteration", "validation_history",
                                 "stopping_reason"))
  expect_identical(fit$objective, "competing")
  expect_identical(fit$n_outputs, 2L)
  # One tree list per iteration: the causes' leaf values are its columns.
  expect_identical(dim(fit$trees[[1]]$value), c(length(fit$trees[[1]]$feature), 2L))
  expect_identical(attr(fit, "info")$labels, c("pcm", "death"))
  expect_identical(model_list(r_competing(mg$x, mg$time, mg$code)), model_list(fit))
  expect_identical(model_list(r_competing(mg$x, survival::Surv(mg$time, mg$event))),
                   model_list(fit))
  link <- predict(fit, mg$x)
  expect_identical(colnames(link), c("pcm", "death"))
  for (c in 1:2) {
    expect_identical(link[, c], score_model(output_model(fit, c), mg$x), ignore_attr = TRUE)
  }
  expect_identical(predict(fit, mg$x, type = "response"), exp(link))
  expect_identical(importance(fit), sort(setNames(fit$feature_importance, colnames(mg$x)),
                                         decreasing = TRUE))
})

test_that("bad competing-risks input fails with messages naming the argument", {
  mg <- r_mgus()
  cases <- list(
    list(args = list(status = NULL), msg = "`status` must be a factor or whole numbers"),
    list(args = list(status = mg$code[-1]), msg = "`time` and `status` must have the same length."),
    list(args = list(status = pmin(mg$code, 1)), msg = "`status` must code at least two causes"),
    list(args = list(status = mg$code * 1.5),
         msg = "`status` must hold whole numbers: 0 for censored, 1, 2, ... for the causes."),
    list(args = list(status = ifelse(mg$code == 2, 3, mg$code)),
         msg = "`status` has no event of cause \"2\"; every cause needs at least one event."),
    list(args = list(time = -mg$time), msg = "`time` must have times >= 0."),
    list(args = list(time = as.character(mg$time)), msg = "`time` must be a numeric vector of times or a Surv object."),
    list(args = list(time = mg$time[-1], status = mg$code[-1]),
         msg = "`time` must have one entry per row of `x` (300); it has 299."),
    list(args = list(ntrees = NA), msg = "`ntrees` must be a single whole number >= 0."),
    list(args = list(valid = list(x = mg$x, time = mg$time)), msg = "`valid$status` must be a factor or whole numbers"),
    list(args = list(valid = list(x = mg$x, time = mg$time, status = mg$code + 1)),
         msg = "`valid$status` has causes the training data did not have: \"3\".")
  )
  for (case in cases) {
    args <- utils::modifyList(list(x = mg$x, time = mg$time, status = mg$code, ntrees = 2,
                                   n_threads = 1), case$args)
    expect_error(do.call(quoria_competing, args), case$msg, fixed = TRUE)
  }
})

test_that("without trees the incidences are the Aalen-Johansen estimate of survfit", {
  mg <- r_mgus()
  fit <- r_competing(mg$x, mg$time, mg$event, ntrees = 0)
  times <- c(0, 10, 50, 100, 200, 300, 500)
  aj <- summary(survival::survfit(survival::Surv(mg$time, mg$event) ~ 1), times = times,
                extend = TRUE)$pstate
  cif <- predict(fit, mg$x[1:2, ], type = "cif", times = times)
  for (c in 1:2) {
    expect_equal(cif[1, , c], aj[, c + 1], ignore_attr = TRUE, tolerance = 1e-12)
  }
  expect_equal(predict(fit, mg$x[1:2, ], type = "survival", times = times)[2, ], aj[, 1],
               ignore_attr = TRUE, tolerance = 1e-12)
})

test_that("incidences computed jointly are monotone, in [0, 1] and sum to at most 1", {
  mg <- r_mgus()
  fit <- r_competing(mg$x, mg$time, mg$event, ntrees = 20, learning_rate = 0.5)
  cif <- predict(fit, mg$x, type = "cif")
  expect_identical(dim(cif), c(nrow(mg$x), length(unique(mg$time[mg$code > 0])), 2L))
  expect_true(all(cif >= 0 & cif <= 1))
  expect_true(all(apply(cif, c(1, 3), diff) >= -1e-15))
  total <- apply(cif, c(1, 2), sum)
  expect_true(all(total <= 1))
  surv <- predict(fit, mg$x, type = "survival")
  expect_equal(surv, 1 - total, ignore_attr = TRUE)
  # The native computation is the R transcription of the estimator, bit for
  # bit, on any number of threads and with times in any order.
  baselines <- attr(fit, "info")$baseline
  eta <- pmin(pmax(predict(fit, mg$x), -35), 35)
  times <- c(500, 5, 0, 50, 1e6, 50)
  reference <- aj_reference(eta, baselines, times, c("pcm", "death"))
  for (threads in 1:2) {
    expect_identical(quoria:::aalen_johansen(eta, baselines, times, c("pcm", "death"), threads),
                     reference)
  }
  expect_identical(predict(fit, mg$x, type = "cif", times = times), reference)
  inc <- matrix(0.1, 3, 2)
  expect_error(.Call(quoria:::quoria_cif_cpp, eta, inc, 4L, 1L),
               "`steps` must lie in 0 ... nrow(increments).", fixed = TRUE)
  expect_error(.Call(quoria:::quoria_cif_cpp, eta, inc[, 1, drop = FALSE], 1L, 1L),
               "`increments` must have one column per column of `eta`.", fixed = TRUE)
  # A row whose summed hazard increment exceeds 1 at some time (very high risk)
  # still gets incidences that sum to at most 1.
  risky <- quoria:::aalen_johansen(matrix(c(6, 6), 1), attr(fit, "info")$baseline,
                                   c(100, 10000), c("pcm", "death"))
  expect_true(all(risky >= 0))
  expect_equal(sum(risky[1, 2, ]), 1)
  expect_true(sum(risky[1, 2, ]) <= 1)
})

test_that("validation data and early stopping work for the competing-risks fit", {
  mg <- r_mgus()
  half <- seq_len(nrow(mg$x)) %% 2 == 0
  fit <- r_competing(mg$x[half, ], mg$time[half], mg$event[half], ntrees = 200,
                     learning_rate = 0.5,
                     valid = list(x = mg$x[!half, ], time = mg$time[!half], status = mg$event[!half]),
                     early_stopping_rounds = 2)
  expect_identical(fit$stopping_reason, "early_stopping")
  expect_identical(attr(fit, "info")$ntrees, fit$best_iteration)
  expect_identical(predict(fit, mg$x)[, 1],
                   score_model(output_model(model_list(fit, fit$best_iteration), 1), mg$x),
                   ignore_attr = TRUE)
  expect_error(predict(fit, mg$x, type = "cif", ntrees = length(fit$trees)),
               "for survival curves and cumulative incidences", fixed = TRUE)
})

test_that("each cause's gradients are those of a Cox fit on its indicator", {
  # One binary feature: every tree makes the same split, so each cause's leaf
  # values are sums of its own gradients and hessians over the two sides, and
  # they match a single-cause Cox fit's only if every row's values do. Five
  # causes, case weights, strata, entry times and 40,000 rows on two threads
  # take the shared passes through all their paths.
  set.seed(2)
  n <- 40000
  x <- matrix(rbinom(n, 1, 0.4), n, 1)
  time <- round(rexp(n, exp(0.5 * x[, 1])), 2) + 0.01
  entry <- time * runif(n) * (runif(n) < 0.3)
  status <- ifelse(runif(n) < 0.2, 0L, 1L + (x[, 1] + sample(0:4, n, TRUE)) %% 5L)
  w <- runif(n, 0.5, 2)
  g <- sample(1:2, n, TRUE)
  fit <- quoria_competing(x, survival::Surv(entry, time, factor(status, 0:5)), weights = w,
                          strata = g, ntrees = 3, max_depth = 1, n_threads = 2)
  leaf_values <- function(trees) lapply(trees, `[[`, "value")
  for (k in 1:5) {
    cox <- quoria(x, survival::Surv(entry, time, status == k), objective = "cox", weights = w,
                  strata = g, ntrees = 3, max_depth = 1, n_threads = 2)
    expect_identical(leaf_values(output_model(fit, k)$trees), leaf_values(cox$trees))
    expect_true(all(lengths(leaf_values(cox$trees)) == 3))
  }
})

test_that("quoria(objective = \"competing\") is the fit of quoria_competing()", {
  m <- r_mgus(120)
  d <- data.frame(m$x, time = m$time, event = m$event)
  via_quoria <- r_fit(m$x, cbind(m$time, m$code), "competing")
  direct <- r_competing(m$x, m$time, m$code)
  expect_s3_class(via_quoria, "quoria_competing")
  expect_identical(predict(via_quoria, m$x, type = "cif", times = c(50, 100)),
                   predict(direct, m$x, type = "cif", times = c(50, 100)))
  f_quoria <- r_fit(Surv(time, event) ~ ., d, "competing")
  f_direct <- quoria_competing(Surv(time, event) ~ ., d, ntrees = 10, max_depth = 3, seed = 1,
                               n_threads = 2)
  expect_identical(predict(f_quoria, d), predict(f_direct, d))
  # Validation data in the same form as `y`.
  train <- 1:80
  v <- r_fit(m$x[train, ], cbind(m$time, m$code)[train, ], "competing",
             valid = list(x = m$x[-train, ], y = cbind(m$time, m$code)[-train, ]))
  expect_length(v$validation_history, 10)
  expect_error(r_fit(m$x, cbind(m$time, m$code), "competing", valid = list(x = m$x, y = m$time)),
               "`valid$y` must be a Surv object", fixed = TRUE)
  expect_error(r_fit(m$x, m$time, "competing"), "`y` must be a Surv object", fixed = TRUE)
})
