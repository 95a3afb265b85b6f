# The entries with named settings: quoria_boost_cpp (every fit, its node
# covers), quoria_first_gradients_cpp and quoria_link_cpp (the link scores of
# every output of a fit in one pass).

link_scores <- function(model, x, n_threads = 1L) {
  .Call(quoria:::quoria_link_cpp, model, x, NULL, n_threads)
}

# Compares the node covers of a fit with a walk of its training rows through
# the trees of `model`: every leaf holds the rows that reach it, every split
# node the sum of its children, the root every row.
expect_covers_walk <- function(covers, model, x) {
  leaf <- leaf_walk(model, x)
  expect_length(covers, length(model$trees))
  for (t in seq_along(model$trees)) {
    tree <- model$trees[[t]]
    cover <- covers[[t]]
    is_leaf <- tree$feature < 0
    split <- which(!is_leaf)
    walked <- as.numeric(tabulate(leaf[, t] + 1L, length(tree$feature)))
    expect_identical(cover[is_leaf], walked[is_leaf])
    expect_identical(cover[split], cover[tree$left[split] + 1L] + cover[tree$right[split] + 1L])
    expect_identical(cover[1], as.numeric(nrow(x)))
  }
}

test_that("node covers count the training rows reaching each node, sampled or not", {
  d <- fit_data(n = 120, p = 4)
  params <- entry_params("regression", ntrees = 4L, subsample = 0.6, max_depth = 3L,
                         min_node_size = 2L, seed = 3L)
  fit <- boost_fit(d$x, list(time = d$y, status = d$event), params)
  expect_covers_walk(fit$node_covers, fit, d$x)
  two <- boost_fit(d$x, list(time = d$y, status = d$event),
                   modifyList(params, list(n_threads = 2L)))
  expect_identical(two$node_covers, fit$node_covers)

  # The causes share each tree's shape and so its covers: one vector per tree.
  a <- competing_args(n = 100, n_causes = 3L)
  cf <- boost_fit(a$x, list(time = a$time, status = a$status),
                  entry_params("competing", n_causes = 3L, ntrees = 4L, subsample = 0.7,
                               max_depth = 3L, min_node_size = 3L, max_bins = 16L, seed = 7L))
  expect_covers_walk(cf$node_covers, cf, a$x)

  # Trees that cannot split are a root holding every row.
  stumps <- boost_fit(d$x, list(time = d$y, status = d$event),
                      modifyList(params, list(min_node_size = 200L)))
  expect_identical(stumps$node_covers, rep(list(120), 4))
  expect_identical(boost_fit(d$x, list(time = d$y, status = d$event),
                             modifyList(params, list(ntrees = 0L)))$node_covers, list())
})

