# Counting-process data, Surv(start, stop, event): a row is at risk on
# (start, stop]. Checked against coxph's own computations.

test_that("the counting-process partial likelihood is coxph's, with ties at starts and stops", {
  h <- survival::heart
  set.seed(3)
  w <- round(runif(nrow(h), 0.3, 2), 2)
  o <- round(rnorm(nrow(h), sd = 0.2), 3)
  st <- as.integer(h$surgery) + 1L
  set.seed(1)
  n <- 400
  start <- sample(0:5, n, TRUE)
  r <- list(
    heart = list(time = h$stop, status = h$event, start = h$start, weight = w, offset = o,
                 strata = st),
    ties = list(time = start + sample(1:6, n, TRUE), status = rbinom(n, 1, 0.5), start = start,
                offset = rnorm(n, sd = 0.5))
  )
  strata <- survival::strata
  peers <- list(
    heart = survival::coxph(survival::Surv(start, stop, event) ~ offset(o) + strata(st),
                            data = h, weights = w, ties = "breslow"),
    ties = with(r$ties, survival::coxph(survival::Surv(start, time, status) ~ offset(offset),
                                        ties = "breslow"))
  )
  for (case in names(r)) {
    first <- .Call(quoria:::quoria_first_gradients_cpp, r[[case]], entry_params("cox"))
    w_case <- r[[case]]$weight %||% 1
    expect_equal(-first$grad, unname(w_case * residuals(peers[[case]], type = "martingale")),
                 tolerance = 1e-12, label = case)
    expect_equal(first$loss, -peers[[case]]$loglik[1L], tolerance = 1e-12, label = case)
  }
})

test_that("a counting-process Cox fit has coxph's Breslow baseline at its linear predictor", {
  h <- survival::heart
  fit <- r_fit(survival::Surv(start, stop, event) ~ age + year + surgery + transplant +
                 cluster(id), h, "cox", max_depth = 2)
  h$lp <- attr(fit, "info")$fitted
  peer <- survival::coxph(survival::Surv(start, stop, event) ~ lp, data = h, ties = "breslow",
                          init = 1, control = survival::coxph.control(iter.max = 0))
  times <- c(10, 50, 200, 800)
  new <- h[c(1, 20, 100), ]
  ours <- predict(fit, new, type = "survival", times = times)
  theirs <- t(vapply(seq_len(nrow(new)), function(i) {
    summary(survival::survfit(peer, newdata = data.frame(lp = new$lp[i])), times = times,
            extend = TRUE)$surv
  }, numeric(length(times))))
  expect_equal(unname(ours), theirs, tolerance = 1e-10)
  # Harrell's C of counting-process data, as survival defines it.
  expect_equal(concordance(fit, newdata = h)$concordance,
               unname(survival::concordance(survival::Surv(start, stop, event) ~ lp, data = h,
                                            reverse = TRUE)$concordance), tolerance = 1e-12)
})

test_that("splitting rows at inner times leaves the model as it was", {
  set.seed(4)
  n <- 300
  x <- matrix(round(rnorm(n * 3), 1), n, 3)
  time <- round(rexp(n, exp(0.5 * x[, 1])) * 20) + 2
  status <- rbinom(n, 1, 0.7)
  whole <- r_fit(x, survival::Surv(rep(0, n), time, status), "cox", max_depth = 2,
                 n_threads = 1)
  cut <- pmax(1, floor(time * runif(n)))
  rows <- c(seq_len(n), seq_len(n))
  split_y <- survival::Surv(c(rep(0, n), cut), c(cut, time), c(rep(0L, n), status))
  split <- r_fit(x[rows, ], split_y, "cox", max_depth = 2, n_threads = 1, id = rows)
  for (t in seq_along(whole$trees)) {
    a <- whole$trees[[t]]
    b <- split$trees[[t]]
    expect_identical(a[c("feature", "threshold", "missing_left", "left", "right")],
                     b[c("feature", "threshold", "missing_left", "left", "right")])
    expect_equal(a$value, b$value, tolerance = 1e-10)
  }
})

test_that("impossible counting-process rows and objectives without delayed entry are refused", {
  h <- survival::heart[1:50, ]
  x <- as.matrix(h[, c("age", "year")])
  bad_start <- h$start
  bad_start[3] <- h$stop[3]
  expect_error(r_fit(x, cbind(bad_start, h$stop, h$event), "cox"))
  y <- survival::Surv(h$start, h$stop, h$event)
  y[3, "start"] <- y[3, "stop"]
  expect_error(r_fit(x, y, "cox"), "a finite start below the stop time on every row; 1 row has not",
               fixed = TRUE)
  expect_error(r_fit(x, survival::Surv(h$start, h$stop, h$event), "pexp"),
               "two-column matrix or data frame of exposure", fixed = TRUE)
  expect_error(.Call(quoria:::quoria_boost_cpp, x, list(time = h$stop, status = h$event,
                                                         start = h$start),
                     entry_params("finegray"), NULL),
               "`response$start` is read only by objectives \"cox\", \"aft\", \"competing\".",
               fixed = TRUE)
})

