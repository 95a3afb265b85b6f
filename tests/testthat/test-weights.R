# Case weights, offsets and strata, checked against survival's own
# computations, and neutral values against fits without them.

colon_deaths <- function() {
  d <- survival::colon[survival::colon$etype == 2, ]
  d <- d[stats::complete.cases(d[, c("nodes", "differ")]), ]
  set.seed(3)
  d$w <- round(runif(nrow(d), 0.2, 3), 2)
  d$o <- round(rnorm(nrow(d), sd = 0.3), 3)
  d
}

test_that("the weighted, stratified partial likelihood with offsets is coxph's", {
  d <- colon_deaths()
  st <- as.integer(d$rx)
  strata <- survival::strata
  null <- survival::coxph(survival::Surv(time, status) ~ offset(o) + strata(st), data = d,
                          weights = w, ties = "breslow")
  first <- .Call(quoria:::quoria_first_gradients_cpp,
                 list(time = d$time, status = d$status, weight = d$w, offset = d$o, strata = st),
                 entry_params("cox"))
  # survival reports the martingale residuals unweighted.
  expect_equal(-first$grad, unname(d$w * residuals(null, type = "martingale")), tolerance = 1e-12)
  expect_equal(first$loss, -null$loglik[1L], tolerance = 1e-12)
})

test_that("unit weights, zero offsets and one stratum give the models of fits without them", {
  d <- fit_data(n = 150, p = 4)
  strip <- function(fit) {
    m <- unclass(fit)
    attributes(m) <- list(names = names(m))
    m
  }
  for (objective in c("regression", "binary", "cox", "aft", "pexp", "finegray")) {
    o <- objective_args(d, objective)
    y <- switch(objective,
      regression = , binary = o$time,
      pexp = cbind(o$time + 0.01, o$status),
      finegray = cbind(o$time, o$status),
      cbind(o$time, o$status))
    plain <- r_fit(d$x, y, objective, n_threads = 1)
    neutral <- r_fit(d$x, y, objective, n_threads = 1, weights = rep(1, 150),
                     strata = if (objective %in% c("cox", "finegray")) rep("a", 150))
    expect_identical(strip(neutral), strip(plain), label = objective)
    expect_identical(attr(neutral, "info")$fitted, attr(plain, "info")$fitted, label = objective)
  }
  mg <- r_mgus()
  plain <- r_competing(mg$x, mg$time, mg$event, n_threads = 1)
  neutral <- r_competing(mg$x, mg$time, mg$event, n_threads = 1, weights = rep(1, 300),
                         strata = rep(1L, 300))
  expect_identical(strip(neutral), strip(plain))
})

test_that("integer weights fit the model of the replicated rows", {
  set.seed(11)
  n <- 300
  # Fewer distinct values than bins: the cut points do not depend on how
  # often a row appears. Values spread enough that no two splits tie.
  x <- matrix(round(rnorm(n * 3), 1), n, 3)
  w <- sample(1:3, n, TRUE)
  rep_rows <- rep(seq_len(n), w)
  time <- round(rexp(n, exp(0.4 * x[, 1])) * 10) + 1
  status <- rbinom(n, 1, 0.7)
  code <- ifelse(status == 1, sample(1:2, n, TRUE), 0L)
  y <- list(regression = x[, 1] + rnorm(n), binary = as.numeric(x[, 2] + rnorm(n) > 0),
            cox = cbind(time, status), aft = cbind(time, status),
            pexp = cbind(runif(n, 0.5, 2), rpois(n, 1)), finegray = cbind(time, code))
  rows <- function(v, i) if (is.null(dim(v))) v[i] else v[i, , drop = FALSE]
  for (seed in 1:2) {
    for (objective in names(y)) {
      # Nodes deep enough to hold few rows can be split into the same two
      # row sets by several features: an exact tie that the rounding of the
      # sums (w g against g + ... + g) may break either way.
      args <- list(ntrees = 5, max_depth = 2, min_node_size = 1, min_hess = 0, seed = seed,
                   n_threads = 1)
      weighted <- do.call(r_fit, c(list(x, y[[objective]], objective, weights = w), args))
      replicated <- do.call(r_fit, c(list(x[rep_rows, ], rows(y[[objective]], rep_rows),
                                          objective), args))
      for (t in seq_along(weighted$trees)) {
        a <- weighted$trees[[t]]
        b <- replicated$trees[[t]]
        expect_identical(a[c("feature", "threshold", "missing_left", "left", "right")],
                         b[c("feature", "threshold", "missing_left", "left", "right")],
                         label = paste(objective, seed, t))
        expect_equal(a$value, b$value, tolerance = 1e-10, label = paste(objective, seed, t))
      }
    }
  }
})

