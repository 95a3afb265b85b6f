# quoria models inside riskRegression's Score(): the predictRisk() methods,
# Brier scores checked against Score's own, refits on cross-validation folds
# from fit$call, the calibration plot, and ranger's importance() generic.

skip_if_not_installed("riskRegression")
skip_if_not_installed("prodlim")

# survival::pbc without missing values in a few features; death is the
# event, a transplant censors.
rr_pbc <- function() {
  d <- survival::pbc[, c("time", "status", "age", "bili", "albumin", "edema", "sex")]
  d <- d[stats::complete.cases(d), ]
  d$status <- as.integer(d$status == 2)
  rownames(d) <- NULL
  d
}

# survival::mgus2 as competing risks coded 0 (censored), 1 (progression) and
# 2 (death).
rr_mgus <- function() {
  m <- survival::mgus2[, c("age", "sex", "hgb", "creat", "mspike", "ptime", "pstat", "futime",
                           "death")]
  m <- m[stats::complete.cases(m), ]
  m$etime <- ifelse(m$pstat == 1, m$ptime, m$futime)
  m$event <- ifelse(m$pstat == 1, 1, 2 * m$death)
  rownames(m) <- NULL
  m
}

rr_fit <- function(formula, data, ...) {
  quoria(formula, data = data, ntrees = 20, max_depth = 2, learning_rate = 0.1, seed = 1,
         n_threads = 2, ...)
}

score <- function(...) {
  suppressMessages(riskRegression::Score(..., progress.bar = NULL))
}

test_that("predictRisk gives the model's own curves as an n x times matrix", {
  d <- rr_pbc()
  m <- rr_mgus()[1:400, ]
  new <- d[1:7, ]
  t <- c(500, 1500, 3000)
  tm <- c(30, 120)
  cox <- rr_fit(Surv(time, status) ~ age + bili + albumin + sex, d[-(1:7), ], objective = "cox")
  aft <- rr_fit(Surv(time, status) ~ age + bili + albumin, d[-(1:7), ], objective = "aft")
  fg <- rr_fit(Surv(etime, factor(event)) ~ age + hgb + creat, m, objective = "finegray",
               cause = "1")
  cr <- quoria_competing(Surv(etime, factor(event)) ~ age + hgb + creat, data = m, ntrees = 20,
                         max_depth = 2, seed = 1, n_threads = 2)
  xy <- quoria(d[-(1:7), c("age", "bili", "albumin")], Surv(d$time, d$status)[-(1:7)], "cox",
               ntrees = 20, max_depth = 2, seed = 1, n_threads = 2)
  cases <- list(
    list(cox, new, t, NULL, 1 - predict(cox, new, type = "survival", times = t)),
    list(aft, new, t, NULL, 1 - predict(aft, new, type = "survival", times = t)),
    list(fg, m[1:5, ], tm, 1, predict(fg, m[1:5, ], type = "cif", times = tm)),
    list(cr, m[1:5, ], tm, 2, predict(cr, m[1:5, ], type = "cif", times = tm)[, , "2"]),
    list(cr, m[1:5, ], tm, "1", predict(cr, m[1:5, ], type = "cif", times = tm)[, , "1"]),
    # An x/y model picks its named features out of a wider data frame, as
    # Score() hands it over (a data.table with an ID column).
    list(xy, data.table::data.table(ID = 1:7, new), t, NULL,
         1 - predict(xy, new[, c("age", "bili", "albumin")], type = "survival", times = t)),
    list(cox, new[1, ], 1000, NULL, 1 - predict(cox, new[1, ], type = "survival", times = 1000))
  )
  for (case in cases) {
    args <- list(case[[1]], newdata = case[[2]], times = case[[3]])
    if (!is.null(case[[4]])) args$cause <- case[[4]]
    risk <- do.call(riskRegression::predictRisk, args)
    expect_identical(risk, unname(matrix(case[[5]], ncol = length(case[[3]]))))
  }
  # A two-class model gives the probability of its second level.
  d$dead <- factor(ifelse(d$status == 1 & d$time < 2000, "yes", "no"))
  bin <- rr_fit(dead ~ age + bili + albumin, d, objective = "binary")
  expect_identical(riskRegression::predictRisk(bin, newdata = new),
                   unname(predict(bin, new, type = "response")))
})

