# The layout of fitted models (R/model_layout.R): one tree list per iteration,
# whose "value" holds one column per output, and competing-risks models saved
# with one model list per cause, which read as today's.

test_that("a competing-risks model saved with one list per cause reads as the model refitted now", {
  recorded <- readRDS(test_path("fixtures", "r-models.rds"))
  case <- snapshot_cases()$competing
  saved <- recorded$saved_competing
  expect_length(unclass(saved)$fits, 2L)
  refit <- snapshot_fit(case)
  expect_identical(quoria:::native_model(saved), quoria:::native_model(refit))
  expect_identical(quoria:::n_trees_grown(saved), 12L)
  expect_identical(quoria:::n_outputs(saved), 2L)
  expect_identical(quoria:::model_feature_names(saved), refit$feature_names)

  # Every prediction type, fitted() and importance(); explanations from fewer
  # trees; curves along covariate paths; print and summary.
  expect_identical(snapshot_predictions(saved, case), snapshot_predictions(refit, case))
  newdata <- case$predict$newdata
  both <- list(saved = saved, refit = refit)
  out <- lapply(both, function(m) {
    list(shap = importance(m, type = "shap", newdata = newdata),
         contrib = predict(m, newdata, type = "contrib", ntrees = 5),
         leaf = predict(m, newdata, type = "leaf", ntrees = 5),
         link = predict(m, newdata, ntrees = 5),
         path = predict(m, newdata, type = "cif", id = rep(1:5, each = 3),
                        start = rep(c(0, 10, 40), 5), stop = rep(c(10, 40, 200), 5),
                        times = c(20, 100)),
         print = utils::capture.output(print(m)),
         summary = utils::capture.output(print(summary(m))))
  })
  expect_identical(out$saved, out$refit)
})

test_that("the model list of a competing-risks fit holds one tree list per iteration", {
  mg <- r_mgus(150)
  fit <- r_competing(mg$x, mg$time, mg$event, ntrees = 4)
  m <- quoria:::native_model(fit)
  expect_identical(names(attributes(m)), "names")
  expect_length(m$trees, 4L)
  for (tree in m$trees) {
    expect_true(is.double(tree$value))
    expect_identical(dim(tree$value), c(length(tree$feature), 2L))
  }
  # Cut to fewer trees for the native readers; a model without trees keeps
  # its outputs.
  expect_length(quoria:::native_model(fit, 2)$trees, 2L)
  expect_identical(dim(predict(fit, mg$x, ntrees = 0)), c(nrow(mg$x), 2L))
  expect_true(all(predict(fit, mg$x, ntrees = 0) == 0))
  one <- r_fit(mg$x, mg$time, "regression", ntrees = 2)
  expect_identical(quoria:::n_outputs(one), 1L)
  expect_true(is.null(dim(one$trees[[1]]$value)))
})
