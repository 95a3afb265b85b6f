# The formula interface: a model frame from a formula and a data frame, the
# features and response it holds, the strata, offsets, case weights and
# cluster ids given with them, and the same frame rebuilt on new data.

# Special terms as survival's coxph() reads them. strata(), cluster() and
# offset() terms are taken out of the features; the others ask for a
# penalised or time-dependent fit that boosted trees do not have.
taken_specials <- c("strata", "cluster")
refused_specials <- list(
  tt = "time-transformed covariates",
  frailty = "random effects (frailties)",
  frailty.gamma = "random effects (frailties)",
  frailty.gaussian = "random effects (frailties)",
  frailty.t = "random effects (frailties)",
  pspline = c("penalised splines", "Trees need no spline basis: give the variable itself."),
  ridge = c("ridge penalties", "Trees need no penalty: give the variables themselves."))

# What a fit takes from the data besides the features and the response.
extra_kinds <- c("offset", "strata", "weights")

# The model frame of a fitting call. `cl` is the method's call with its dots
# unexpanded; the frame is evaluated where the user called, so that `subset`,
# `weights`, `offset` and variables outside `data` are found as
# model.frame() finds them. Besides the features `x` and the response `y`,
# the frame has the case `weights` as given, the `offset` (the `offset`
# argument plus the offset() terms, as glm() sums them), the `strata` factor
# and the subject `id` of each row (the `id` argument, evaluated in `data` as
# coxph() evaluates it, or the cluster() term), each NULL when the call has
# none.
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
  # Before model.frame(): Surv() warns on empty columns.
  if (nrow(data) == 0L) stop_arg("`data` must have at least one row.")
  given <- list(weights = cl[["weights"]], offset = cl[["offset"]], id = cl[["id"]])
  specials <- formula_specials(formula, data, Filter(is.language, given))
  fenv <- environment(formula) %||% env
  mf <- cl[c(1L, match(c("formula", "data", "subset", "na.action"), names(cl), 0L))]
  if (is.null(mf$na.action)) mf$na.action <- quote(stats::na.pass)
  if (specials$rewritten) mf$formula <- specials$features
  # The extra columns are evaluated here on every row of `data`, as
  # model.frame() evaluates `weights`, and go into the frame as values, so
  # that `subset` and `na.action` drop the same rows from all of them.
  n <- nrow(data)
  extras <- list()
  for (nm in names(given)) {
    if (!is.null(given[[nm]])) {
      extras[[nm]] <- eval_extra(given[[nm]], data, fenv, n, nm, "data")
    }
  }
  if (!is.null(given$id) && is.null(extras$id)) stop_arg("`id` must not be NULL.")
  for (i in seq_along(specials$offset)) {
    extras[[paste0("offset", i)]] <- eval_extra(specials$offset[[i]], data, fenv, n,
                                                names(specials$offset)[i], "data")
  }
  strata_terms <- lapply(specials$strata, strata_term, data = data, env = fenv)
  for (i in seq_along(strata_terms)) {
    values <- strata_values(strata_terms[[i]], data, fenv, n, "data")
    strata_terms[[i]] <- resolve_shortlabel(strata_terms[[i]], values)
    for (j in seq_along(values)) extras[[paste0("strata", i, ".", j)]] <- values[[j]]
  }
  for (i in seq_along(specials$cluster)) {
    extras[[paste0("cluster", i)]] <- eval_extra(specials$cluster[[i]][[2L]], data, fenv, n,
                                                 deparse1(specials$cluster[[i]]), "data")
  }
  for (nm in names(extras)) mf[[nm]] <- extras[[nm]]
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  terms <- attr(mf, "terms")
  response <- deparse1(formula[[2L]])
  x <- frame_features(mf)
  if (length(x) == 0L) {
    stop_arg("`formula` has no features on its right side: ", deparse1(formula), ".")
  }
  if (nrow(mf) == 0L) stop_arg("`data` must have at least one row.")
  column <- function(nm) mf[[paste0("(", nm, ")")]]
  has_arg <- !is.null(extras[["offset"]])
  offsets <- lapply(c(if (has_arg) "offset", sprintf("offset%d", seq_along(specials$offset))),
                    column)
  offset_labels <- c(if (has_arg) "offset", names(specials$offset))
  strata <- combine_strata(lapply(seq_along(strata_terms), function(i) {
    values <- lapply(seq_along(strata_terms[[i]]$exprs),
                     function(j) column(paste0("strata", i, ".", j)))
    strata_factor(values, strata_terms[[i]])
  }))
  if (!is.null(extras[["id"]]) && length(specials$cluster)) {
    stop_arg("`id` and a cluster() term both give the subjects of the rows: give one of them.")
  }
  id <- cluster_id(lapply(c(if (!is.null(extras[["id"]])) "id",
                            sprintf("cluster%d", seq_along(specials$cluster))), column))
  vars <- all.vars(terms)
  lhs_vars <- all.vars(formula[[2L]])
  # Extras given as values rather than as expressions in the data's columns
  # (as do.call() passes them) cannot be computed on new data.
  by_value <- setdiff(names(given)[!vapply(given, function(e) is.null(e) || is.language(e), NA)],
                      "id")
  offset_exprs <- c(if (has_arg && !"offset" %in% by_value) list(offset = given$offset),
                    specials$offset)
  info <- list(terms = terms, response = response,
               feature_vars = intersect(setdiff(vars, lhs_vars), names(data)),
               response_vars = intersect(lhs_vars, names(data)),
               formula_terms = specials$terms,
               strata = if (length(strata_terms)) lapply(strata_terms, `[[`, "call"),
               strata_vars = data_vars(specials$strata, data),
               offset = if (length(offset_exprs)) offset_exprs,
               offset_vars = data_vars(offset_exprs, data),
               weights = if (!"weights" %in% by_value) given$weights,
               weights_vars = data_vars(list(given$weights), data),
               by_value = by_value)
  offset <- sum_offsets(offsets, offset_labels, match(rownames(mf), rownames(data)), "data")
  list(x = x, y = frame_response(mf), weights = column("weights"), offset = offset,
       strata = strata, id = id, info = info,
       labels = list(x = "data", y = response, valid_x = "valid", valid_y = "valid",
                     time = response, status = response, valid_time = "valid",
                     valid_status = "valid"))
}