test_that("competing risks take counting-process data, and split rows change nothing", {
  d <- survival::mgus2[1:400, ]
  code <- ifelse(d$pstat == 1, 1, 2 * d$death)
  t <- ifelse(d$pstat == 1, d$ptime, d$futime)
  ev <- factor(code, 0:2, c("censor", "pcm", "death"))
  x <- cbind(age = d$age, hgb = round(d$hgb), creat = round(d$creat, 1))
  # Each subject's follow-up cut in two at half its time (where that is inside).
  half <- pmax(1, floor(t / 2))
  inside <- half < t
  rows <- c(seq_len(400), which(inside))
  start <- c(rep(0, 400), half[inside])
  stop <- c(ifelse(inside, half, t), t[inside])
  ev2 <- factor(c(ifelse(inside, "censor", as.character(ev)), as.character(ev[inside])),
                levels(ev))
  whole <- r_competing(x, survival::Surv(rep(0, 400), t, ev), ntrees = 5, max_depth = 2,
                       n_threads = 1)
  split <- r_competing(x[rows, ], survival::Surv(start, stop, ev2), ntrees = 5, max_depth = 2,
                       n_threads = 1, id = rows)
  expect_equal(split$trees, whole$trees, tolerance = 1e-10)
  expect_equal(predict(split, x[1:3, ], type = "cif", times = c(50, 200)),
               predict(whole, x[1:3, ], type = "cif", times = c(50, 200)), tolerance = 1e-9)
  expect_error(r_competing(x, survival::Surv(rep(0, 400), t, ev),
                           valid = list(x = x, time = survival::Surv(t, ev))),
               "exactly when the training response is", fixed = TRUE)
})

test_that("survival along a covariate path is survfit's for that path", {
  h <- survival::heart
  cluster <- survival::cluster
  fit <- quoria(survival::Surv(start, stop, event) ~ age + year + surgery + transplant +
                  cluster(id), data = h, objective = "cox", ntrees = 20, max_depth = 2, seed = 1,
                n_threads = 2)
  h$lp <- attr(fit, "info")$fitted
  peer <- survival::coxph(survival::Surv(start, stop, event) ~ lp, data = h, ties = "breslow",
                          init = 1, control = survival::coxph.control(iter.max = 0))
  # One patient transplanted at day 30, another never.
  paths <- data.frame(start = c(0, 30, 0), stop = c(30, 500, 500), event = 0, age = -5,
                      year = 3, surgery = 0,
                      transplant = factor(c(0, 1, 0), levels = levels(h$transplant)),
                      id = c("a", "a", "b"))
  times <- c(10, 30, 100, 400)
  ours <- predict(fit, paths, type = "survival", times = times, id = paths$id)
  expect_identical(rownames(ours), c("a", "b"))
  paths$lp <- predict(fit, paths)
  for (s in c("a", "b")) {
    one <- paths[paths$id == s, ]
    theirs <- summary(survival::survfit(peer, newdata = one, id = id), times = times)$surv
    expect_equal(unname(ours[s, ]), theirs, tolerance = 1e-10, label = s)
  }
  expect_error(predict(fit, paths, type = "link", id = paths$id), "use type = \"survival\"",
               fixed = TRUE)
  expect_error(predict(fit, paths, type = "survival", id = paths$id[-1]),
               "`id` must give each row of `newdata` (3) a non-missing subject.", fixed = TRUE)
})

