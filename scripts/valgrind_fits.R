# Short fits for `make valgrind`: every objective and the competing-risks
# model on a few hundred rows with missing values, each with validation data
# and early stopping, on 1 and 2 threads; then prediction of every type and the
# importances. Small on purpose: under valgrind R runs some 50 times slower.
# Stops with an error if the two thread counts give different models.
suppressPackageStartupMessages(library(quoria))

make_rows <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  eta <- x[, 1] - 0.5 * x[, 2] + 0.5 * x[, 3] * x[, 4]
  x[sample.int(n * 5, n)] <- NA  # a fifth of the entries
  t_event <- rexp(n, exp(eta))
  t_cens <- rexp(n, 0.5)
  time <- pmin(t_event, t_cens)
  status <- as.integer(t_event <= t_cens)
  cause <- status * ifelse(runif(n) < 0.4, 1L, 2L)  # 0 censored, two competing causes
  exposure <- runif(n, 0.5, 2)
  list(x = x,
       y = list(regression = eta + rnorm(n),
                binary = as.numeric(runif(n) < plogis(eta)),
                cox = survival::Surv(time, status),
                aft = survival::Surv(time, status),
                pexp = cbind(exposure, rpois(n, exposure * exp(eta / 2))),
                finegray = survival::Surv(time, factor(cause, 0:2, c("censor", "a", "b")))),
       time = time, cause = cause)
}

train <- make_rows(300, 1)
valid <- make_rows(100, 2)
settings <- list(ntrees = 30, max_depth = 3, learning_rate = 0.3, subsample = 0.8,
                 colsample = 0.8, early_stopping_rounds = 3, seed = 7)
types <- list(regression = c("link", "response"), binary = c("link", "response"),
              cox = c("link", "response", "survival"), aft = c("link", "response", "survival"),
              pexp = c("link", "response"), finegray = c("link", "response", "cif"))

strip <- function(model) {
  attr(model, "info") <- NULL
  model
}

for (objective in names(types)) {
  fits <- lapply(1:2, function(threads) {
    do.call(quoria, c(list(train$x, train$y[[objective]], objective, n_threads = threads,
                           valid = list(x = valid$x, y = valid$y[[objective]])), settings))
  })
  if (!identical(strip(fits[[1]]), strip(fits[[2]]))) {
    stop(objective, ": 1 and 2 threads gave different models")
  }
  for (type in types[[objective]]) {
    p <- predict(fits[[2]], valid$x, type = type)
    stopifnot(all(is.finite(p)))
  }
  imp <- importance(fits[[2]])
  cat(sprintf("%-10s %2d trees, best iteration %2d, %d features used\n", objective,
              length(fits[[2]]$trees), fits[[2]]$best_iteration, sum(imp > 0)))
}

fits <- lapply(1:2, function(threads) {
  do.call(quoria_competing, c(list(train$x, train$time, train$cause, n_threads = threads,
                                   valid = list(x = valid$x, time = valid$time,
                                                status = valid$cause)), settings))
})
if (!identical(strip(fits[[1]]), strip(fits[[2]]))) {
  stop("competing risks: 1 and 2 threads gave different models")
}
for (type in c("link", "response", "cif", "survival")) {
  p <- predict(fits[[2]], valid$x, type = type)
  stopifnot(all(is.finite(p)))
}
imp <- importance(fits[[2]])
cat(sprintf("%-10s %2d trees (shared by the causes), best iteration %2d, %d features used\n",
            "competing", length(fits[[2]]$trees), fits[[2]]$best_iteration, sum(imp > 0)))
cat("valgrind fits: done\n")