# The special terms of a formula: the terms of the whole formula, the
# strata() and cluster() calls, the offset() expressions (named as the
# formula writes them) and, when there are any of these, the formula of the
# features and the response alone. Refused specials stop here, before their
# evaluation could fail with "could not find function". `extras` are the
# `weights` and `offset` expressions: with the variables of the special
# terms, `.` does not stand for them.
formula_specials <- function(formula, data, extras) {
  formula <- drop_survival_prefix(formula)
  special_names <- c(taken_specials, names(refused_specials))
  terms <- stats::terms(formula, specials = special_names, data = data)
  refuse_specials(terms)
  parts <- special_parts(terms)
  if ("." %in% all.names(formula[[3L]])) {
    used <- intersect(unlist(lapply(c(parts$strata, parts$cluster, parts$offset, extras),
                                    all.vars)), names(data))
    if (length(used)) {
      kept <- data[0L, setdiff(names(data), used), drop = FALSE]
      terms <- stats::terms(formula, specials = special_names, data = kept)
      parts <- special_parts(terms)
    }
  } else {
    used <- character(0)
  }
  parts$terms <- terms
  parts$rewritten <- length(parts$strata) + length(parts$cluster) + length(parts$offset) +
    length(used) > 0L
  if (!parts$rewritten) return(parts)
  rhs <- drop_special_terms(terms[[3L]]) %||% 1
  features <- structure(call("~", terms[[2L]], rhs), class = "formula",
                        .Environment = environment(formula))
  left <- stats::terms(features, specials = taken_specials)
  if (length(unlist(attr(left, "specials"))) || length(attr(left, "offset"))) {
    stop_arg("`formula` has strata(), cluster() or offset() where they cannot be taken out ",
             "of the features: ", deparse1(formula), ". Add them to the formula with +.")
  }
  parts$features <- features
  parts
}

# A formula with survival::strata(...) and the like written as strata(...),
# so that terms() sees the specials.
drop_survival_prefix <- function(e) {
  if (!is.call(e)) return(e)
  f <- e[[1L]]
  if (is.call(f) && length(f) == 3L && is.name(f[[1L]]) &&
      as.character(f[[1L]]) %in% c("::", ":::") &&
      identical(f[[2L]], as.name("survival")) &&
      as.character(f[[3L]]) %in% c(taken_specials, names(refused_specials))) {
    e[[1L]] <- f[[3L]]
  }
  for (i in seq_along(e)[-1L]) {
    if (is.call(e[[i]])) e[[i]] <- drop_survival_prefix(e[[i]])
  }
  e
}

refuse_specials <- function(terms) {
  vars <- as.list(attr(terms, "variables"))[-1L]
  found <- unlist(attr(terms, "specials")[names(refused_specials)])
  if (length(found) == 0L) return(invisible())
  first <- names(found)[which.min(found)]
  kind <- sub("[0-9]+$", "", first)
  what <- refused_specials[[kind]]
  stop_arg("`formula` has a ", kind, "() term; quoria does not support ", what[1L], ": ",
           deparse1(vars[[min(found)]]), ".", if (length(what) > 1L) paste0(" ", what[2L]))
}

