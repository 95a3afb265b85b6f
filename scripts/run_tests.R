# Runs the whole testthat suite against the installed package and prints
# "N passed, M failed" (test blocks) as the last line; exits non-zero on any
# failure or error. An empty or missing test folder counts as 0 passed.
library(testthat)
library(quoria)

dir <- "tests/testthat"
files <- if (dir.exists(dir)) list.files(dir, pattern = "^test.*\\.[rR]$") else character(0)
passed <- 0L
failed <- 0L
if (length(files) > 0) {
  res <- tryCatch(
    testthat::test_dir(dir, package = "quoria", load_package = "installed",
                       reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                       stop_on_failure = FALSE),
    error = function(e) {
      # A helper that fails to load stops the whole run: count it as one failure.
      message("The test run stopped: ", conditionMessage(e))
      NULL
    })
  if (is.null(res)) {
    failed <- 1L
  } else {
    df <- as.data.frame(res)
    if (nrow(df) > 0) {
      bad <- df$failed > 0 | df$error
      passed <- sum(!bad & !df$skipped)
      failed <- sum(bad)
    }
  }
} else {
  message("No test files in ", dir, ".")
}
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
