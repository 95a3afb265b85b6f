# init = "linear": a ridge linear model of the objective as the trees'
# starting score.

lung_data <- function() {
  d <- survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno", "wt.loss")]
  d <- d[stats::complete.cases(d), ]
  d$status <- d$status - 1L
  d
}

# The model's own standardization of columns `vars`.
standardized <- function(d, vars, lin) {
  x <- as.matrix(d[, vars])
  z <- sweep(sweep(x, 2, lin$center), 2, lin$scale, `/`)
  z[is.na(z)] <- 0
  z
}

test_that("the ridge Cox fit equals coxph with ridge() on lung, with weights, strata, offsets and entry times", {
  d <- lung_data()
  vars <- c("age", "sex", "ph.ecog", "ph.karno", "wt.loss")
  fit <- quoria(survival::Surv(time, status) ~ ., data = d, objective = "cox",
                init = "linear", ntrees = 5, seed = 3, n_threads = 1)
  lin <- attr(fit, "info")$linear
  expect_true(lin$penalty %in% lin$penalties)
  z <- standardized(d, vars, lin)
  ctrl <- survival::coxph.control(eps = 1e-11, iter.max = 100)
  peer <- survival::coxph(survival::Surv(d$time, d$status) ~
                            survival::ridge(z, theta = lin$penalty, scale = FALSE),
                          ties = "breslow", control = ctrl)
  expect_equal(unname(lin$coef), unname(coef(peer)), tolerance = 1e-6)

  # The same likelihood with the extras, at a given penalty.
  set.seed(5)
  n <- nrow(d)
  w <- runif(n, 0.5, 2)
  off <- rnorm(n, sd = 0.3)
  group <- as.integer(d$ph.karno >= 80)
  start <- pmax(0, d$time - round(runif(n, 20, 400)))
  cases <- list(
    list(weights = w, strata = group),
    list(offset = off, start = start),
    list(weights = w, offset = off, strata = group, start = start)
  )
  strata <- survival::strata  # coxph's special, found by name
  for (case in cases) {
    native <- list(time = d$time, status = as.integer(d$status), weight = case$weights,
                   offset = case$offset, strata = case$strata, start = case$start)
    data <- quoria:::cox_data(native, if (is.null(case$weights)) rep(1, n) else case$weights)
    ours <- quoria:::cox_fit(z, data, 7, NULL)$beta
    y <- if (is.null(case$start)) survival::Surv(d$time, d$status)
         else survival::Surv(start, d$time, d$status)
    o <- if (is.null(case$offset)) numeric(n) else off
    g <- if (is.null(case$strata)) rep(1L, n) else group
    peer <- survival::coxph(y ~ survival::ridge(z, theta = 7, scale = FALSE) + offset(o) +
                              strata(g), weights = case$weights, ties = "breslow",
                            control = ctrl)
    expect_equal(ours, unname(coef(peer)), tolerance = 1e-6)
  }
})

test_that("the models of the other objectives equal their peers' unpenalized fits", {
  d <- lung_data()
  x <- as.matrix(d[, c("age", "ph.ecog", "ph.karno", "wt.loss")])
  n <- nrow(x)
  w <- rep(1, n)
  std <- quoria:::linear_standardize(x, w)
  z <- quoria:::linear_design(x, std)
  families <- quoria:::linear_families
  cases <- list(
    gaussian = list(native = list(time = d$time),
                    peer = coef(stats::lm(d$time ~ z))),
    logistic = list(native = list(time = as.double(d$sex == 2)),
                    peer = coef(stats::glm(d$sex == 2 ~ z, family = stats::binomial))),
    poisson = list(native = list(time = d$time, status = d$status),
                   peer = coef(stats::glm(d$status ~ z + offset(log(d$time)),
                                          family = stats::poisson))),
    lognormal = list(native = list(time = d$time, status = d$status),
                     peer = coef(survival::survreg(survival::Surv(d$time, d$status) ~ z,
                                                   dist = "lognormal")))
  )
  for (name in names(cases)) {
    fam <- families[[name]]
    fit <- fam$fit(z, fam$data(cases[[name]]$native, w), 0, NULL)
    expect_equal(c(fit$intercept, fit$beta), unname(cases[[name]]$peer), tolerance = 1e-6,
                 label = name)
  }
})

