# Fixtures of the tests through the R functions: small slices of data
# shipped with the survival package, and quick fits through the R functions.

# survival::lung without missing values: right-censored times, status 0/1.
r_lung <- function() {
  d <- survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno", "wt.loss")]
  d <- d[stats::complete.cases(d), ]
  list(x = as.matrix(d[, -(1:2)]), time = d$time, status = d$status - 1,
       df = d[, -(1:2)])
}

# The first n rows of survival::mgus2 as competing risks: progression to a
# plasma cell malignancy (code 1, "pcm") or death without it (code 2). The
# features keep their missing values.
r_mgus <- function(n = 300) {
  d <- survival::mgus2[seq_len(n), ]
  code <- ifelse(d$pstat == 1, 1, 2 * d$death)
  list(x = cbind(age = d$age, male = as.numeric(d$sex == "M"), hgb = d$hgb, creat = d$creat,
                 mspike = d$mspike),
       time = ifelse(d$pstat == 1, d$ptime, d$futime), code = code,
       event = factor(code, 0:2, c("censor", "pcm", "death")))
}

# survival::colon, the death records of the first n patients, with factor
# and character features: rx (factor), differ (factor, with missing values)
# and extent (character).
r_colon <- function(n = 500) {
  d <- survival::colon[survival::colon$etype == 2, ][seq_len(n), ]
  d <- d[, c("time", "status", "rx", "sex", "age", "differ", "extent")]
  d$differ <- factor(d$differ, 1:3, c("well", "moderate", "poor"))
  d$extent <- c("submucosa", "muscle", "serosa", "contiguous")[d$extent]
  rownames(d) <- NULL
  d
}

# Small, quick and reproducible fits; `x` and `y` may be a formula and a
# data frame.
r_fit <- function(x, y, objective, ...) {
  args <- utils::modifyList(list(ntrees = 10, max_depth = 3, seed = 1, n_threads = 2), list(...))
  do.call(quoria::quoria, c(list(x, y, objective = objective), args))
}

r_competing <- function(x, time, status = NULL, ...) {
  args <- utils::modifyList(list(ntrees = 10, max_depth = 3, seed = 1, n_threads = 2), list(...))
  do.call(quoria::quoria_competing, c(list(x = x, time = time, status = status), args))
}

# Kaplan-Meier estimate of the censoring distribution just before each time,
# from survival::survfit.
r_censoring_km <- function(time, censored) {
  km <- survival::survfit(survival::Surv(time, censored) ~ 1)
  o <- order(time)
  g <- numeric(length(time))
  g[o] <- summary(km, times = time[o] - 1e-9 * max(1, abs(time[o])), extend = TRUE)$surv
  g
}

# Training rows reaching every node of every tree of a model list, from the R
# tree walk of the rows of x (a numeric matrix laid out as the model's
# features): leaves count their rows, split nodes the sum of their children's.
walk_covers <- function(model, x) {
  leaf <- leaf_walk(model, x)
  lapply(seq_along(model$trees), function(t) {
    tree <- model$trees[[t]]
    cover <- as.double(tabulate(leaf[, t] + 1L, length(tree$feature)))
    for (k in rev(which(tree$feature >= 0L))) {
      cover[k] <- cover[tree$left[k] + 1L] + cover[tree$right[k] + 1L]
    }
    cover
  })
}

# The fit, once the node covers it stored are checked against the walk of
# its training features x (a matrix or data frame, encoded as the model
# encodes new data). The causes of a competing-risks fit share their trees
# and so their covers.
with_covers <- function(fit, x) {
  info <- attr(fit, "info")
  xm <- quoria:::newdata_matrix(x, fit, info)
  testthat::expect_identical(info$node_covers, walk_covers(model_list(fit), xm))
  fit
}

# Aalen-Johansen incidences written out in R, operation for operation as the
# library computes them (see aalen_johansen() in R/baseline.R): rows x times x
# causes from clamped scores `eta` (rows x causes) and per-cause baselines.
aj_reference <- function(eta, baselines, times, causes) {
  n <- nrow(eta)
  k <- length(baselines)
  grid <- sort(unique(unlist(lapply(baselines, `[[`, "time"))))
  m <- length(grid)
  inc0 <- vapply(baselines, function(b) {
    v <- numeric(m)
    v[match(b$time, grid)] <- b$hazard
    v
  }, numeric(m))
  dim(inc0) <- c(m, k)
  dh <- lapply(seq_len(k), function(c) outer(exp(eta[, c]), inc0[, c]))
  total <- Reduce(`+`, dh)
  p <- pmin(total, 1)
  share <- ifelse(total > 0, p / total, 0)
  before <- matrix(1, n, m)
  for (j in seq_len(m - 1L)) before[, j + 1L] <- before[, j] * (1 - p[, j])
  idx <- findInterval(times, grid) + 1L
  out <- array(0, dim = c(n, length(times), k), dimnames = list(NULL, as.character(times), causes))
  for (c in seq_len(k)) {
    cif <- matrix(0, n, m + 1L)
    step <- before * share * dh[[c]]
    for (j in seq_len(m)) cif[, j + 1L] <- cif[, j] + step[, j]
    out[, , c] <- cif[, idx, drop = FALSE]
  }
  total <- rowSums(out, dims = 2L)
  over <- total > 1
  if (any(over)) {
    scale <- ifelse(over, (1 - (k + 2) * .Machine$double.eps) / total, 1)
    out <- out * as.vector(scale)
  }
  out
}

# survival::colon's death records with a stratum (the treatment arm),
# integer weights (zeros included) and offsets.
colon_strata <- function() {
  d <- survival::colon[survival::colon$etype == 2, ]
  d <- d[stats::complete.cases(d[, c("nodes", "differ")]), ]
  set.seed(8)
  d$w <- sample(0:3, nrow(d), TRUE)
  d$o <- round(rnorm(nrow(d), sd = 0.3), 3)
  rownames(d) <- NULL
  list(x = as.matrix(d[, c("age", "nodes", "sex", "differ")]),
       y = survival::Surv(d$time, d$status), stratum = d$rx, w = d$w, o = d$o,
       time = d$time, status = d$status)
}
