# Model lists recorded by an earlier build on small data (every objective with
# subsampling, feature sampling, gamma, validation and early stopping, and the
# cause-specific fit with two and three causes). Growth, binning, the
# objectives and the loop may be rewritten for speed, but never change a bit.

test_that("fits reproduce the recorded model lists on 1, 2 and the default threads", {
  cases <- readRDS(test_path("fixtures", "reference-models.rds"))
  for (name in names(cases)) {
    case <- cases[[name]]
    routine <- if (case$routine == "fit") quoria:::quoria_fit_cpp else quoria:::quoria_fit_ccsh_cpp
    for (threads in c(1L, 2L, -1L)) {
      args <- modifyList(case$args, list(n_threads = threads))
      model <- do.call(.Call, c(list(routine), unname(args)))
      expect_identical(model, case$model, label = paste(name, "on", threads, "threads"))
    }
  }
})