test_that("predictions are the linear score plus the trees, on new data with NA and factors", {
  d <- lung_data()
  d$ecog <- factor(c("a", "b", "c", "d")[d$ph.ecog + 1L])
  d$ph.ecog <- NULL
  d$wt.loss[c(3, 9)] <- NA
  fit0 <- quoria(survival::Surv(time, status) ~ ., data = d, objective = "cox",
                 init = "linear", ntrees = 0, seed = 2, n_threads = 1)
  fit <- quoria(survival::Surv(time, status) ~ ., data = d, objective = "cox",
                init = "linear", ntrees = 20, max_depth = 2, seed = 2, n_threads = 1)
  lin <- attr(fit, "info")$linear
  expect_identical(lin, attr(fit0, "info")$linear)
  new <- d[c(1, 3, 5, 9, 20), ]
  new$age[2] <- NA
  # Coded as coxph() codes them: the factor by treatment contrasts against its
  # first level, one indicator per other level.
  others <- lin$dummies$ecog$levels
  expect_identical(others, c("b", "c", "d"))
  # The trees' settings order the codes (through the first gradients and
  # lambda), not the indicators: the linear start stays the same.
  other <- quoria(survival::Surv(time, status) ~ ., data = d, objective = "cox",
                  init = "linear", ntrees = 0, seed = 2, lambda = 1e4, n_threads = 1)
  fitted_parts <- c("center", "scale", "coef", "shift", "penalty")
  expect_identical(attr(other, "info")$linear[fitted_parts], lin[fitted_parts])
  x <- cbind(unname(as.matrix(new[, c("age", "sex", "ph.karno", "wt.loss")])),
             outer(as.character(new$ecog), others, `==`) + 0)
  x[is.na(x)] <- rep(lin$center, each = nrow(x))[is.na(x)]
  by_hand <- drop(sweep(sweep(x, 2, lin$center), 2, lin$scale, `/`) %*% lin$coef) + lin$shift
  expect_equal(predict(fit0, new), by_hand, tolerance = 1e-12)
  # The trees add to the linear score what their contributions say.
  contrib <- predict(fit, new, type = "contrib")
  expect_equal(predict(fit, new), by_hand + rowSums(contrib), tolerance = 1e-10)
  # The fitted values, baseline included, rest on the same scores.
  expect_equal(attr(fit, "info")$fitted, predict(fit, d), tolerance = 1e-12)
  s <- predict(fit, d[1:3, ], type = "survival", times = 300)
  base <- attr(fit, "info")$baseline
  h0 <- base$cumhaz[max(which(base$time <= 300))]
  expect_equal(drop(s), exp(-h0 * exp(predict(fit, d[1:3, ]))), tolerance = 1e-12)

  # The x/y form gives the same model.
  xy <- quoria(d[, c("age", "sex", "ph.karno", "wt.loss", "ecog")],
               survival::Surv(d$time, d$status), objective = "cox", init = "linear",
               ntrees = 20, max_depth = 2, seed = 2, n_threads = 1)
  expect_equal(predict(xy, new[, names(d)[-(1:2)]]), predict(fit, new), tolerance = 1e-12)
})

test_that("init = \"zero\" is the model without a linear start", {
  d <- lung_data()
  a <- quoria(survival::Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 10,
              seed = 4, n_threads = 1)
  b <- update(a, init = "zero")
  expect_identical(predict(a, d), predict(b, d))
  expect_null(attr(b, "info")$linear)
})

