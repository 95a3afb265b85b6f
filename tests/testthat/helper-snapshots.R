# Fits through the R functions whose trees and predictions were recorded in
# fixtures/r-models.rds (fixtures/make-r-models.R writes it): every objective,
# both histogram modes, case weights, offsets, strata, counting-process data,
# competing risks, factors and the linear start. Refactoring the R functions
# or the native entry must leave every bit of them as it was.

snapshot_cases <- function() {
  library(survival)
  aq <- airquality[!is.na(airquality$Ozone), ]
  inf <- infert[, c("case", "education", "age", "parity", "induced", "spontaneous")]
  colon <- r_colon(400)
  colon$w <- rep(c(0.5, 1, 2), length.out = nrow(colon))
  colon$o <- rep(c(-0.2, 0, 0.3), length.out = nrow(colon))
  colon$st <- rep(c("a", "b"), length.out = nrow(colon))
  heart <- survival::heart
  mg <- r_mgus(250)
  mgd <- data.frame(mg$x, time = mg$time, event = mg$event)
  mgd$st <- rep(1:2, length.out = nrow(mgd))
  mgd$w <- rep(c(1, 2), length.out = nrow(mgd))
  lung <- r_lung()
  set <- function(...) utils::modifyList(list(ntrees = 12, max_depth = 3, seed = 7, n_threads = 2),
                                        list(...))
  list(
    regression = list(fun = "quoria", args = c(list(Ozone ~ ., data = aq,
                                                    objective = "regression"), set())),
    regression_subtract = list(fun = "quoria", args = c(list(
      Ozone ~ ., data = aq, objective = "regression", histogram = "subtract"),
      set(subsample = 0.8, colsample = 0.8))),
    binary = list(fun = "quoria", args = c(list(case ~ ., data = inf, objective = "binary"),
                                           set(init = "linear"))),
    cox = list(fun = "quoria", args = c(list(
      Surv(time, status) ~ rx + sex + age + differ + extent + strata(st) + offset(o),
      data = colon, weights = colon$w, objective = "cox"), set(subsample = 0.7)),
      predict = list(newdata = colon[1:20, ], times = c(200, 800, 2000))),
    cox_linear_valid = list(fun = "quoria", args = c(list(
      x = lung$x[1:120, ], y = Surv(lung$time[1:120], lung$status[1:120]), objective = "cox",
      valid = list(x = lung$x[121:167, ], y = Surv(lung$time[121:167], lung$status[121:167]))),
      set(init = "linear", ntrees = 30, early_stopping_rounds = 3)),
      predict = list(newdata = lung$x, times = c(100, 300, 600))),
    cox_counting = list(fun = "quoria", args = c(list(
      Surv(start, stop, event) ~ age + year + surgery + transplant + cluster(id), data = heart,
      objective = "cox", histogram = "subtract"), set()),
      predict = list(newdata = heart[1:30, ], times = c(10, 100, 500))),
    aft = list(fun = "quoria", args = c(list(Surv(time, status) ~ rx + age + nodes,
                                             data = na.omit(survival::colon[1:300, ]),
                                             objective = "aft"), set()),
               predict = list(newdata = na.omit(survival::colon[1:300, ])[1:15, ],
                              times = c(100, 1000))),
    aft_sigma = list(fun = "quoria", args = c(list(x = lung$x, y = Surv(lung$time, lung$status),
                                                   objective = "aft", sigma = 0.8), set()),
                     predict = list(newdata = lung$x[1:10, ], times = c(100, 400))),
    pexp = list(fun = "quoria", args = c(list(x = lung$x, y = cbind(lung$time / 365, lung$status),
                                              objective = "pexp"), set())),
    finegray = list(fun = "quoria", args = c(list(
      Surv(time, event) ~ age + male + hgb + creat + mspike, data = mgd, weights = mgd$w,
      objective = "finegray", cause = "pcm"), set()),
      predict = list(newdata = mgd[1:15, ], times = c(20, 100, 300))),
    competing = list(fun = "quoria_competing", args = c(list(
      Surv(time, event) ~ age + male + hgb + creat + mspike + strata(st), data = mgd), set()),
      predict = list(newdata = mgd[1:15, ], times = c(20, 100, 300))),
    competing_subtract = list(fun = "quoria_competing", args = c(list(
      x = mg$x, time = mg$time, status = mg$code, histogram = "subtract",
      valid = list(x = mg$x[1:80, ], time = mg$time[1:80], status = mg$code[1:80])),
      set(subsample = 0.8, early_stopping_rounds = 4)),
      predict = list(newdata = mg$x[1:15, ], times = c(20, 100, 300)))
  )
}

# Every prediction type of a model on `p$newdata` (the training data when
# missing), curves at `p$times`.
snapshot_predictions <- function(model, case) {
  p <- case$predict
  newdata <- p$newdata %||% (case$args$data %||% case$args$x)
  info <- attr(model, "info")
  spec <- quoria:::model_spec(model)
  out <- list()
  for (type in spec$types) {
    args <- list(model, newdata, type = type)
    if (type %in% c("survival", "cif")) args$times <- p$times
    if (!is.null(info$offset) && is.null(case$args$data)) args$offset <- 0
    out[[type]] <- suppressWarnings(do.call(predict, args))
  }
  out$fitted <- fitted(model)
  out$importance <- importance(model)
  out
}

# The trees of a model as plain lists, one list of trees per output: the
# splits and, per output, the leaf values.
snapshot_trees <- function(model) {
  m <- unclass(model)
  if (!is.null(m$fits)) return(lapply(m$fits, function(f) f$trees))
  k <- m$n_outputs %||% 1L
  lapply(seq_len(k), function(c) {
    lapply(m$trees, function(t) {
      v <- t$value
      if (is.matrix(v)) v <- v[, c]
      t$value <- v
      t
    })
  })
}

snapshot_fit <- function(case) {
  suppressWarnings(do.call(getExportedValue("quoria", case$fun), case$args))
}

`%||%` <- function(a, b) if (is.null(a)) b else a