test_that("a subject whose intervals overlap is warned about and counted once per row", {
  h <- survival::heart[1:60, ]
  # Subject 3's second interval made to start inside its first.
  second <- which(h$id == 3)[2L]
  h$start[second] <- h$start[second] - 1
  cluster <- survival::cluster
  form <- survival::Surv(start, stop, event) ~ age + year + transplant
  expect_warning(with_id <- quoria(update(form, . ~ . + cluster(id)), data = h,
                                   objective = "cox", ntrees = 5, max_depth = 2, seed = 1,
                                   min_node_size = 1, n_threads = 1),
                 "1 subject has overlapping intervals (first: `id` 3)", fixed = TRUE)
  # Without subsampling, and with nodes far above the smallest size (which
  # counts subjects with an id, rows without), the id changes nothing else:
  # each row is its own interval at risk, as in coxph().
  rows_only <- suppressWarnings(quoria(form, data = h, objective = "cox", ntrees = 5,
                                       max_depth = 2, seed = 1, min_node_size = 1,
                                       n_threads = 1))
  trees <- function(fit) `attributes<-`(fit, list(names = names(fit)))
  expect_identical(trees(with_id), trees(rows_only))
  expect_warning(quoria_cv(update(form, . ~ . + cluster(id)), data = h, objective = "cox",
                           ntrees = 3, nfold = 2, seed = 1, min_node_size = 1, n_threads = 1),
                 "overlapping intervals")
})

test_that("incidences along a covariate path follow the interval that holds each time", {
  m <- survival::mgus2[1:400, ]
  m$etime <- with(m, ifelse(pstat == 0, futime, ptime))
  m$event <- factor(with(m, ifelse(pstat == 0, 2 * death, 1)), 0:2, c("censor", "pcm", "death"))
  m <- m[stats::complete.cases(m[, c("age", "hgb", "mspike")]), ]
  fit <- quoria_competing(survival::Surv(etime, event) ~ age + hgb + mspike, data = m,
                          ntrees = 10, max_depth = 2, seed = 1, n_threads = 2)
  two <- data.frame(age = c(60, 85), hgb = c(14, 10), mspike = c(0.5, 2))
  times <- c(12, 60, 120, 240)
  tau <- 60
  fixed <- predict(fit, two, type = "cif", times = c(tau, times))
  surv <- 1 - rowSums(fixed, dims = 2L)
  # Subject a has the first covariates up to tau and the second after it,
  # split into three intervals; subject b the first throughout.
  path <- data.frame(two[c(1, 2, 2, 1), ], start = c(0, tau, 150, 0),
                     stop = c(tau, 150, 1e4, 1e4), id = c("a", "a", "a", "b"))
  ours <- predict(fit, path, type = "cif", times = times, id = path$id, start = path$start,
                  stop = path$stop)
  expect_identical(dimnames(ours), list(c("a", "b"), as.character(times), levels(m$event)[-1]))
  expect_equal(ours["b", , ], fixed[1, -1, ], tolerance = 1e-14)
  # Aalen-Johansen from tau on: what remains event-free at tau (first
  # covariates) moves on as a row with the second covariates would from tau.
  after <- times > tau
  expected <- fixed[1, -1, ]
  for (c in 1:2) {
    expected[after, c] <- fixed[1, 1, c] +
      surv[1, 1] / surv[2, 1] * (fixed[2, -1, c][after] - fixed[2, 1, c])
  }
  expect_equal(ours["a", , ], expected, tolerance = 1e-12)
  s <- predict(fit, path, type = "survival", times = times, id = path$id, start = path$start,
               stop = path$stop)
  expect_equal(s, 1 - rowSums(ours, dims = 2L), tolerance = 1e-15)
  expect_error(predict(fit, path, type = "link", times = times, id = path$id,
                       start = path$start, stop = path$stop),
               "use type = \"cif\" or \"survival\"", fixed = TRUE)
})

test_that("scores that assume follow-up from time 0 refuse counting-process rows", {
  h <- survival::heart
  h$cause <- factor(ifelse(h$event == 1, ifelse(h$age > 0, "older", "younger"), "censored"),
                    c("censored", "older", "younger"))
  cluster <- survival::cluster
  cox <- quoria(survival::Surv(start, stop, event) ~ year + transplant + cluster(id), data = h,
                objective = "cox", ntrees = 3, max_depth = 2, seed = 1, n_threads = 1)
  comp <- quoria_competing(survival::Surv(start, stop, cause) ~ year + transplant +
                             cluster(id), data = h, ntrees = 3, max_depth = 2, seed = 1,
                           n_threads = 1)
  cases <- list(
    list(function() brier_score(cox, h, times = 100), "Brier scores need right-censored data"),
    list(function() brier_score(comp, h, times = 100), "competing risks need right-censored"),
    list(function() concordance(comp, newdata = h), "competing risks need right-censored")
  )
  for (case in cases) expect_error(case[[1]](), case[[2]], fixed = TRUE)
})

