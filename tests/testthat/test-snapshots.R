# The fits of snapshot_cases() (helper-snapshots.R) reproduce the trees and
# every prediction recorded in fixtures/r-models.rds, and a competing-risks
# model saved by an earlier build predicts as the same model refitted now.

test_that("R-level fits keep every bit of their trees and predictions", {
  recorded <- readRDS(test_path("fixtures", "r-models.rds"))
  cases <- snapshot_cases()
  for (name in names(cases)) {
    model <- snapshot_fit(cases[[name]])
    expect_identical(snapshot_trees(model), recorded[[name]]$trees, label = name)
    expect_identical(snapshot_predictions(model, cases[[name]]), recorded[[name]]$predictions,
                     label = name)
  }
})

test_that("a competing-risks model saved by an earlier build predicts as it did", {
  recorded <- readRDS(test_path("fixtures", "r-models.rds"))
  case <- snapshot_cases()$competing
  saved <- recorded$saved_competing
  expect_identical(snapshot_predictions(saved, case), recorded$competing$predictions)
  expect_identical(snapshot_trees(saved), recorded$competing$trees)
})