test_that("case weights, user offsets and strata combine with the linear start", {
  d <- lung_data()
  set.seed(8)
  d$w <- runif(nrow(d), 0.5, 2)
  d$off <- rnorm(nrow(d), sd = 0.2)
  fit <- quoria(survival::Surv(time, status) ~ age + ph.ecog + ph.karno + strata(sex) +
                  offset(off), data = d, weights = w, objective = "cox", init = "linear",
                ntrees = 10, max_depth = 2, seed = 1, n_threads = 1)
  info <- attr(fit, "info")
  expect_true(info$offset)
  expect_identical(info$strata, c("sex=1", "sex=2"))
  shifted <- d
  shifted$off <- shifted$off + 1
  # The user's offset still enters every link score, the linear score too.
  expect_equal(predict(fit, shifted), predict(fit, d) + 1, tolerance = 1e-12)
  expect_equal(info$fitted, predict(fit, d), tolerance = 1e-12)

  # Other objectives, validation data and cross-validation take it as well.
  x <- as.matrix(d[, c("age", "ph.ecog", "ph.karno", "wt.loss")])
  for (obj in c("regression", "binary", "aft")) {
    y <- switch(obj, regression = d$time, binary = d$status,
                aft = survival::Surv(d$time, d$status))
    f <- quoria(x[1:150, ], y[1:150], objective = obj, init = "linear", ntrees = 30,
                valid = list(x = x[151:200, ], y = y[151:200]), seed = 1, n_threads = 1)
    expect_true(is.finite(sum(predict(f, x))), label = obj)
  }
  cv1 <- quoria_cv(x, survival::Surv(d$time, d$status), objective = "cox", init = "linear",
                   nfold = 3, ntrees = 20, seed = 9, n_threads = 1)
  cv2 <- quoria_cv(x, survival::Surv(d$time, d$status), objective = "cox", init = "linear",
                   nfold = 3, ntrees = 20, seed = 9, n_threads = 1)
  expect_identical(cv1$history, cv2$history)
  expect_identical(cv1$params$init, "linear")
  # The curve starts at iteration 0, the linear start alone, scored as
  # quoria_tune() scores it on the same folds.
  expect_identical(cv1$history$iteration, 0:20)
  tuned <- quoria_tune(x, survival::Surv(d$time, d$status), objective = "cox",
                       grid = list(init = "linear"), nfold = 3, ntrees = 20, seed = 9,
                       n_threads = 1, refit = FALSE)
  expect_identical(unname(cv1$fold_history), unname(tuned$fold_curves[[1]]))
  expect_identical(cv1$best_iteration, tuned$results$best_iteration)
  expect_output(print(cv1), "iteration 0 (the linear start alone)", fixed = TRUE)
  # quoria_tune() fits each fold's linear start once for all its settings:
  # every setting's curves are those of its own cross-validation, which fits
  # the linear start in each fold's fit.
  grid <- list(init = "linear", max_depth = 1:2, lambda = c(1, 30))
  tuned <- quoria_tune(x, survival::Surv(d$time, d$status), objective = "cox", grid = grid,
                       nfold = 3, ntrees = 10, seed = 9, n_threads = 1, refit = FALSE)
  for (s in seq_len(nrow(tuned$results))) {
    alone <- quoria_cv(x, survival::Surv(d$time, d$status), objective = "cox", init = "linear",
                       max_depth = tuned$results$max_depth[s],
                       lambda = tuned$results$lambda[s], nfold = 3, ntrees = 10, seed = 9,
                       n_threads = 1)
    expect_identical(unname(tuned$fold_curves[[s]]), unname(alone$fold_history))
  }
})

test_that("a bad `init` or an objective without a linear model is an error naming `init`", {
  d <- lung_data()
  x <- as.matrix(d[, c("age", "ph.ecog")])
  for (bad in list("Linear", c("zero", "ridge"), 1, NA_character_)) {
    expect_error(quoria(x, survival::Surv(d$time, d$status), objective = "cox", init = bad),
                 "`init`")
  }
  status <- d$status * sample(1:2, nrow(d), replace = TRUE)
  expect_error(quoria_competing(x, d$time, status, init = "linear"), "`init = \"linear\"`")
  expect_error(quoria(x, survival::Surv(d$time, factor(status)), objective = "finegray",
                      init = "linear"), "`init = \"linear\"`")
})
