# Model lists recorded by an earlier build on small data (every objective with
# subsampling, feature sampling, gamma, validation and early stopping, and the
# cause-specific fit with two and three causes). Growth, binning, the
# objectives and the loop may be rewritten for speed, but never change a bit.

test_that("fits reproduce the recorded model lists on 1, 2 and the default threads", {
  cases <- readRDS(test_path("fixtures", "reference-models.rds"))
  for (name in names(cases)) {
    case <- cases[[name]]
    routine <- if (case$routine == "fit") quoria:::quoria_fit_cpp else quoria:::quoria_fit_ccsh_cpp
    for (threads in c(1L, 2L, -1L)) {
      args <- modifyList(case$args, list(n_threads = threads))
      model <- do.call(.Call, c(list(routine), unname(args)))
      expect_identical(model, case$model, label = paste(name, "on", threads, "threads"))
    }
  }
})

# The recorded result of the positional competing-risks fit (one model list
# per cause, each with its own copy of the shared trees) in the layout of the
# named entry: one tree list per iteration with the splits the causes share
# and their leaf values as the columns of "value".
shared_trees <- function(result) {
  fits <- result$fits
  k <- length(fits)
  model <- fits[[1]]
  model$objective <- "competing"
  model$trees <- lapply(seq_along(model$trees), function(t) {
    tree <- model$trees[[t]]
    splits <- c("feature", "threshold", "missing_left", "left", "right")
    for (f in fits) expect_identical(f$trees[[t]][splits], tree[splits])
    tree$value <- matrix(unlist(lapply(fits, function(f) f$trees[[t]]$value)), ncol = k)
    tree
  })
  c(model, list(n_outputs = k), result[c("best_iteration", "validation_history",
                                         "stopping_reason")])
}

test_that("the entry with named settings reproduces the recorded model lists", {
  cases <- readRDS(test_path("fixtures", "reference-models.rds"))
  settings <- c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins", "subsample",
                "colsample", "lambda", "gamma", "min_hess", "seed", "verbose")
  for (name in names(cases)) {
    case <- cases[[name]]
    a <- case$args
    competing <- case$routine == "ccsh"
    finegray <- identical(a$objective, "finegray")
    response <- list(time = a$time, status = a$status)
    if (finegray) response$fg_weight <- a$fg_weight
    # The positional fits validate when x_valid has rows and early stopping is
    # on; the entry whenever `valid` is given.
    valid <- NULL
    if (nrow(a$x_valid) > 0 && a$early_stopping_rounds > 0) {
      valid <- list(x = a$x_valid, time = a$time_valid, status = a$status_valid)
      if (finegray) valid$fg_weight <- a$fg_weight_valid
    }
    patience <- max(a$early_stopping_rounds, 1L)
    params <- do.call(entry_params, c(list(if (competing) "competing" else a$objective),
                                      a[settings], list(early_stopping_rounds = patience)))
    if (competing) params$n_causes <- a$n_causes
    expected <- if (competing) shared_trees(case$model) else case$model
    for (threads in c(1L, 2L, RcppParallel::defaultNumThreads())) {
      model <- .Call(quoria:::quoria_boost_cpp, a$x, response,
                     modifyList(params, list(n_threads = threads)), valid)
      expect_identical(names(model)[length(model)], "node_covers")
      model$node_covers <- NULL
      expect_identical(model, expected, label = paste(name, "on", threads, "threads"))
    }
  }
})