test_that("malformed settings, responses and validation data fail with clear messages", {
  d <- fit_data(n = 30, p = 3)
  x <- d$x
  resp <- list(time = d$time, status = d$event)
  p <- entry_params("cox", ntrees = 2L, max_depth = 2L)
  fg_resp <- c(resp, list(fg_weight = d$weight))
  valid <- list(x = x[1:10, ], time = d$time[1:10], status = d$event[1:10])
  fit_with <- function(x = d$x, response = resp, params = p, valid = NULL) {
    boost_fit(x, response, params, valid)
  }
  set <- function(...) modifyList(p, list(...))
  objectives <- '"regression", "binary", "cox", "aft", "pexp", "finegray", "competing"'
  cases <- list(
    # The settings list.
    list(quote(fit_with(params = c(p, list(foo = 1)))), "`params` has an unknown setting `foo`."),
    list(quote(fit_with(params = c(p, list(ntrees = 3L)))), "`params` gives `ntrees` twice."),
    list(quote(fit_with(params = c(p, list(3L)))),
         "`params` has an element without a name; every setting needs one."),
    list(quote(fit_with(params = unname(p))), "`params` must be a named list."),
    list(quote(fit_with(params = c(objective = "cox"))),
         "`params` must be a named list of settings."),
    list(quote(fit_with(params = NULL)), "`params` must be a named list of settings."),
    # One setting: type, length, whole numbers and range.
    list(quote(fit_with(params = set(ntrees = "2"))),
         "`params$ntrees` must be a single whole number >= 0."),
    list(quote(fit_with(params = set(ntrees = 2:3))),
         "`params$ntrees` must be a single whole number >= 0."),
    list(quote(fit_with(params = set(ntrees = factor(2)))),
         "`params$ntrees` must be a single whole number >= 0."),
    list(quote(fit_with(params = set(ntrees = -1L))),
         "`params$ntrees` must be a single whole number >= 0."),
    list(quote(fit_with(params = set(max_depth = 2.5))),
         "`params$max_depth` must be a single whole number >= 1."),
    list(quote(fit_with(params = set(min_node_size = 0L))),
         "`params$min_node_size` must be a single whole number >= 1."),
    list(quote(fit_with(params = set(max_bins = 1L))),
         "`params$max_bins` must be a single whole number >= 2."),
    list(quote(fit_with(params = set(early_stopping_rounds = 0L))),
         "`params$early_stopping_rounds` must be a single whole number >= 1."),
    list(quote(fit_with(params = set(seed = NA_integer_))),
         "`params$seed` must be a single whole number."),
    list(quote(fit_with(params = set(n_threads = 2^40))),
         "`params$n_threads` must be a single whole number >= 1."),
    list(quote(fit_with(params = set(n_threads = 0L))),
         "`params$n_threads` must be a single whole number >= 1."),
    list(quote(fit_with(params = set(histogram = "fast"))),
         "`params$histogram` must be \"exact\" or \"subtract\"; it is \"fast\"."),
    list(quote(fit_with(params = set(progress_after = -1))),
         "`params$progress_after` must be a single finite number >= 0."),
    # Every setting must be given: the entry keeps no defaults.
    list(quote(fit_with(params = p[names(p) != "max_depth"])), "`params$max_depth` is missing."),
    list(quote(fit_with(params = p[names(p) != "histogram"])), "`params$histogram` is missing."),
    list(quote(fit_with(params = p[names(p) != "early_stopping_rounds"])),
         "`params$early_stopping_rounds` is missing."),
    list(quote(fit_with(params = p[names(p) != "progress_after"])),
         "`params$progress_after` is missing."),
    list(quote(fit_with(params = list(objective = "cox"))), "`params$ntrees` is missing."),
    list(quote(fit_with(params = set(learning_rate = 0))),
         "`params$learning_rate` must be a single finite number > 0."),
    list(quote(fit_with(params = set(learning_rate = Inf))),
         "`params$learning_rate` must be a single finite number > 0."),
    list(quote(fit_with(params = set(subsample = 1.5))),
         "`params$subsample` must be a single finite number > 0 and <= 1."),
    list(quote(fit_with(params = set(colsample = 0))),
         "`params$colsample` must be a single finite number > 0 and <= 1."),
    list(quote(fit_with(params = set(lambda = -1))),
         "`params$lambda` must be a single finite number >= 0."),
    list(quote(fit_with(params = set(gamma = c(0, 1)))),
         "`params$gamma` must be a single finite number >= 0."),
    list(quote(fit_with(params = set(min_hess = NaN))),
         "`params$min_hess` must be a single finite number >= 0."),
    list(quote(fit_with(params = set(verbose = NA))), "`params$verbose` must be TRUE or FALSE."),
    list(quote(fit_with(params = set(verbose = 1))), "`params$verbose` must be TRUE or FALSE."),
    # The objective and the number of causes.
    list(quote(fit_with(params = p[-1])), "`params$objective` is missing."),
    list(quote(fit_with(params = set(objective = c("cox", "aft")))),
         "`params$objective` must be a single string."),
    list(quote(fit_with(params = set(objective = NA_character_))),
         "`params$objective` must be a single string."),
    list(quote(fit_with(params = set(objective = "Cox"))),
         paste0("`params$objective` must be one of ", objectives, "; it is \"Cox\".")),
    list(quote(fit_with(params = set(objective = "competing"))), "`params$n_causes` is missing."),
    list(quote(fit_with(params = set(n_causes = 2L))),
         "`params$n_causes` is used only by objective \"competing\"."),
    list(quote(fit_with(params = set(objective = "competing", n_causes = 1L))),
         "`params$n_causes` must be a single whole number >= 2."),
    # The training data and its response.
    list(quote(fit_with(x = 1:30)), "`x` must be a numeric matrix."),
    list(quote(fit_with(x = as.data.frame(x))), "`x` must be a numeric matrix."),
    list(quote(fit_with(x = x[0, ])), "`x` must have at least one row."),
    list(quote(fit_with(x = x[, 0])), "`x` must have at least one column."),
    list(quote(fit_with(response = d$time)),
         "`response` must be a list with elements `time` and `status`."),
    list(quote(fit_with(response = d$time, params = set(objective = "finegray"))),
         "`response` must be a list with elements `time` and `status` and `fg_weight`."),
    list(quote(fit_with(response = unname(resp))), "`response` must be a named list."),
    list(quote(fit_with(response = resp["time"])), "`response` lacks the element `status`."),
    list(quote(fit_with(response = c(resp, list(weights = d$weight)))),
         "`response` has an unknown element `weights`."),
    # Case weights, offsets and strata: one finite value per row.
    list(quote(fit_with(response = c(resp, list(weight = replace(d$weight, 2, -1))))),
         "`response$weight` must hold finite, non-negative weights; element 2 is not one."),
    list(quote(fit_with(response = c(resp, list(weight = replace(d$weight, 4, NA))))),
         "`response$weight` must hold finite, non-negative weights; element 4 is not one."),
    list(quote(fit_with(response = c(resp, list(weight = d$weight[-1])))),
         "`response$weight` must have one element per row (30); it has 29."),
    list(quote(fit_with(response = c(resp, list(offset = replace(d$weight, 5, Inf))))),
         "`response$offset` must be finite; element 5 is not."),
    list(quote(fit_with(response = c(resp, list(strata = rep(c(1, 2.5), 15))))),
         "`response$strata` must hold whole numbers >= 1; element 2 is not one."),
    list(quote(fit_with(response = c(resp, list(strata = rep(c(1L, 0L), 15))))),
         "`response$strata` must hold whole numbers >= 1; element 2 is not one."),
    list(quote(fit_with(response = c(resp, list(strata = rep(1L, 30))),
                        params = set(objective = "aft", aft_sigma = 1))),
         "`response$strata` is read only by objectives \"cox\", \"finegray\", \"competing\"."),
    list(quote(fit_with(response = fg_resp)),
         "`response$fg_weight` is read only by objective \"finegray\"."),
    list(quote(fit_with(response = c(resp, list(start = d$time - 1)),
                        params = set(objective = "finegray"))),
         "`response$start` is read only by objectives \"cox\", \"aft\", \"competing\"."),
    list(quote(fit_with(response = c(resp, list(start = replace(d$time / 2, 4, NA))))),
         "`response$start` must be finite and below `response$time` on every row; row 4 is not."),
    list(quote(fit_with(response = c(resp, list(start = replace(d$time / 2, 6, d$time[6]))))),
         "`response$start` must be finite and below `response$time` on every row; row 6 is not."),
    # The competing fit's status codes index its causes.
    list(quote(fit_with(response = list(time = d$time, status = replace(d$status, 7, 3L)),
                        params = set(objective = "competing", n_causes = 2L))),
         "`response$status` must hold whole numbers 0 ... 2; element 7 is not one."),
    list(quote(fit_with(response = list(time = d$time, status = replace(d$status, 2, -1L)),
                        params = set(objective = "competing", n_causes = 2L))),
         "`response$status` must hold whole numbers 0 ... 2; element 2 is not one."),
    list(quote(fit_with(response = c(resp, list(time = d$time)))),
         "`response` gives `time` twice."),
    list(quote(fit_with(response = list(time = d$time[-1], status = d$event))),
         "`response$time` must have one element per row (30); it has 29."),
    list(quote(fit_with(response = list(time = d$time, status = c(d$event, 1L)))),
         "`response$status` must have one element per row (30); it has 31."),
    list(quote(fit_with(response = list(time = as.character(d$time), status = d$event))),
         "`response$time` must be a numeric vector."),
    list(quote(fit_with(response = list(time = d$time, status = factor(d$event)))),
         "`response$status` must be a numeric vector."),
    list(quote(fit_with(response = list(time = d$time, status = as.list(d$event)))),
         "`response$status` must be a numeric vector."),
    list(quote(fit_with(params = set(objective = "finegray"))),
         "`response` lacks the element `fg_weight`."),
    list(quote(fit_with(response = c(resp, list(1)))),
         "`response` has an element without a name; every element needs one."),
    list(quote(fit_with(response = list(time = d$time, status = d$event + 0.5))),
         "`response$status` must hold whole numbers (no NA); element 1 is not one."),
    list(quote(fit_with(response = list(time = d$time, status = replace(d$event, 3, NA)))),
         "`response$status` must hold whole numbers (no NA); element 3 is not one."),
    list(quote(fit_with(response = modifyList(fg_resp, list(fg_weight = 1)),
                        params = set(objective = "finegray"))),
         "`response$fg_weight` must have one element per row (30); it has 1."),
    # The validation data: its matrix and its response, one element per row of valid$x.
    list(quote(fit_with(valid = x)), "`valid` must be NULL or a list with `x` and the response."),
    list(quote(fit_with(valid = valid[-1])), "`valid` lacks the element `x`."),
    list(quote(fit_with(valid = list())), "`valid` lacks the element `x`."),
    list(quote(fit_with(valid = modifyList(valid, list(x = 1:10)))),
         "`valid$x` must be a numeric matrix."),
    list(quote(fit_with(valid = modifyList(valid, list(x = x[1:10, 1:2])))),
         "`valid$x` must have the 3 columns of `x`; it has 2."),
    list(quote(fit_with(valid = modifyList(valid, list(x = cbind(x[1:10, ], 0))))),
         "`valid$x` must have the 3 columns of `x`; it has 4."),
    list(quote(fit_with(valid = modifyList(valid, list(time = d$time)))),
         "`valid$time` must have one element per row (10); it has 30."),
    list(quote(fit_with(valid = modifyList(valid, list(status = d$event[1:9])))),
         "`valid$status` must have one element per row (10); it has 9."),
    list(quote(fit_with(valid = valid[c("x", "time")])), "`valid` lacks the element `status`."),
    list(quote(fit_with(valid = c(valid, list(weights = 1)))),
         "`valid` has an unknown element `weights`."),
    list(quote(fit_with(valid = c(valid, list(weight = 1)))),
         "`valid$weight` must have one element per row (10); it has 1."),
    list(quote(fit_with(valid = c(valid, list(x = x[1:10, 1, drop = FALSE])))),
         "`valid` gives `x` twice."),
    list(quote(fit_with(response = fg_resp, params = set(objective = "finegray"), valid = valid)),
         "`valid` lacks the element `fg_weight`."),
    # The first gradients read the settings and the response the same way.
    list(quote(first_gradients(resp, c(p, list(foo = 1)))),
         "`params` has an unknown setting `foo`."),
    list(quote(first_gradients(resp, p[names(p) != "seed"])), "`params$seed` is missing."),
    list(quote(first_gradients(resp, set(objective = "competing"))),
         "`params$n_causes` is missing."),
    list(quote(first_gradients(list(time = d$time, status = d$status + 1L),
                               set(objective = "competing", n_causes = 2L))),
         "`response$status` must hold whole numbers 0 ... 2; element 3 is not one."),
    list(quote(first_gradients(list(time = d$time, status = d$event[-1]), p)),
         "`response$status` must have one element per row (30); it has 29."),
    list(quote(first_gradients(resp, set(objective = "finegray"))),
         "`response` lacks the element `fg_weight`.")
  )
  # Deep copies: a routine writing into its arguments would leave them unequal.
  held <- list(x = x, resp = resp, p = p, valid = valid, fg_resp = fg_resp)
  copies <- unserialize(serialize(held, NULL))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  # Fits that succeed, with integer statuses coerced and doubles read in place;
  # weights of 0 on every row leave every sum at 0, which the core takes.
  fit_with(valid = valid, params = set(n_threads = 2L))
  fit_with(response = c(resp, list(weight = 0 * d$weight)))
  fit_with(response = fg_resp, params = set(objective = "finegray"),
           valid = c(valid, list(fg_weight = d$weight[1:10])))
  first_gradients(resp, p)
  expect_identical(list(x = x, resp = resp, p = p, valid = valid, fg_resp = fg_resp), copies)
})