test_that("Score's Brier scores beside coxph equal brier_score(), with ties at the horizons", {
  d <- rr_pbc()
  train <- d[seq_len(nrow(d)) %% 3 != 1, ]
  test <- d[seq_len(nrow(d)) %% 3 == 1, ]
  # Rounded times: events and censorings tied with each other and with the
  # horizons.
  test$time <- round(test$time / 250) * 250
  fit <- rr_fit(Surv(time, status) ~ age + bili + albumin + edema + sex, train,
                objective = "cox")
  cox <- survival::coxph(Surv(time, status) ~ age + bili + albumin, data = train, x = TRUE)
  t <- intersect(test$time[test$status == 1], test$time[test$status == 0])
  t <- sort(t[t > 0 & t < 3000])
  expect_gte(length(t), 3)
  sc <- score(list(quoria = fit, cox = cox), formula = Surv(time, status) ~ 1, data = test,
              times = t, plots = "calibration")
  s <- sc$Brier$score
  ours <- brier_score(fit, test, times = t)
  expect_equal(s$Brier[s$model == "quoria"], ours$brier, tolerance = 1e-10)
  expect_equal(s$Brier[s$model == "Null model"], ours$reference, tolerance = 1e-10)
  expect_true(all(is.finite(sc$AUC$score$AUC)))
  expect_s3_class(riskRegression::plotCalibration(sc, times = t[2], plot = FALSE,
                                                  cens.method = "local"),
                  "calibrationPlot")
})

test_that("Score on competing risks: quoria_competing and Fine-Gray beside CSC and FGR", {
  Hist <- prodlim::Hist  # Score() reads the response formula's Hist() by name
  m <- rr_mgus()
  train <- m[1:500, ]
  test <- m[501:800, ]
  cr <- quoria_competing(Surv(etime, factor(event)) ~ age + sex + hgb + creat + mspike,
                         data = train, ntrees = 20, max_depth = 2, seed = 1, n_threads = 2)
  fg <- rr_fit(Surv(etime, factor(event)) ~ age + sex + hgb + creat, train,
               objective = "finegray", cause = "1")
  peers <- list(csc = riskRegression::CSC(prodlim::Hist(etime, event) ~ age + sex + hgb,
                                          data = train))
  if (requireNamespace("cmprsk", quietly = TRUE)) {
    peers$fgr <- riskRegression::FGR(prodlim::Hist(etime, event) ~ age + sex + hgb, data = train,
                                     cause = 1)
  }
  t <- c(60, 120, 240)
  for (cause in 1:2) {
    models <- c(list(cr = cr), if (cause == 1) list(fg = fg), peers[if (cause == 2) "csc"
                                                                    else names(peers)])
    sc <- score(models, formula = Hist(etime, event) ~ 1, data = test, times = t,
                cause = cause, metrics = "brier")
    s <- sc$Brier$score
    ours <- brier_score(cr, test, times = t, cause = as.character(cause))
    expect_equal(s$Brier[s$model == "cr"], ours$brier, tolerance = 1e-10)
    expect_equal(s$Brier[s$model == "Null model"], ours$reference, tolerance = 1e-10)
    expect_true(all(is.finite(s$Brier)))
    if (cause == 1) {
      expect_equal(s$Brier[s$model == "fg"], brier_score(fg, test, times = t)$brier,
                   tolerance = 1e-10)
    }
  }
})

