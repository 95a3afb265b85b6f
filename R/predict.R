# Prediction for fitted models: raw scores from the native routine, and their
# transforms, survival curves and cumulative incidences built in R.

prediction_types <- list(
  regression = c("link", "response", "leaf", "contrib"),
  binary = c("link", "response", "leaf", "contrib"),
  cox = c("link", "response", "survival", "leaf", "contrib"),
  aft = c("link", "response", "survival", "leaf", "contrib"),
  pexp = c("link", "response", "leaf", "contrib"),
  finegray = c("link", "response", "cif", "leaf", "contrib")
)
competing_types <- c("link", "response", "cif", "survival", "leaf", "contrib")

# Names of predict.coxph's types, accepted for the Cox model: the linear
# predictor and the hazard ratio.
type_aliases <- list(cox = c(lp = "link", risk = "response"))

predict.quoria <- function(object, newdata,
                           type = c("link", "response", "survival", "cif", "leaf", "contrib"),
                           times = NULL, ntrees = NULL, ...) {
  no_dots("predict", ...)
  info <- model_info(object)
  objective <- info$objective
  type <- prediction_type(if (missing(type)) "link" else type, prediction_types[[objective]],
                          type_aliases[[objective]], paste0("objective \"", objective, "\""))
  k <- check_ntrees(ntrees, object, info, needs_baseline = type %in% c("survival", "cif") &&
                      objective != "aft")
  x <- newdata_matrix(newdata, object, info)
  if (type %in% c("leaf", "contrib")) return(explain_type(type, object, x, k))
  eta <- native_score(object, x, k)
  switch(type,
    link = eta,
    response = switch(objective,
      regression = eta,
      binary = stats::plogis(eta),
      exp(eta)
    ),
    survival = ,
    cif = {
      times <- check_times_arg(times, info$baseline$time)
      if (objective == "aft") {
        # log T = eta + e with standard normal e.
        s <- stats::pnorm(outer(-eta, log(times), `+`), lower.tail = FALSE)
        dimnames(s) <- list(NULL, format_times(times))
        return(s)
      }
      s <- survival_matrix(clamp_score(eta), info$baseline, times)
      if (type == "cif") 1 - s else s
    }
  )
}

# Leaf indices and contributions (explain.R), on the encoded features.
explain_type <- function(type, object, x, ntrees) {
  switch(type,
    leaf = predict_leaf(object, x, ntrees),
    contrib = predict_contrib(object, x, ntrees)
  )
}

# One type name, matched exactly or by a unique prefix, among the types of
# the model (and their aliases).
prediction_type <- function(type, allowed, aliases, what) {
  if (!is.character(type) || length(type) != 1L || is.na(type)) {
    stop_arg("`type` must be one string: one of ", paste0("\"", allowed, "\"", collapse = ", "),
             ".")
  }
  names_ok <- c(allowed, names(aliases))
  hit <- pmatch(type, names_ok)
  if (is.na(hit)) {
    known <- unique(c(unlist(prediction_types), unlist(lapply(type_aliases, names))))
    if (is.na(pmatch(type, known))) {
      stop_arg("`type` must be one of ", paste0("\"", names_ok, "\"", collapse = ", "),
               " for ", what, "; \"", type, "\" is not a prediction type.")
    }
    check_type(known[pmatch(type, known)], allowed, what)
  }
  chosen <- names_ok[hit]
  if (chosen %in% names(aliases)) aliases[[chosen]] else chosen
}

model_info <- function(object) {
  info <- attr(object, "info")
  if (is.null(info)) stop_arg("`object` lacks the fit information quoria() stores; refit it.")
  info
}

check_type <- function(type, allowed, what) {
  if (!type %in% allowed) {
    stop_arg("`type` \"", type, "\" is not available for ", what, "; use one of ",
             paste0("\"", allowed, "\"", collapse = ", "), ".")
  }
}

# Number of trees to use. Curves rest on a baseline hazard estimated with the
# default number of trees, so they are only available for that number.
check_ntrees <- function(ntrees, object, info, needs_baseline) {
  n_grown <- length(object$trees %||% object$fits[[1L]]$trees)
  if (is.null(ntrees)) return(info$ntrees)
  k <- check_whole(ntrees, "ntrees", min = 0, max = max(n_grown, 0))
  if (needs_baseline && k != info$ntrees) {
    stop_arg("`ntrees` must be ", info$ntrees, " (or NULL) for survival curves and ",
             "cumulative incidences: the baseline hazard was estimated with that many trees.")
  }
  k
}

# New data as the native prediction reads it: through the model's formula
# when it has one, then laid out and encoded as the training features.
newdata_matrix <- function(newdata, object, info, name = "newdata") {
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`", name, "` is required: fitted models do not keep their training data.")
  }
  if (!is.null(info$formula)) newdata <- formula_features(newdata, info$formula, name)
  aligned_features(newdata, feature_encoding(object, info), name)
}

# The encoding stored with the model; models saved before factors were
# supported have numeric features only.
feature_encoding <- function(object, info) {
  if (!is.null(info$features)) return(info$features)
  nm <- if (is.character(object)) object
        else object$feature_names %||% object$fits[[1L]]$feature_names
  list(names = if (isTRUE(info$named)) nm, kinds = rep("numeric", length(nm)), levels = list())
}

check_times_arg <- function(times, default) {
  if (is.null(times)) return(default)
  if (!is.numeric(times) || is.object(times) || length(times) == 0L || !all(is.finite(times)) ||
      any(times < 0)) {
    stop_arg("`times` must be a non-empty vector of finite, non-negative times.")
  }
  as.double(times)
}

predict.quoria_competing <- function(object, newdata,
                                     type = c("link", "response", "cif", "survival", "leaf",
                                              "contrib"),
                                     times = NULL, ntrees = NULL, ...) {
  no_dots("predict", ...)
  info <- model_info(object)
  type <- prediction_type(if (missing(type)) "link" else type, competing_types, NULL,
                          "competing risks")
  k <- check_ntrees(ntrees, object, info, needs_baseline = type %in% c("cif", "survival"))
  x <- newdata_matrix(newdata, object, info)
  if (type %in% c("leaf", "contrib")) return(explain_type(type, object, x, k))
  causes <- info$labels
  eta <- vapply(object$fits, function(fit) native_score(fit, x, k), numeric(nrow(x)))
  dim(eta) <- c(nrow(x), length(causes))
  dimnames(eta) <- list(NULL, causes)
  switch(type,
    link = eta,
    response = exp(eta),
    cif = ,
    survival = {
      times <- check_times_arg(times, sort(unique(unlist(lapply(info$baseline, `[[`, "time")))))
      cif <- aalen_johansen(clamp_score(eta), info$baseline, times, causes)
      if (type == "cif") return(cif)
      s <- 1 - rowSums(cif, dims = 2L)
      dim(s) <- dim(cif)[1:2]
      dimnames(s) <- dimnames(cif)[1:2]
      s
    }
  )
}