test_that("validation runs exactly when `valid` is given; a patience above ntrees never stops", {
  d <- fit_data(n = 120, p = 4)
  v <- 1:40
  tr <- 41:120
  for (objective in c("binary", "finegray")) {
    o <- objective_args(d, objective)
    response <- list(time = o$time[tr], status = o$status[tr])
    valid <- list(x = d$x[v, ], time = o$time[v], status = o$status[v])
    if (objective == "finegray") {
      response$fg_weight <- o$fg_weight[tr]
      valid$fg_weight <- o$fg_weight[v]
    }
    params <- entry_params(objective, ntrees = 6L, learning_rate = 0.3, max_depth = 3L,
                           min_node_size = 1L, min_hess = 0, seed = 1L, max_bins = 255L,
                           early_stopping_rounds = 7L)
    on <- boost_fit(d$x[tr, ], response, params, valid)
    expect_length(on$validation_history, 6)
    expect_identical(on$stopping_reason, "max_ntrees")
    # The positional fit, validating with early stopping out of reach.
    positional <- call_fit(fit_args(
      d$x[tr, ], response$time, response$status, objective = objective, ntrees = 6L,
      x_valid = valid$x, time_valid = valid$time, status_valid = valid$status,
      early_stopping_rounds = 7L,
      fg_weight = if (objective == "finegray") response$fg_weight else numeric(0),
      fg_weight_valid = if (objective == "finegray") valid$fg_weight else numeric(0)))
    on$node_covers <- NULL
    expect_identical(on, positional)
    expect_lt(on$best_iteration, 6L)  # the history decides best_iteration

    off <- boost_fit(d$x[tr, ], response, modifyList(params, list(early_stopping_rounds = 2L)))
    expect_identical(off$validation_history, numeric(0))
    expect_identical(off$stopping_reason, "disabled")
    expect_identical(off$best_iteration, 6L)
    expect_identical(off$trees, on$trees)
  }

  a <- competing_args(n = 100, valid = TRUE)
  on <- boost_fit(a$x, list(time = a$time, status = a$status),
                  entry_params("competing", ntrees = 4L, max_bins = 16L),
                  list(x = a$x_valid, time = a$time_valid, status = a$status_valid))
  expect_length(on$validation_history, 4)
  expect_identical(on$stopping_reason, "max_ntrees")
})

