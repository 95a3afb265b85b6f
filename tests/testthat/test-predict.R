# predict(): raw scores from the native routine and their transforms,
# survival curves and cumulative incidences.

test_that("link is the native score and response its transform for every objective", {
  lung <- r_lung()
  mg <- r_mgus()
  s <- survival::Surv(lung$time, lung$status)
  cases <- list(
    list(objective = "regression", y = lung$time, x = lung$x, transform = identity),
    list(objective = "binary", y = lung$status, x = lung$x, transform = stats::plogis),
    list(objective = "cox", y = s, x = lung$x, transform = exp),
    list(objective = "aft", y = s, x = lung$x, transform = exp),
    list(objective = "pexp", y = cbind(lung$time, lung$status), x = lung$x, transform = exp),
    list(objective = "finegray", y = cbind(mg$time, mg$code), x = mg$x, transform = exp)
  )
  for (case in cases) {
    fit <- r_fit(case$x, case$y, case$objective, ntrees = 5)
    native <- score_model(model_list(fit), case$x)
    expect_identical(predict(fit, case$x, type = "link"), native)
    expect_identical(predict(fit, case$x, type = "response"), case$transform(native))
    expect_identical(predict(fit, case$x, ntrees = 2), score_model(model_list(fit, 2), case$x))
    expect_identical(predict(fit, case$x[0, , drop = FALSE]), double(0))
  }
  # AFT: the median of log T = eta + N(0, 1) is eta, so S(median) = 1/2.
  aft <- r_fit(lung$x, s, "aft", ntrees = 5)
  med <- predict(aft, lung$x[1:4, ], type = "response")
  curves <- vapply(1:4, function(i) predict(aft, lung$x[i, , drop = FALSE], type = "survival",
                                            times = med[i]), numeric(1))
  expect_equal(curves, rep(0.5, 4))
})

test_that("new data are matched to the training columns by name, else by position", {
  lung <- r_lung()
  fit <- r_fit(lung$df, survival::Surv(lung$time, lung$status), "cox", ntrees = 5)
  expected <- predict(fit, lung$x)
  shuffled <- cbind(extra = "not a feature", lung$df[, rev(names(lung$df))])
  expect_identical(predict(fit, shuffled), expected)
  expect_identical(predict(fit, unname(lung$x)), expected)
  expect_error(predict(fit, lung$df[, -2]), "`newdata` lacks columns the model was trained on: `sex`.",
               fixed = TRUE)
  unnamed <- r_fit(unname(lung$x), survival::Surv(lung$time, lung$status), "cox", ntrees = 5)
  expect_identical(predict(unnamed, lung$x), expected)
  expect_error(predict(unnamed, lung$x[, -1]),
               "`newdata` must have 5 columns, as the training data had; it has 4.", fixed = TRUE)
})

test_that("prediction arguments are checked", {
  lung <- r_lung()
  fit <- r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox", ntrees = 5)
  reg <- r_fit(lung$x, lung$time, "regression", ntrees = 5)
  cases <- list(
    list(call = quote(predict(fit)), msg = "`newdata` is required"),
    list(call = quote(predict(fit, lung$x, type = "cif")),
         msg = "`type` \"cif\" is not available for objective \"cox\"; use one of \"link\", \"response\", \"survival\", \"leaf\", \"contrib\"."),
    list(call = quote(predict(reg, lung$x, type = "survival")), msg = "is not available for objective \"regression\""),
    list(call = quote(predict(fit, lung$x, type = "hazard")),
         msg = "`type` must be one of \"link\", \"response\", \"survival\", \"leaf\", \"contrib\", \"lp\", \"risk\" for objective \"cox\"; \"hazard\" is not a prediction type."),
    list(call = quote(predict(fit, lung$x, ntrees = 6)), msg = "`ntrees` must be a single whole number between 0 and 5."),
    list(call = quote(predict(fit, lung$x, ntrees = 3, type = "survival")),
         msg = "`ntrees` must be 5 (or NULL) for survival curves"),
    list(call = quote(predict(fit, lung$x, type = "survival", times = c(10, NA))),
         msg = "`times` must be a non-empty vector of finite, non-negative times."),
    list(call = quote(predict(fit, lung$x, type = "survival", times = -1)),
         msg = "`times` must be a non-empty vector"),
    list(call = quote(predict(fit, as.character(lung$x))), msg = "`newdata` must be a numeric matrix")
  )
  for (case in cases) expect_error(eval(case$call), case$msg, fixed = TRUE)
})

