# Rough edges met by new users: arguments that were silently ignored, errors
# with messages from deep inside, fits too small to grow a tree, long feature
# names in plots, and the progress line and interrupts of long fits.

library(survival)

# Warnings raised by `expr`, and its error message (NULL when none).
conditions_of <- function(expr) {
  warnings <- character(0)
  error <- tryCatch(withCallingHandlers(
    {
      expr
      NULL
    },
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = conditionMessage)
  list(warnings = warnings, error = error)
}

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

test_that("integrated_brier() refuses a range beyond the follow-up; brier_score() warns", {
  l <- r_lung()
  fit <- r_fit(l$x, Surv(l$time, l$status), "cox")
  # The follow-up ends where the censoring distribution's Kaplan-Meier
  # estimate reaches zero (the last row at risk is censored, at no event).
  km <- survfit(Surv(l$time, 1 - l$status) ~ 1)
  end <- min(km$time[km$surv == 0])
  expect_identical(end, max(l$time))
  expect_error(integrated_brier(fit, l$x, range = c(0, end + 1), y = Surv(l$time, l$status)),
               paste0("`range` must end by ", end), fixed = TRUE)
  ok <- integrated_brier(fit, l$x, range = c(0, end), y = Surv(l$time, l$status))
  expect_true(is.finite(ok$integrated_brier))
  expect_warning(b <- brier_score(fit, l$x, times = c(100, end), y = Surv(l$time, l$status)),
                 "NA at `times` of", fixed = TRUE)
  expect_identical(is.na(b$brier), c(FALSE, TRUE))
})

test_that("concordance() on fewer than two rows says so", {
  l <- r_lung()
  d <- data.frame(l$df, time = l$time, status = l$status)
  fit <- r_fit(Surv(time, status) ~ ., d, "cox")
  for (rows in list(integer(0), 1L)) {
    got <- conditions_of(concordance(fit, newdata = d[rows, ]))
    expect_identical(got$warnings, character(0))
    expect_match(got$error, paste0("`newdata` has ", length(rows), " row"), fixed = TRUE)
    expect_match(got$error, "needs at least two", fixed = TRUE)
  }
  expect_s3_class(concordance(fit, newdata = d[1:2, ]), "concordance")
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

test_that("the importance plot's margin holds long feature names", {
  set.seed(2)
  x <- data.frame(a = rnorm(60), b = rnorm(60))
  long <- paste(rep("serum_creatinine_at_enrolment", 8), collapse = "_")
  names(x) <- c("a", long)
  fit <- r_fit(x, x[[2]] + rnorm(60), "regression")
  grDevices::pdf(NULL, width = 7, height = 5)
  on.exit(grDevices::dev.off())
  # A margin of one line per two characters would not fit on the device.
  expect_no_error(plot(fit, which = "importance"))
  labels <- quoria:::fit_bar_labels(c("a", long), cex = 1, limit = 2)
  expect_identical(labels[1], "a")
  expect_match(labels[2], "^serum_creatinine.*\\.\\.\\.$")
  expect_lte(graphics::strwidth(labels[2], units = "inches"), 2)
  expect_gt(graphics::strwidth(paste0(labels[2], "x"), units = "inches"), 1.8)
})

# What a call writes to R's error stream, where the progress line goes.
error_stream <- function(expr) {
  paste(utils::capture.output({
    expr
    invisible()
  }, type = "message"), collapse = "\n")
}

test_that("a long fit shows a progress line, and an option silences it", {
  l <- r_lung()
  y <- Surv(l$time, l$status)
  plain <- r_fit(l$x, y, "cox", ntrees = 20)
  # quoria.progress_after = 0: every fit counts as long.
  cases <- list(
    list(options = list(quoria.progress_after = 0), shown = TRUE),
    list(options = list(quoria.progress_after = 0, quoria.progress = FALSE), shown = FALSE),
    list(options = list(), shown = FALSE)  # a short fit, by default
  )
  for (case in cases) {
    old <- options(case$options)
    text <- error_stream(fit <- r_fit(l$x, y, "cox", ntrees = 20))
    options(old)
    if (case$shown) {
      expect_match(text, "Growing trees.. Progress: [0-9]+%. Estimated remaining time: [0-9]+ ")
      expect_match(text, "Growing trees.. Done: 20 trees in [0-9]+ seconds?.\\s*$")
    } else {
      expect_identical(text, "")
    }
    expect_identical(predict(fit, l$x), predict(plain, l$x))
  }
  # Early stopping ends the line at the trees grown; competing risks show it too.
  old <- options(quoria.progress_after = 0)
  on.exit(options(old))
  m <- r_mgus(150)
  text <- error_stream(r_competing(m$x, m$time, m$code, ntrees = 30))
  expect_match(text, "Done: 30 trees")
  text <- error_stream(r_fit(l$x[1:100, ], y[1:100], "cox", ntrees = 200, learning_rate = 0.5,
                             valid = list(x = l$x[-(1:100), ], y = y[-(1:100)]),
                             early_stopping_rounds = 2))
  expect_match(text, "Done: [0-9]+ trees")
  expect_false(grepl("Done: 200 trees", text))
  expect_error(withr_options <- local({
    old <- options(quoria.progress = NA)
    on.exit(options(old))
    r_fit(l$x, y, "cox")
  }), "option `quoria.progress` must be TRUE or FALSE", fixed = TRUE)
})

test_that("an interrupt between trees signals R's interrupt once the fit is unwound", {
  d <- fit_data(n = 120, p = 4)
  fit_with <- function(objective, ...) {
    response <- switch(objective,
                       cox = list(time = d$time, status = d$event),
                       competing = list(time = d$time, status = d$status))
    params <- entry_params(objective, ntrees = 20L, max_depth = 3L, seed = 1L, n_threads = 2L,
                           ...)
    .Call(quoria:::quoria_boost_cpp, d$x, response, params, NULL)
  }
  for (objective in c("cox", "competing")) {
    before <- fit_with(objective)
    caught <- tryCatch(fit_with(objective, interrupt_after = 3L), interrupt = function(c) c)
    expect_s3_class(caught, "interrupt")
    # A calling handler that resumes gets an error in place of the model.
    expect_error(withCallingHandlers(fit_with(objective, interrupt_after = 3L),
                                     interrupt = function(c) invokeRestart("resume")),
                 "the fit was interrupted", fixed = TRUE)
    # The session fits on as before.
    expect_identical(fit_with(objective), before)
  }
  # An open progress line is ended before the interrupt.
  text <- error_stream(tryCatch(fit_with("cox", interrupt_after = 5L, progress = TRUE,
                                         progress_after = 0),
                                interrupt = function(c) NULL))
  expect_match(text, "Progress: [0-9]+%.*\n?$")
  expect_false(grepl("Done", text))
})
