# The monitor of long fits: the progress line on the console, and a user
# interrupt between trees.

library(survival)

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
