test_that("exactly the eleven routines are registered, with their argument counts", {
  routines <- getDLLRegisteredRoutines("quoria")
  calls <- routines$.Call
  counts <- vapply(calls, function(r) r$numParameters, integer(1))
  # Sorted bytewise, whatever the locale's collation.
  expect_identical(counts[order(names(counts), method = "radix")],
                   c(quoria_boost_cpp = 4L, quoria_cif_cpp = 4L, quoria_contrib_cpp = 4L,
                     quoria_first_gradients_cpp = 2L, quoria_fit_ccsh_cpp = 21L,
                     quoria_fit_cpp = 23L, quoria_grad_hess_cpp = 5L, quoria_importance_cpp = 1L,
                     quoria_leaf_index_cpp = 3L, quoria_link_cpp = 4L, quoria_predict_cpp = 3L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("routines are found only through the table", {
  expect_false(unclass(getLoadedDLLs()[["quoria"]])$dynamicLookup)
  expect_true(is.loaded("quoria_predict_cpp", PACKAGE = "quoria"))
  expect_false(is.loaded("R_init_quoria", PACKAGE = "quoria"))
  expect_error(getNativeSymbolInfo("R_init_quoria", "quoria"))
})

test_that("a call with the wrong number of arguments is refused before it runs", {
  for (name in c("quoria_fit_cpp", "quoria_fit_ccsh_cpp", "quoria_predict_cpp",
                 "quoria_importance_cpp", "quoria_grad_hess_cpp", "quoria_leaf_index_cpp",
                 "quoria_contrib_cpp", "quoria_boost_cpp", "quoria_link_cpp", "quoria_cif_cpp")) {
    routine <- get(name, envir = asNamespace("quoria"))
    expect_error(.Call(routine, NULL, NULL), "Incorrect number of arguments (2)", fixed = TRUE)
  }
})

test_that("arguments convert with the documented messages", {
  model <- hand_model(list(stump(0, 1, lv = 1, rv = 2)), list(c(1.5, 3)), init_score = 0.5)
  x <- matrix(c(1, 2, NA))
  gh <- function(score = c(0, 1), time = c(1, 2), status = c(1L, 0L), objective = "cox",
                 fg_weight = c(1, 1)) {
    .Call(quoria:::quoria_grad_hess_cpp, score, time, status, objective, fg_weight)
  }
  cases <- list(
    list(quote(score_model(model, c(1, 2, 3))), "Not a matrix."),
    list(quote(score_model(model, array(1, c(2, 2, 2)))), "Not a matrix."),
    list(quote(score_model(modifyList(model, list(init_score = c(1, 2))), x)),
         "Expecting a single value: [extent=2]."),
    list(quote(score_model(modifyList(model, list(learning_rate = numeric(0))), x)),
         "Expecting a single value: [extent=0]."),
    list(quote(score_model(modifyList(model, list(learning_rate = "0.1")), x)),
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(score_model(model[c("cuts", "trees", "learning_rate")], x)),
         "Index out of bounds: [index='init_score']."),
    list(quote(score_model(unname(model), x)), "Object was created without names."),
    list(quote(score_model(hand_model(list(stump(0, 1)[1:5]), list(1)), x)),
         "Index out of bounds: [index='value']."),
    list(quote(score_model(new("externalptr"), x)), "cannot coerce type 'externalptr'"),
    list(quote(gh(objective = c("cox", "aft"))),
         "Expecting a single string value: [type=character; extent=2]."),
    list(quote(gh(objective = 1)), "Expecting a single string value: [type=double; extent=1].")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("other storage types are coerced where numbers are expected", {
  model <- hand_model(list(stump(0, 1, lv = 1, rv = 2)), list(c(1.5, 3)), init_score = 0.5)
  # A model given as another R object goes through as.list.
  env <- list2env(model)
  expect_identical(score_model(env, matrix(c(1, 2))), c(1.5, 2.5))
  expect_identical(score_model(modifyList(model, list(init_score = 1L)), matrix(2L)), 3)
  # The result is a bare double vector, whatever x carries.
  named <- matrix(c(1, 2), dimnames = list(c("a", "b"), "f"))
  expect_identical(attributes(score_model(model, named)), NULL)

  gh <- .Call(quoria:::quoria_grad_hess_cpp, c(TRUE, FALSE), c(1L, 2L), c(1, 0), "regression",
              numeric(0))
  expect_identical(gh, .Call(quoria:::quoria_grad_hess_cpp, c(1, 0), c(1, 2), c(1L, 0L),
                             "regression", numeric(0)))
})

test_that("an R error during argument conversion unwinds the routine and leaks nothing", {
  # With warn = 2 R's coercion warning becomes an error in the middle of the
  # conversions; the integer matrix has already been copied to doubles, and
  # that copy must be released like every other native object.
  old <- options(warn = 2)
  on.exit(options(old))
  x <- matrix(1L, 2e5, 5)
  y <- as.numeric(seq_len(nrow(x)))
  used_mb <- function() {
    invisible(gc())
    sum(gc()[, 2])
  }
  expect_error(call_fit(fit_args(x, y, ntrees = 1e300)),
               "NAs introduced by coercion to integer range", fixed = TRUE)
  before <- used_mb()
  for (i in 1:10) {
    try(call_fit(fit_args(x, y, ntrees = 1e300)), silent = TRUE)
    try(call_competing(competing_args(n_causes = 1e300)), silent = TRUE)
  }
  expect_lt(used_mb() - before, 20)  # each leaked copy would hold 8 MB
})