test_that("times equal but for rounding are tied, as coxph ties them", {
  # 0.1 * k is not always the double nearest to k / 10 (0.1 * 3 > 0.3). coxph
  # takes such times as one (survival's aeqSurv): ties among stop times, and
  # starts that meet other rows' stops.
  set.seed(7)
  n <- 80
  x <- matrix(round(rnorm(n * 2), 1), n, 2)
  k <- sample(3:30, n, TRUE)
  entry <- pmin(sample(0:9, n, TRUE), k - 1)
  status <- rbinom(n, 1, 0.7)
  odd <- seq_len(n) %% 2 == 1
  stop_near <- ifelse(odd, 0.1 * k, k / 10)
  cases <- list(
    right = list(near = survival::Surv(stop_near, status), exact = survival::Surv(k / 10, status)),
    counting = list(near = survival::Surv(ifelse(odd, entry / 10, 0.1 * entry), stop_near, status),
                    exact = survival::Surv(entry / 10, k / 10, status))
  )
  for (case in names(cases)) {
    y <- cases[[case]]
    near <- r_fit(x, y$near, "cox", ntrees = 3, n_threads = 1, id = seq_len(n))
    exact <- r_fit(x, y$exact, "cox", ntrees = 3, n_threads = 1, id = seq_len(n))
    for (t in 1:3) {
      expect_equal(near$trees[[t]]$value, exact$trees[[t]]$value, tolerance = 1e-12,
                   label = paste(case, "tree", t))
    }
    lp <- attr(near, "info")$fitted
    peer <- survival::coxph(y$near ~ lp, ties = "breslow", init = 1,
                            control = survival::coxph.control(iter.max = 0))
    times <- c(0.3, 1, 2.5)
    theirs <- summary(survival::survfit(peer, newdata = data.frame(lp = lp[1:2])), times = times,
                      extend = TRUE)$surv
    expect_equal(unname(predict(near, x[1:2, ], type = "survival", times = times)),
                 unname(t(theirs)), tolerance = 1e-10, label = case)
  }
  expect_error(r_fit(x[1:3, ], survival::Surv(c(0.3, 0, 0), c(0.1 * 3, 1, 2), c(1, 1, 0)), "cox"),
               "start and stop times differ by rounding alone", fixed = TRUE)
  # The competing-risks fits tie them the same way: the same model as with
  # the exact times.
  code <- status * sample(1:2, n, TRUE)
  trees <- function(fit) `attributes<-`(fit, list(names = names(fit)))
  for (obj in c("finegray", "competing")) {
    fits <- lapply(list(stop_near, k / 10), function(t) {
      if (obj == "finegray") {
        quoria(x, cbind(t, code), objective = "finegray", ntrees = 3, seed = 1, n_threads = 1)
      } else {
        quoria_competing(x, t, code, ntrees = 3, seed = 1, n_threads = 1)
      }
    })
    expect_identical(trees(fits[[1]]), trees(fits[[2]]), label = obj)
  }
})

test_that("cutting each subject's follow-up at inner times leaves the model as it was", {
  # Every row of survival::heart cut at the middle of its interval, the
  # covariates kept: the same risk sets, and with the id the same subjects in
  # every node, so the same splits at the default settings and at depth 4.
  h <- survival::heart
  mid <- (h$start + h$stop) / 2
  cut <- rbind(transform(h, stop = mid, event = 0), transform(h, start = mid))
  cut <- cut[order(cut$id, cut$start), ]
  form <- survival::Surv(start, stop, event) ~ age + year + surgery + transplant
  cluster <- survival::cluster
  splits <- function(fit) lapply(fit$trees, `[`, c("feature", "threshold", "missing_left"))
  values <- function(fit) unlist(lapply(fit$trees, `[[`, "value"))
  for (depth in list(NULL, 4L)) {
    args <- list(objective = "cox", max_depth = depth, seed = 1, n_threads = 1)
    whole <- do.call(quoria, c(list(form, h, id = quote(id)), args))
    by_id <- do.call(quoria, c(list(form, cut, id = quote(id)), args))
    by_cluster <- do.call(quoria, c(list(update(form, . ~ . + cluster(id)), cut), args))
    for (fit in list(by_id, by_cluster)) {
      expect_identical(splits(fit), splits(whole))
      expect_equal(values(fit), values(whole), tolerance = 1e-10)
      expect_equal(predict(fit, h), predict(whole, h), tolerance = 1e-10)
    }
  }
  # Counting rows instead, the cut data would reach the smallest node size
  # sooner: without the id the models differ.
  expect_warning(rows <- quoria(form, cut, objective = "cox", max_depth = 4, seed = 1,
                                n_threads = 1), "rows look like several per subject")
  whole <- quoria(form, h, objective = "cox", max_depth = 4, seed = 1, n_threads = 1,
                  id = h$id)
  expect_false(identical(splits(rows), splits(whole)))
})