test_that("survival curves rest on coxph's weighted Breslow hazard of each stratum", {
  d <- colon_deaths()
  d$rx_stratum <- d$rx
  fit <- r_fit(d[, c("age", "nodes", "sex")], survival::Surv(d$time, d$status), "cox",
               weights = d$w, offset = d$o, strata = d$rx_stratum)
  lp <- attr(fit, "info")$fitted
  expect_equal(lp, predict(fit, d[, c("age", "nodes", "sex")], offset = d$o), tolerance = 0)
  # The linear predictor as a covariate held at coefficient 1, so that
  # survfit() can take it in `newdata`.
  strata <- survival::strata
  d$lp <- lp
  peer <- survival::coxph(survival::Surv(time, status) ~ lp + strata(rx_stratum), data = d,
                          weights = w, ties = "breslow", init = 1,
                          control = survival::coxph.control(iter.max = 0))
  new <- d[c(1, 50, 300, 600), ]
  times <- c(100, 500, 1500, 2500)
  ours <- predict(fit, new[, c("age", "nodes", "sex")], type = "survival", times = times,
                  offset = new$o, strata = new$rx_stratum)
  theirs <- vapply(seq_len(nrow(new)), function(i) {
    nd <- data.frame(lp = new$lp[i], rx_stratum = new$rx_stratum[i])
    summary(survival::survfit(peer, newdata = nd), times = times, extend = TRUE)$surv
  }, numeric(length(times)))
  expect_equal(unname(ours), t(theirs), tolerance = 1e-10)
  # Predicting needs the offset, and for curves the stratum; unseen strata are errors.
  expect_error(predict(fit, new[, c("age", "nodes", "sex")]), "`offset` is required")
  expect_error(predict(fit, new[, c("age", "nodes", "sex")], offset = new$o, type = "survival"),
               "`strata` is required")
  expect_error(predict(fit, new[, c("age", "nodes", "sex")], offset = new$o, type = "survival",
                       strata = c("Obs", "Obs", "Lev", "nope")),
               "`strata` has strata the training data did not have: \"nope\".", fixed = TRUE)
})

test_that("weighted concordance within strata is survival's", {
  d <- colon_deaths()
  x <- d[, c("age", "nodes", "sex")]
  fit <- r_fit(x, survival::Surv(d$time, d$status), "cox")
  lp <- predict(fit, x)
  ours <- concordance(fit, newdata = x, y = survival::Surv(d$time, d$status), weights = d$w,
                      strata = d$rx)
  strata <- survival::strata
  theirs <- survival::concordance(survival::Surv(time, status) ~ lp + strata(rx), data = d,
                                  weights = w, reverse = TRUE)
  expect_equal(ours$concordance, theirs$concordance, tolerance = 1e-12)
  expect_equal(ours$var, theirs$var, tolerance = 1e-12)
})

test_that("bad weights, offsets and strata are clear errors", {
  lung <- r_lung()
  y <- survival::Surv(lung$time, lung$status)
  n <- nrow(lung$x)
  cases <- list(
    list(list(weights = rep(-1, n)), "`weights` must hold finite, non-negative weights"),
    list(list(weights = replace(rep(1, n), 3, NA)), "`weights` must hold finite, non-negative"),
    list(list(weights = replace(rep(1, n), 3, Inf)), "`weights` must hold finite, non-negative"),
    list(list(weights = rep(1, n - 1)), "`weights` must have one entry per row of `x`"),
    list(list(weights = rep(0, n)), "`weights` is zero on every row."),
    list(list(weights = "a"), "`weights` must be a numeric vector of case weights."),
    list(list(offset = replace(numeric(n), 2, NaN)), "`offset` must be finite"),
    list(list(offset = numeric(2)), "`offset` must have one entry per row of `x`"),
    list(list(strata = replace(rep("a", n), 5, NA)), "`strata` must not contain missing values."),
    list(list(strata = rep("a", n), objective = "aft"),
         "`strata` is used only by the objectives with risk sets")
  )
  held <- lung
  for (case in cases) {
    args <- utils::modifyList(list(objective = "cox"), case[[1]])
    expect_error(do.call(r_fit, c(list(lung$x, y), args)), case[[2]], fixed = TRUE)
  }
  expect_identical(lung, held)
  expect_warning(r_fit(lung$x, y, "cox", strata = seq_len(n)), "continuous variable")
})

