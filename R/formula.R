# The formula interface: a model frame from a formula and a data frame, the
# features and response it holds, and the same frame rebuilt on new data.

# The model frame of a fitting call. `cl` is the method's call with its dots
# unexpanded; the frame is evaluated where the user called, so that `subset`
# and variables outside `data` are found as model.frame() finds them.
formula_frame <- function(cl, env) {
  formula <- eval(cl$formula, env)
  if (!inherits(formula, "formula")) stop_arg("`formula` must be a formula.")
  if (length(formula) != 3L) {
    stop_arg("`formula` must have a response on its left side, for example ",
             "Surv(time, status) ~ age + sex.")
  }
  if (is.null(cl$data)) stop_arg("`data` is required: a data frame with the formula's variables.")
  data <- eval(cl$data, env)
  if (!is.data.frame(data)) {
    stop_arg("`data` must be a data frame, not an object of class ", class(data)[1L], ".")
  }
  mf <- cl[c(1L, match(c("formula", "data", "subset", "na.action"), names(cl), 0L))]
  if (is.null(mf$na.action)) mf$na.action <- quote(stats::na.pass)
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  terms <- attr(mf, "terms")
  if (!is.null(attr(terms, "offset"))) {
    stop_arg("`formula` has offset() terms; quoria fits have no offset.")
  }
  response <- deparse1(formula[[2L]])
  x <- frame_features(mf)
  if (length(x) == 0L) {
    stop_arg("`formula` has no features on its right side: ", deparse1(formula), ".")
  }
  if (nrow(mf) == 0L) stop_arg("`data` must have at least one row.")
  vars <- all.vars(terms)
  lhs_vars <- all.vars(formula[[2L]])
  info <- list(terms = terms, response = response,
               feature_vars = intersect(setdiff(vars, lhs_vars), names(data)),
               response_vars = intersect(lhs_vars, names(data)))
  list(x = x, y = frame_response(mf), info = info,
       labels = list(x = "data", y = response, valid_x = "valid", valid_y = "valid",
                     time = response, status = response, valid_time = "valid",
                     valid_status = "valid"))
}

# The response of a model frame, without model.response()'s row names and
# the AsIs class of I(...).
frame_response <- function(mf) {
  y <- stats::model.response(mf)
  if (is.null(dim(y)) && !is.object(y)) names(y) <- NULL
  if (inherits(y, "AsIs")) class(y) <- setdiff(class(y), "AsIs")
  y
}

# The feature columns of a model frame: the variables of the formula's terms
# (not the response, nor variables only in removed terms such as `- time`),
# with matrix columns (poly(), cbind() on the right side) spread into
# columns of their own.
frame_features <- function(mf) {
  factors <- attr(attr(mf, "terms"), "factors")
  used <- if (length(factors)) rownames(factors)[rowSums(factors != 0) > 0] else character(0)
  cols <- as.list(mf)[used]
  out <- list()
  for (nm in names(cols)) {
    col <- cols[[nm]]
    if (is.matrix(col)) {
      sub <- colnames(col) %||% seq_len(ncol(col))
      for (j in seq_len(ncol(col))) out[[paste0(nm, sub[j])]] <- as.vector(col[, j])
    } else {
      if (inherits(col, "AsIs")) class(col) <- setdiff(class(col), "AsIs")
      out[[nm]] <- col
    }
  }
  structure(out, class = "data.frame", row.names = .set_row_names(nrow(mf)))
}

check_columns <- function(data, vars, name) {
  missing <- setdiff(vars, names(data))
  if (length(missing) > 0L) {
    stop_arg("`", name, "` lacks columns the model was trained on: ",
             paste0("`", missing, "`", collapse = ", "), ".")
  }
}

check_frame_data <- function(data, name) {
  if (!is.data.frame(data)) {
    stop_arg("`", name, "` must be a data frame with the variables of the model's formula, ",
             "not an object of class ", class(data)[1L], ".")
  }
}

# The features of new data under a fitted formula.
formula_features <- function(newdata, form, name = "newdata") {
  check_frame_data(newdata, name)
  check_columns(newdata, form$feature_vars, name)
  mf <- stats::model.frame(stats::delete.response(form$terms), newdata,
                           na.action = stats::na.pass)
  frame_features(mf)
}

# Features and response of new data under a fitted formula.
formula_data <- function(newdata, form, name = "newdata") {
  check_frame_data(newdata, name)
  check_columns(newdata, c(form$response_vars, form$feature_vars), name)
  mf <- stats::model.frame(form$terms, newdata, na.action = stats::na.pass)
  list(x = frame_features(mf), y = frame_response(mf))
}

# Validation data of the formula form: a data frame with the formula's
# variables, response included.
formula_valid <- function(valid, frame) {
  if (is.null(valid)) return(NULL)
  if (!is.data.frame(valid)) {
    stop_arg("`valid` must be NULL or a data frame with the formula's variables, response ",
             "included, when the model is given by a formula.")
  }
  formula_data(valid, frame$info, "valid")
}