# The strata() and cluster() calls and the offset() expressions of a terms
# object; strata() and cluster() must be terms of their own.
special_parts <- function(terms) {
  vars <- as.list(attr(terms, "variables"))[-1L]
  specials <- attr(terms, "specials")
  factors <- attr(terms, "factors")
  order <- attr(terms, "order")
  for (k in c(specials$strata, specials$cluster)) {
    inside <- if (length(factors)) colnames(factors)[factors[k, ] != 0 & order > 1L]
    if (length(inside)) {
      stop_arg("`formula` has ", deparse1(vars[[k]]), " in the interaction ", inside[1L],
               "; quoria takes strata() and cluster() only as terms of their own.")
    }
  }
  one_argument <- function(e) {
    if (length(e) != 2L) stop_arg("`formula` term ", deparse1(e), " must have one argument.")
    e
  }
  offset <- lapply(vars[attr(terms, "offset")], function(e) one_argument(e)[[2L]])
  names(offset) <- vapply(vars[attr(terms, "offset")], deparse1, "")
  list(strata = vars[specials$strata], cluster = lapply(vars[specials$cluster], one_argument),
       offset = offset)
}

# The right side of a formula without its strata(), cluster() and offset()
# terms, or NULL when nothing is left.
drop_special_terms <- function(e) {
  if (!is.call(e)) return(e)
  op <- if (is.name(e[[1L]])) as.character(e[[1L]]) else ""
  if (op %in% c(taken_specials, "offset")) return(NULL)
  if (op %in% c("+", "-") && length(e) == 3L) {
    left <- drop_special_terms(e[[2L]])
    right <- drop_special_terms(e[[3L]])
    if (is.null(right)) return(left)
    if (is.null(left)) return(if (op == "+") right else call("-", right))
    e[[2L]] <- left
    e[[3L]] <- right
    return(e)
  }
  if (op %in% c("(", "+") && length(e) == 2L) {
    inner <- drop_special_terms(e[[2L]])
    if (is.null(inner)) return(NULL)
    e[[2L]] <- inner
  }
  e
}

# The variables of some expressions that are columns of the data.
data_vars <- function(exprs, data) {
  intersect(unique(unlist(lapply(exprs, all.vars))), names(data))
}

# An extra column evaluated as model.frame() evaluates `weights`: in the
# data, then in the formula's environment; one value per row of the data.
eval_extra <- function(expr, data, env, n, label, name) {
  value <- eval(expr, data, env)
  if (!is.null(value) && NROW(value) != n) {
    stop_arg("`", label, "` must have one value per row of `", name, "` (", n, "); it has ",
             NROW(value), ".")
  }
  value
}

# The offset of each row: the values in order (the `offset` argument first,
# then the offset() terms), checked and summed as glm() sums them.
sum_offsets <- function(values, labels, rows, name) {
  if (length(values) == 0L) return(NULL)
  total <- 0
  for (i in seq_along(values)) {
    v <- values[[i]]
    if (!is.numeric(v) || NCOL(v) != 1L) {
      stop_arg("`", labels[i], "` must be a numeric vector, not an object of class ",
               class(v)[1L], ".")
    }
    bad <- which(!is.finite(v))
    if (length(bad)) {
      stop_arg("`", labels[i], "` must be finite; it is ", format(v[bad[1L]]), " in row ",
               rows[bad[1L]], " of `", name, "`",
               if (length(bad) > 1L) paste0(" and ", length(bad) - 1L, " other rows"), ".")
    }
    total <- total + v
  }
  if (!all(is.finite(total))) {
    stop_arg("the offsets ", paste0("`", labels, "`", collapse = " + "), " add up to ",
             "non-finite values.")
  }
  as.vector(total)
}

# A strata() call as survival::strata() reads it: the variables, the name
# of each in labels, and the options. `shortlabel` is NULL when the call
# leaves it to the variables' types.
strata_term <- function(call, data, env) {
  call <- match.call(function(..., na.group = FALSE, shortlabel, sep = ", ") NULL, call)
  args <- as.list(call)[-1L]
  nm <- names(args) %||% character(length(args))
  opt <- nm %in% c("na.group", "shortlabel", "sep")
  if (!any(!opt)) stop_arg("`formula` has a strata() term without variables: ", deparse1(call), ".")
  words <- as.character(call)[-1L]
  option <- function(key, default) if (key %in% nm) eval(args[[key]], data, env) else default
  term <- list(call = call, exprs = args[!opt], named = any(nm[!opt] != ""),
               names = ifelse(nm[!opt] == "", words[!opt], nm[!opt]),
               na.group = option("na.group", FALSE), shortlabel = option("shortlabel", NULL),
               sep = option("sep", ", "))
  if (!isTRUE(term$na.group) && !isFALSE(term$na.group) ||
      !is.null(term$shortlabel) && !isTRUE(term$shortlabel) && !isFALSE(term$shortlabel) ||
      !is.character(term$sep) || length(term$sep) != 1L) {
    stop_arg("`formula` term ", deparse1(call), " must have TRUE or FALSE for `na.group` and ",
             "`shortlabel`, and one string for `sep`.")
  }
  term
}