test_that("link scores equal the prediction routine's, output by output, bit for bit", {
  d <- fit_data(n = 120, p = 4)
  fit <- boost_fit(d$x, list(time = d$time, status = d$event),
                   entry_params("cox", ntrees = 5L, subsample = 0.8, max_depth = 3L))
  a <- competing_args(n = 100, n_causes = 3L)
  cf <- boost_fit(a$x, list(time = a$time, status = a$status),
                  entry_params("competing", n_causes = 3L, ntrees = 5L, max_depth = 3L,
                               max_bins = 16L, colsample = 0.7, seed = 2L))
  # New rows enough for several blocks of rows on two threads, missing values included.
  set.seed(5)
  x_new <- matrix(round(rnorm(9000 * 3), 2), ncol = 3)
  x_new[sample(length(x_new), 900)] <- NA
  for (threads in c(1L, 2L)) {
    single <- link_scores(fit, d$x, threads)
    expect_identical(single, matrix(score_model(fit, d$x), ncol = 1))
    causes <- link_scores(cf, x_new, threads)
    expect_identical(causes, vapply(1:3, function(k) score_model(output_model(cf, k), x_new),
                                    numeric(nrow(x_new))))
  }
  expect_identical(dim(link_scores(cf, x_new[0, ])), c(0L, 3L))
  expect_identical(dim(link_scores(model_list(cf, 0), x_new)), c(nrow(x_new), 3L))

  no_init <- cf[names(cf) != "init_score"]
  cases <- list(
    list(no_init, "Index out of bounds: [index='init_score']."),
    list(modifyList(cf, list(n_outputs = 2L)), paste0(
      "`model$trees[[1]]`: `value` must be a matrix of one row per node and one column per ",
      "output (", length(cf$trees[[1]]$feature), " x 2).")),
    list(cf$trees[[1]]$value, "`model` must be a model list.")
  )
  for (case in cases) expect_error(link_scores(case[[1]], a$x), case[[2]], fixed = TRUE)
  expect_error(link_scores(cf, a$x, 1:2), "Expecting a single value: [extent=2].",
               fixed = TRUE)
  # A model without trees that claims more outputs than a matrix of the rows
  # can hold fails before anything is allocated.
  huge <- list(init_score = 0, cuts = list(), trees = list(), learning_rate = 1,
               n_outputs = .Machine$integer.max)
  rows <- matrix(0, 3e6, 0)
  expect_error(link_scores(huge, rows),
               "the link scores would have more cells than an R array can hold.", fixed = TRUE)
  expect_error(.Call(quoria:::quoria_contrib_cpp, huge, rows, list(), 1L),
               "the contributions would have more cells than an R array can hold.", fixed = TRUE)
  expect_identical(dim(link_scores(huge, rows[0, , drop = FALSE])), c(0L, .Machine$integer.max))
})

