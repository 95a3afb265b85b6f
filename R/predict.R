# Prediction for fitted models: raw scores from the native routine, and their
# transforms, survival curves and cumulative incidences built in R.

prediction_types <- list(
  regression = c("link", "response"),
  binary = c("link", "response"),
  cox = c("link", "response", "survival"),
  aft = c("link", "response", "survival"),
  pexp = c("link", "response"),
  finegray = c("link", "response", "cif")
)

predict.quoria <- function(object, newdata, type = c("link", "response", "survival", "cif"),
                           times = NULL, ntrees = NULL, ...) {
  info <- model_info(object)
  type <- match.arg(type)
  objective <- info$objective
  check_type(type, prediction_types[[objective]], paste0("objective \"", objective, "\""))
  k <- check_ntrees(ntrees, object, info, needs_baseline = type %in% c("survival", "cif") &&
                      objective != "aft")
  x <- newdata_matrix(newdata, object$feature_names, info)
  eta <- native_score(object, x, k)
  if (type == "link") return(eta)
  if (type == "response") {
    return(switch(objective,
      regression = eta,
      binary = stats::plogis(eta),
      exp(eta)
    ))
  }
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

newdata_matrix <- function(newdata, feature_names, info) {
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`newdata` is required: fitted models do not keep their training data.")
  }
  aligned_matrix(newdata, feature_names, info$named, "newdata")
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
                                     type = c("link", "response", "cif", "survival"),
                                     times = NULL, ntrees = NULL, ...) {
  info <- model_info(object)
  type <- match.arg(type)
  k <- check_ntrees(ntrees, object, info, needs_baseline = type %in% c("cif", "survival"))
  x <- newdata_matrix(newdata, object$fits[[1L]]$feature_names, info)
  causes <- info$labels
  eta <- vapply(object$fits, function(fit) native_score(fit, x, k), numeric(nrow(x)))
  dim(eta) <- c(nrow(x), length(causes))
  dimnames(eta) <- list(NULL, causes)
  if (type == "link") return(eta)
  if (type == "response") return(exp(eta))
  times <- check_times_arg(times, sort(unique(unlist(lapply(info$baseline, `[[`, "time")))))
  cif <- aalen_johansen(clamp_score(eta), info$baseline, times, causes)
  if (type == "cif") return(cif)
  s <- 1 - rowSums(cif, dims = 2L)
  dim(s) <- dim(cif)[1:2]
  dimnames(s) <- dimnames(cif)[1:2]
  s
}