strata_values <- function(term, data, env, n, name) {
  lapply(term$exprs, function(e) {
    v <- eval_extra(e, data, env, n, deparse1(term$call), name)
    if (!is.atomic(v) || NCOL(v) != 1L) {
      stop_arg("`", deparse1(term$call), "` must have vectors as variables, not an object of ",
               "class ", class(v)[1L], ".")
    }
    v
  })
}

# survival::strata() labels the levels of factors and character vectors
# alone and others as "name=value", unless told; the choice made on the
# training data is written into the call kept with the model, so that new
# data are labelled alike whatever their columns' types.
resolve_shortlabel <- function(term, values) {
  if (is.null(term$shortlabel)) {
    term$shortlabel <- !term$named &&
      all(vapply(values, function(v) is.character(v) || inherits(v, "factor"), NA))
    term$call$shortlabel <- term$shortlabel
  }
  term
}

# One strata() term's factor, labelled as survival::strata() labels it
# ("sex=1, inst=3"), with one level per stratum present. survival pads the
# labels of the second and later variables to a common width, which depends
# on the values present and would label new data otherwise than the
# training data: each variable is labelled alone and the labels are joined.
strata_factor <- function(values, term) {
  parts <- lapply(seq_along(values), function(j) {
    f <- survival::strata(values[[j]], na.group = term$na.group, shortlabel = TRUE)
    if (!term$shortlabel) levels(f) <- paste(term$names[j], levels(f), sep = "=")
    f
  })
  if (length(parts) == 1L) return(parts[[1L]])
  survival::strata(parts, shortlabel = TRUE, sep = term$sep)
}

# Several strata() terms combine into one stratum per combination present,
# as coxph() combines them.
combine_strata <- function(factors) {
  if (length(factors) <= 1L) return(if (length(factors)) factors[[1L]])
  survival::strata(factors, shortlabel = TRUE)
}

# The cluster of each row: the values of a cluster() term, or the
# combinations present of several.
cluster_id <- function(values) {
  if (length(values) <= 1L) return(if (length(values)) values[[1L]])
  survival::strata(values, shortlabel = TRUE)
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

# The offset, strata and case weights of new data under a fitted formula
# (`which` of them; the others NULL), each NULL when the fit had none.
# Models saved before these were taken have none.
formula_extras <- function(newdata, form, name = "newdata", which = extra_kinds) {
  check_frame_data(newdata, name)
  check_columns(newdata, extra_vars(form, which), name)
  new_extras(newdata, form, name, which)
}

# Features, response, offset, strata and case weights of new data under a
# fitted formula.
formula_data <- function(newdata, form, name = "newdata", which = extra_kinds) {
  check_frame_data(newdata, name)
  check_columns(newdata, c(form$response_vars, form$feature_vars, extra_vars(form, which)),
                name)
  mf <- stats::model.frame(form$terms, newdata, na.action = stats::na.pass)
  c(list(x = frame_features(mf), y = frame_response(mf)), new_extras(newdata, form, name, which))
}

extra_vars <- function(form, which) {
  unlist(form[paste0(intersect(which, extra_kinds), "_vars")], use.names = FALSE)
}

new_extras <- function(newdata, form, name, which) {
  out <- list(offset = NULL, strata = NULL, weights = NULL)
  given <- intersect(intersect(which, c("offset", "weights")), form[["by_value"]])
  if (length(given)) {
    stop_arg("the model's `", given[1L], "` was given as values rather than computed from ",
             "columns of `data`, so it cannot be computed for `", name, "`.")
  }
  env <- environment(form$terms) %||% globalenv()
  n <- nrow(newdata)
  if ("offset" %in% which && length(form[["offset"]])) {
    labels <- names(form[["offset"]])
    values <- lapply(seq_along(form[["offset"]]), function(i) {
      eval_extra(form[["offset"]][[i]], newdata, env, n, labels[i], name)
    })
    out["offset"] <- list(sum_offsets(values, labels, seq_len(n), name))
  }
  if ("strata" %in% which && length(form[["strata"]])) {
    out["strata"] <- list(combine_strata(lapply(form[["strata"]], function(call) {
      term <- strata_term(call, newdata, env)
      values <- strata_values(term, newdata, env, n, name)
      strata_factor(values, resolve_shortlabel(term, values))
    })))
  }
  if ("weights" %in% which && !is.null(form[["weights"]])) {
    out["weights"] <- list(eval_extra(form[["weights"]], newdata, env, n, "weights", name))
  }
  out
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