test_that("Cox survival curves agree with survfit on a coxph fit with the score as offset", {
  lung <- r_lung()
  fit <- r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox", ntrees = 10)
  d <- data.frame(time = lung$time, status = lung$status, eta = predict(fit, lung$x),
                  z = seq_along(lung$time) %% 7)
  # The dummy covariate keeps survfit honouring newdata; its coefficient stays 0.
  ref_fit <- survival::coxph(survival::Surv(time, status) ~ z + offset(eta), data = d,
                             ties = "breslow", init = 0, control = survival::coxph.control(iter.max = 0))
  new <- d[c(1, 50, 120), ]
  new$z <- mean(d$z)
  times <- c(0, 5, 60.5, 180, 365, 1000, 5000)
  ref <- summary(survival::survfit(ref_fit, newdata = new), times = times, extend = TRUE)$surv
  ours <- predict(fit, lung$x[c(1, 50, 120), ], type = "survival", times = times)
  expect_equal(ours, t(ref), ignore_attr = TRUE, tolerance = 1e-10)
  expect_identical(colnames(ours), as.character(times))
  # Default times: the distinct training event times; curves start at 1 and
  # never increase.
  curves <- predict(fit, lung$x, type = "survival")
  expect_identical(as.numeric(colnames(curves)), sort(unique(lung$time[lung$status == 1])))
  expect_true(all(apply(curves, 1, diff) <= 0))
  expect_true(all(predict(fit, lung$x, type = "survival", times = 0) == 1))
})

test_that("Fine-Gray incidences come from the weighted Breslow baseline of the training data", {
  mg <- r_mgus()
  fit <- r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray", ntrees = 10)
  eta <- predict(fit, mg$x)
  g <- r_censoring_km(mg$time, mg$code == 0)
  # Risk set of an event time s: every row still under observation, plus the
  # rows that failed from the competing cause before s, weighted G(s-)/G(t_i-).
  event_times <- sort(unique(mg$time[mg$code == 1]))
  hazard <- vapply(event_times, function(s) {
    gs <- g[mg$time == s][1]
    risk <- sum(exp(eta)[mg$time >= s]) +
      sum((exp(eta) * gs / g)[mg$code == 2 & mg$time < s])
    sum(mg$code == 1 & mg$time == s) / risk
  }, numeric(1))
  times <- c(0, 12, 100, 250, 400)
  cum <- c(0, cumsum(hazard))[findInterval(times, event_times) + 1]
  ours <- predict(fit, mg$x[1:6, ], type = "cif", times = times)
  expect_equal(ours, 1 - exp(-outer(exp(eta[1:6]), cum)), ignore_attr = TRUE, tolerance = 1e-10)
  cif <- predict(fit, mg$x, type = "cif")
  expect_true(all(cif >= 0 & cif <= 1))
  expect_true(all(apply(cif, 1, diff) >= 0))
  expect_true(all(predict(fit, mg$x, type = "cif", times = 0) == 0))
})

test_that("a model read back from disk predicts identically", {
  lung <- r_lung()
  mg <- r_mgus()
  fits <- list(
    r_fit(lung$x, survival::Surv(lung$time, lung$status), "cox", ntrees = 5),
    r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray", ntrees = 5),
    r_competing(mg$x, mg$time, mg$event, ntrees = 5)
  )
  data <- list(lung$x, mg$x, mg$x)
  types <- list(c("link", "survival"), c("response", "cif"), c("link", "cif"))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  for (i in seq_along(fits)) {
    saveRDS(fits[[i]], path)
    back <- readRDS(path)
    expect_identical(back, fits[[i]])
    for (type in types[[i]]) {
      expect_identical(predict(back, data[[i]], type = type),
                       predict(fits[[i]], data[[i]], type = type))
    }
  }
})

test_that("contributions, leaves and SHAP importance are reached through predict, importance and plot", {
  co <- r_colon(300)
  fit <- r_fit(Surv(time, status) ~ rx + age + differ + extent, co, "cox", ntrees = 8)
  # Node covers are stored at fit time, from the training rows.
  x <- quoria:::newdata_matrix(co, fit, attr(fit, "info"))
  expect_identical(attr(fit, "info")$node_covers, walk_covers(model_list(fit), x))
  contrib <- predict(fit, co[1:6, ], type = "contrib")
  expect_identical(colnames(contrib), c("rx", "age", "differ", "extent", "(bias)"))
  expect_equal(rowSums(contrib), predict(fit, co[1:6, ]), tolerance = 1e-12)
  expect_identical(predict(fit, co, type = "leaf", ntrees = 3),
                   quoria:::predict_leaf(fit, x, ntrees = 3))
  expect_identical(importance(fit, type = "shap", newdata = co),
                   quoria:::shap_importance(fit, co))
  expect_error(importance(fit, newdata = co), "used only by type = \"shap\"", fixed = TRUE)
  expect_error(importance(fit, top = 3), "unknown argument to importance(): `top`.", fixed = TRUE)
  mg <- r_mgus()
  cr <- r_competing(mg$x, mg$time, mg$event, ntrees = 5)
  expect_identical(dim(predict(cr, mg$x[1:4, ], type = "contrib")), c(4L, 6L, 2L))
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  shown <- plot(fit, which = "dependence", newdata = co, feature = "age")
  expect_identical(shown$contribution, predict(fit, co, type = "contrib")[, "age"])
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