test_that("competing-risks incidences are the weighted Aalen-Johansen estimate of each stratum", {
  mg <- r_mgus()
  set.seed(5)
  w <- round(runif(300, 0.2, 3), 2)
  group <- rep(c("a", "b"), 150)
  # No trees: every score is 0, so the incidences of a row are the
  # covariate-free Aalen-Johansen estimate of its stratum.
  fit <- r_competing(mg$x, mg$time, mg$event, ntrees = 0, weights = w, strata = group)
  times <- c(12, 60, 120, 240, 360)
  for (s in c("a", "b")) {
    rows <- group == s
    ours <- predict(fit, mg$x[rows, ][1:2, ], type = "cif", times = times,
                    strata = group[rows][1:2])
    aj <- survival::survfit(survival::Surv(mg$time[rows], mg$event[rows]) ~ 1, weights = w[rows])
    theirs <- summary(aj, times = times, extend = TRUE)$pstate[, 2:3]  # censor, pcm, death
    expect_equal(unname(ours[1, , ]), unname(theirs), tolerance = 1e-12, label = s)
  }
})

test_that("the formula reads weights, offset() and strata() as coxph does", {
  d <- colon_deaths()
  strata <- survival::strata
  f <- quoria(survival::Surv(time, status) ~ age + nodes + sex + offset(o) + strata(rx),
              data = d, objective = "cox", weights = w, ntrees = 10, max_depth = 3, seed = 1,
              n_threads = 2)
  x <- r_fit(d[, c("age", "nodes", "sex")], survival::Surv(d$time, d$status), "cox",
             weights = d$w, offset = d$o, strata = d$rx)
  expect_identical(f$trees, x$trees)
  expect_identical(attr(f, "info")$baseline, attr(x, "info")$baseline)
  expect_identical(names(attr(f, "info")$features$names), NULL)
  expect_identical(attr(f, "info")$features$names, c("age", "nodes", "sex"))
  new <- d[c(3, 30, 300), ]
  expect_identical(predict(f, new, type = "survival", times = c(500, 1500)),
                   predict(x, new[, c("age", "nodes", "sex")], type = "survival",
                           times = c(500, 1500), offset = new$o, strata = new$rx))
  # The weights, strata and offset of new data come from it, as the formula names them.
  expect_equal(concordance(f, newdata = new <- d[1:400, ])$concordance,
               concordance(x, newdata = new[, c("age", "nodes", "sex")],
                           y = survival::Surv(new$time, new$status), weights = new$w,
                           strata = new$rx, offset = new$o)$concordance)
  expect_error(predict(f, d[, c("age", "nodes", "sex", "o")], type = "survival"),
               "lacks columns the model was trained on: `rx`", fixed = TRUE)
})

test_that("a stratum without events adds nothing and keeps its rows event-free", {
  lung <- r_lung()
  group <- ifelse(seq_len(nrow(lung$x)) %% 2 == 0, "even", "odd")
  status <- lung$status
  status[group == "odd"] <- 0
  fit <- r_fit(lung$x, survival::Surv(lung$time, status), "cox", strata = group)
  expect_identical(attr(fit, "info")$strata, c("even", "odd"))
  s <- predict(fit, lung$x[1:2, ], type = "survival", times = c(100, 500), strata = c("odd", "odd"))
  expect_true(all(s == 1))
  expect_true(all(predict(fit, lung$x[1:2, ], type = "survival", times = 500,
                          strata = c("even", "even")) < 1))
})
