# Runs the whole testthat suite against the installed package and prints
# "N passed, M failed" (test blocks) as the last line; exits non-zero on any
# failure or error.
library(testthat)
library(quoria)
res <- testthat::test_dir("tests/testthat", package = "quoria", load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
passed <- sum(!bad & !df$skipped)
failed <- sum(bad)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
