# Rough edges met by new users: arguments that were silently ignored, errors
# with messages from deep inside, fits too small to grow a tree, long feature
# names in plots, and the progress line and interrupts of long fits.

library(survival)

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

test_that("predict() warns that `times` is ignored by the types that are not curves", {
  l <- r_lung()
  fit <- r_fit(l$x, Surv(l$time, l$status), "cox")
  for (type in c("link", "response", "leaf", "contrib")) {
    expect_warning(out <- predict(fit, l$x[1:3, ], type = type, times = 100),
                   paste0("ignored for type = \"", type, "\""), fixed = TRUE)
    expect_identical(out, predict(fit, l$x[1:3, ], type = type))
  }
  expect_no_warning(predict(fit, l$x[1:3, ], type = "survival", times = 100))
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
