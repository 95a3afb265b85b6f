# importance(), print(), summary() and plot() of fitted models.

test_that("importance is the native vector, named and sorted largest first", {
  lung <- r_lung()
  fit <- r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox")
  imp <- importance(fit)
  native <- importance_of(model_list(fit))
  expect_identical(unname(imp), sort(native, decreasing = TRUE))
  expect_identical(imp[colnames(lung$x)], setNames(native, colnames(lung$x)))
  # Features never used tie at 0 and keep their column order.
  x <- cbind(lung$x, const1 = 1, const2 = 2)
  ties <- importance(r_fit(x, survival::Surv(lung$time, lung$status), "cox", ntrees = 2))
  expect_identical(tail(names(ties), 2), c("const1", "const2"))
  expect_error(importance(unclass(fit)), "no applicable method")
})

test_that("print and summary describe the model", {
  lung <- r_lung()
  mg <- r_mgus()
  s <- survival::Surv(lung$time, lung$status)
  half <- seq_len(nrow(lung$x)) %% 2 == 0
  cox <- r_fit(lung$x[half, ], s[half], "cox", ntrees = 100, learning_rate = 0.5,
               valid = list(x = lung$x[!half, ], y = s[!half]), early_stopping_rounds = 2)
  fg <- r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray", cause = "death")
  comp <- r_competing(mg$x, mg$time, mg$event)
  expect_output(print(cox), paste0("Cox proportional hazards \\(\"cox\"\\).*",
                                   cox$best_iteration, " used for prediction.*stopped early"))
  expect_output(print(fg), "cause of interest: death; competing: pcm")
  expect_output(print(comp), "causes \\(training events\\): pcm \\(\\d+\\), death \\(\\d+\\)")
  sm <- summary(cox)
  expect_s3_class(sm, "summary.quoria")
  expect_identical(sm$importance, importance(cox))
  expect_output(print(sm), "Trees grown: .*Feature importance")
  expect_output(print(summary(comp)), "Events by cause: pcm \\d+, death \\d+")
})

test_that("plot draws the validation history or the importance", {
  lung <- r_lung()
  s <- survival::Surv(lung$time, lung$status)
  half <- seq_len(nrow(lung$x)) %% 2 == 0
  with_history <- r_fit(lung$x[half, ], s[half], "cox", ntrees = 30,
                        valid = list(x = lung$x[!half, ], y = s[!half]))
  without <- r_fit(lung$x, s, "cox", ntrees = 3)
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  expect_identical(plot(with_history), with_history)
  expect_identical(plot(with_history, which = "importance", n_features = 2), with_history)
  expect_identical(plot(without), without)
  expect_error(plot(without, which = "history"), "the model has no validation history", fixed = TRUE)
  expect_error(plot(without, which = "trees"), paste("`which` must be \"history\", \"importance\", \"dependence\" or",
                                                    "\"calibration\"."),
               fixed = TRUE)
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
