# The entry with named settings called directly. Every settings list the
# tests give quoria_boost_cpp or quoria_first_gradients_cpp comes from
# entry_params().

# Every setting the entry requires, at quoria()'s general defaults where a
# test does not care, on one thread and without a progress line; `...`
# overrides or adds settings. "competing" gets two causes and "aft" a fixed
# scale of 1 unless `estimate_aft_sigma` is given. Without
# `early_stopping_rounds`, validation runs every iteration (a patience above
# ntrees never stops).
entry_params <- function(objective, ...) {
  given <- list(...)
  params <- list(objective = objective, ntrees = 100L, learning_rate = 0.1, max_depth = 6L,
                 min_node_size = 5L, max_bins = 255L, subsample = 1, colsample = 1,
                 lambda = 1, gamma = 0, min_hess = 1e-3, seed = 0L, n_threads = 1L,
                 verbose = FALSE, early_stopping_rounds = 1L, histogram = "exact",
                 progress = FALSE, progress_after = 3)
  if (identical(objective, "competing")) params$n_causes <- 2L
  if (identical(objective, "aft") && is.null(given$estimate_aft_sigma)) params$aft_sigma <- 1
  params <- utils::modifyList(params, given)
  if (is.null(given$early_stopping_rounds)) {
    params$early_stopping_rounds <- as.integer(params$ntrees) + 1L
  }
  params
}

boost_fit <- function(x, response, params, valid = NULL) {
  .Call(quoria:::quoria_boost_cpp, x, response, params, valid)
}

first_gradients <- function(response, params) {
  .Call(quoria:::quoria_first_gradients_cpp, response, params)
}