test_that("Score refits formula models on the cross-validation folds from fit$call", {
  # Sorted as Score() sorts its data, so that its fold index and its IDs
  # refer to these rows.
  d <- rr_pbc()[1:240, ]
  d <- d[order(d$time, -d$status), ]
  # Fitted inside a function, the call names the formula by a variable of
  # that function: fit$call carries the formula itself.
  fit <- rr_fit(Surv(time, status) ~ age + bili + albumin, d, objective = "cox")
  cl <- fit$call
  expect_identical(cl[[1]], quote(quoria::quoria))
  expect_identical(getCall(fit)[[1]], as.name("quoria"))
  expect_identical(getCall(fit)$formula, as.name("formula"))
  expect_equal(cl$formula, Surv(time, status) ~ age + bili + albumin, ignore_attr = TRUE)
  # fit$call can be set as riskRegression sets it; other elements read as
  # list elements do.
  fit2 <- fit
  fit2$call$data <- quote(other)
  expect_identical(getCall(fit2)$data, quote(other))
  expect_identical(fit2$trees, unclass(fit)$trees)
  expect_null(fit$no_such_element)
  sc <- score(list(q = fit), formula = Surv(time, status) ~ 1, data = d, times = 1500,
              split.method = "cv5", B = 1, seed = 3, metrics = "brier", null.model = FALSE,
              keep = c("residuals", "splitindex"))
  fold <- sc$split.method$index[, 1]
  res <- sc$Brier$residuals
  for (k in c(1, 5)) {
    refit <- rr_fit(Surv(time, status) ~ age + bili + albumin, d[fold != k, ], objective = "cox")
    expect_equal(res$risk[match(which(fold == k), res$ID)],
                 c(riskRegression::predictRisk(refit, d[fold == k, ], times = 1500)),
                 tolerance = 1e-12)
  }
  # An x/y model names no data in its call, so Score() cannot refit it.
  xy <- quoria(d[, c("age", "bili")], Surv(d$time, d$status), "cox", ntrees = 5, seed = 1,
               n_threads = 2)
  utils::capture.output(type = "message", {
    expect_error(score(list(xy = xy), formula = Surv(time, status) ~ 1, data = d, times = 1500,
                       split.method = "cv5", metrics = "brier"))
  })
})