test_that("first gradients are those of the initial score; for competing, of any cause", {
  d <- fit_data(n = 60, p = 3)
  for (objective in c("regression", "binary", "cox", "aft", "pexp", "finegray")) {
    o <- objective_args(d, objective)
    response <- list(time = o$time, status = o$status)
    if (objective == "finegray") response$fg_weight <- o$fg_weight
    first <- first_gradients(response, entry_params(objective))
    expect_named(first, c("grad", "hess", "init_score", "loss"))
    init <- boost_fit(d$x, response, entry_params(objective, ntrees = 0L))$init_score
    expect_identical(first$init_score, init, label = objective)
    expect_identical(first[c("grad", "hess")],
                     grad_hess(rep(init, 60), o$time, as.integer(o$status), objective,
                               if (objective == "finegray") o$fg_weight else numeric()),
                     label = objective)
    expect_equal(first$loss, ref_loss[[objective]](rep(init, 60), o$time, o$status,
                                                   o$fg_weight), tolerance = 1e-12,
                 label = objective)
  }
  expect_identical(first_gradients(list(time = d$time, status = d$event),
                                   entry_params("cox"))$init_score, 0)
  expect_equal(first_gradients(list(time = d$y, status = d$event),
                               entry_params("regression"))$init_score, mean(d$y))

  # Any cause 1 ... n_causes is the event; code 0 is censored.
  a <- competing_args(n = 80, n_causes = 3L)
  first <- first_gradients(list(time = a$time, status = a$status),
                           entry_params("competing", n_causes = 3L))
  expect_identical(first[1:3], c(grad_hess(numeric(80), a$time, as.integer(a$status > 0),
                                           "cox"), list(init_score = 0)))
})