test_that("bad times, causes and objectives are clear errors naming the argument", {
  d <- rr_pbc()
  m <- rr_mgus()[1:300, ]
  cox <- rr_fit(Surv(time, status) ~ age + bili, d, objective = "cox")
  cr <- quoria_competing(Surv(etime, factor(event)) ~ age + hgb, data = m, ntrees = 5,
                         seed = 1, n_threads = 2)
  fg <- rr_fit(Surv(etime, factor(event)) ~ age + hgb, m, objective = "finegray", cause = "2")
  reg <- rr_fit(time ~ age + bili, d, objective = "regression")
  bin <- rr_fit(status ~ age + bili, d, objective = "binary")
  pr <- riskRegression::predictRisk
  cases <- list(
    list(quote(pr(cox, d, times = max(d$time) + 1)), "`times` must lie within the training follow-up, up to 4795"),
    list(quote(pr(cox, d, times = -1)), "`times` must be a non-empty vector"),
    list(quote(pr(cox, d)), "`times` is required"),
    list(quote(pr(cox, d, times = 100, cause = 1)), "`cause` is not used"),
    list(quote(pr(cr, m, times = 100, cause = 3)), "`cause` must be one of \"1\", \"2\""),
    list(quote(pr(cr, m, times = 100, cause = "death")), "`cause` must be one of"),
    list(quote(pr(cr, m, times = 100)), "`cause` is required"),
    list(quote(pr(cr, m, times = 1e6, cause = 1)), "`times` must lie within"),
    list(quote(pr(fg, m, times = 100, cause = 1)), "`cause` must be the model's cause of interest, \"2\""),
    list(quote(pr(reg, d, times = 100)), "needs predicted probabilities"),
    list(quote(pr(bin, d, times = 100)), "`times` and `cause` are not used by a two-class model"),
    list(quote(pr(cox, times = 100)), "`newdata` is required"),
    list(quote(pr(cox, d, times = 100, iid = TRUE)), "unknown argument to predictRisk(): `iid`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # Score() stops on a horizon past the training follow-up with our message.
  expect_error(score(list(q = rr_fit(Surv(time, status) ~ age, d[d$time < 3000, ],
                                     objective = "cox")),
                     formula = Surv(time, status) ~ 1, data = d, times = 3500),
               "`times` must lie within the training follow-up")
})

test_that("the calibration plot compares mean predicted risk with Kaplan-Meier and Aalen-Johansen", {
  d <- rr_pbc()
  train <- d[1:250, ]
  test <- d[251:nrow(d), ]
  cox <- rr_fit(Surv(time, status) ~ age + bili + albumin, train, objective = "cox")
  m <- rr_mgus()
  cr <- quoria_competing(Surv(etime, factor(event)) ~ age + hgb + creat, data = m[1:400, ],
                         ntrees = 20, max_depth = 2, seed = 1, n_threads = 2)
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  cases <- list(
    list(cox, test, 2000, NULL, 4, "Kaplan-Meier", 1L),
    list(cox, test, 2000, NULL, NULL, "Kaplan-Meier", 1L),
    list(cr, m[401:700, ], 120, "2", 3, "Aalen-Johansen", 2L)
  )
  for (case in cases) {
    tab <- plot(case[[1]], which = "calibration", newdata = case[[2]], times = case[[3]],
                cause = case[[4]], groups = case[[5]])
    data <- case[[2]]
    cz <- case[[4]] %||% 1
    risk <- c(riskRegression::predictRisk(case[[1]], data, times = case[[3]], cause = case[[4]]))
    g <- case[[5]] %||% min(10, nrow(data) %/% 20)
    # Tied risks can make quantiles coincide: such groups merge.
    grp <- cut(risk, unique(stats::quantile(risk, 0:g / g)), include.lowest = TRUE,
               labels = FALSE)
    grp <- match(grp, sort(unique(grp)))
    g <- max(grp)
    expect_identical(attr(tab, "estimator"), case[[6]])
    expect_identical(tab$n, as.integer(tabulate(grp)))
    expect_equal(tab$predicted, as.numeric(tapply(risk, grp, mean)), tolerance = 1e-12)
    time <- if (is.null(data$etime)) data$time else data$etime
    status <- if (is.null(data$event)) data$status else data$event
    for (k in seq_len(g)) {
      rows <- grp == k
      pl <- prodlim::prodlim(prodlim::Hist(time, status) ~ 1, data = data.frame(time, status)[rows, ])
      obs <- predict(pl, times = case[[3]], cause = if (case[[7]] == 2L) case[[4]])
      obs <- if (case[[7]] == 2L) obs else 1 - obs
      if (is.na(obs)) expect_true(is.na(tab$observed[k]))
      else expect_equal(tab$observed[k], obs, tolerance = 1e-10)
    }
  }
  expect_error(plot(cox, which = "calibration", newdata = test, times = c(1, 2)),
               "`times` must be one horizon.", fixed = TRUE)
  expect_error(plot(cr, which = "calibration", newdata = m[401:700, ], times = 120, cause = "9"),
               "`cause` must be one of", fixed = TRUE)
})

test_that("importance() reaches quoria's method when ranger is attached after quoria", {
  skip_if_not_installed("ranger")
  fit <- quoria(mtcars[, -1], mtcars$mpg, "regression", ntrees = 5, n_threads = 2, seed = 1)
  attached <- "package:ranger" %in% search()
  suppressPackageStartupMessages(library(ranger))
  if (!attached) on.exit(detach("package:ranger"))
  expect_identical(importance(fit), quoria:::model_importance(fit, "gain", NULL, NULL))
  expect_identical(ranger::importance(fit), importance(fit))
})
