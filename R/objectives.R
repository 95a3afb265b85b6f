# The objectives: one record each, holding everything the rest of the package
# needs to know about a kind of model. Fitting, prediction, metrics,
# cross-validation, explanation and printing ask the record; no other file
# names an objective.
#
# A record holds:
#   name, label     the name users give and a description for printing
#   class           the class of fitted models
#   multi           whether a model has one output per cause (the causes of a
#                   competing-risks fit share their trees' splits)
#   parse           the response parser: function(y, n, names, cause, like)
#                   returning the native response (time, status, fg_weight)
#                   and what the model keeps of it (`meta`); `like` is the
#                   training response when validation data is parsed
#   types, aliases  prediction types, and predict.coxph's names for some
#   response        the inverse link, for type = "response" and fitted()
#   link_label      what the link scale is, for plots
#   probability     TRUE when the response is the probability of the second
#                   class, the risk riskRegression's predictRisk() gives
#   baseline        function(resp, eta) building what curves rest on
#   curve           function(type, eta, info, times) giving survival curves
#                   or cumulative incidences; curve_times(info) their default
#                   times
#   event_risk      function(eta, info) returning function(t, c), the
#                   predicted probability of an event of cause c by each time,
#                   for the Brier scores
#   concordance     function(y, info) returning per output the response and
#                   direction of Harrell's C, or NULL with `no_concordance`
#   observed        function(y, info) the observed times and cause codes of
#                   new data, for the Brier scores
#   scale           function(resp, eta, ex, sigma) the error scale a fit keeps:
#                   `sigma` of quoria() when given, else its estimate
#   folds           function(resp) the strata of cross-validation folds
#   loss            what the validation loss is
#   linear          the linear model of init = "linear" (linear.R), or
#   no_linear       why the objective has none
#   defaults        ntrees, learning_rate, max_depth and min_node_size when
#                   quoria() leaves them NULL (none: general_defaults, fit.R)

objective_spec <- function(name) {
  spec <- objective_registry[[name]]
  if (is.null(spec)) stop_arg("unknown objective \"", name, "\".")
  spec
}

# The record of a fitted model (saved models included).
model_spec <- function(object) objective_spec(model_info(object)$objective)

# The objectives quoria() fits; with `competing`, also that of
# quoria_competing(), which quoria_cv() takes as well.
quoria_objectives <- function(competing = FALSE) {
  nm <- names(objective_registry)
  if (competing) nm else nm[!vapply(objective_registry, `[[`, logical(1), "multi")]
}

# What a model is, for printing: the label, and the name users give.
describe_objective <- function(spec) {
  if (spec$multi) spec$label else paste0(spec$label, " (\"", spec$name, "\")")
}

# Scores are clamped to [-35, 35] before they are exponentiated, as in fitting.
clamp_score <- function(eta) pmin(pmax(eta, -35), 35)

link_types <- c("link", "response", "leaf", "contrib")

# Harrell's C with survival's concordance(): the response, and whether higher
# scores mean earlier events.
concordance_part <- function(y, reverse, timewt = NULL) {
  list(y = y, reverse = reverse, timewt = timewt)
}

# Events of the cause of interest from a survival fit: one output, cause 1.
single_event_risk <- function(risk) {
  function(eta, info) {
    eta <- clamp_score(eta)
    function(t, c) risk(eta, info, t)
  }
}

# Observed right-censored times of new data, as cause codes (1 = event).
observed_right <- function(name, positive = FALSE) {
  function(y, info) {
    if (inherits(y, "Surv") && attr(y, "type") %in% c("counting", "mcounting")) {
      # The inverse-probability-of-censoring weights of the Brier score
      # assume every subject followed from time 0 in one row; under delayed
      # entry they would also need the truncation distribution.
      stop_arg("Brier scores need right-censored data, one row per subject followed from ",
               "time 0; `y` is counting-process data, Surv(start, stop, event). Score such ",
               "models with concordance(), which takes (start, stop] rows.")
    }
    resp <- response_right(y, NROW(y), "y", name, positive)
    list(time = resp$time, code = resp$status, labels = "event", causes = 1L,
         competing = FALSE)
  }
}

# Defaults of the survival objectives with one row per subject: small data
# sets of a few hundred subjects are common, and deep trees at rate 0.1
# overfit them (measured in bench/bench_small_survival.R).
survival_defaults <- list(ntrees = 100, learning_rate = 0.05, max_depth = 2, min_node_size = 10)

objective_registry <- list(
  regression = list(
    name = "regression", label = "squared-error regression", class = "quoria", multi = FALSE,
    parse = function(y, n, names, cause, like, extras) {
      list(native = response_regression(y, n, names$y, "regression"))
    },
    types = link_types, response = function(eta) eta, link_label = "the prediction",
    concordance = function(y, info) {
      list(concordance_part(response_regression(y, NROW(y), "y", "regression")$time, FALSE, "n"))
    },
    folds = function(resp) list(strata = NULL, events = NULL, by = "none"),
    loss = "squared error",
    linear = "gaussian"
  ),
  binary = list(
    name = "binary", label = "logistic classification", class = "quoria", multi = FALSE,
    parse = function(y, n, names, cause, like, extras) {
      r <- response_binary(y, n, names$y, "binary", like$meta$levels)
      list(native = r[c("time", "status")], meta = list(levels = r$levels))
    },
    types = link_types, response = stats::plogis, link_label = "the log-odds", probability = TRUE,
    concordance = function(y, info) {
      list(concordance_part(response_binary(y, NROW(y), "y", "binary", info$levels)$time,
                            FALSE, "n"))
    },
    folds = function(resp) {
      list(strata = resp$native$time, events = min(tabulate(resp$native$time + 1, 2L)),
           what = "rows of the rarer class", by = "class")
    },
    loss = "negative log-likelihood",
    linear = "logistic"
  ),
  cox = list(
    name = "cox", label = "Cox proportional hazards", class = "quoria", multi = FALSE,
    parse = function(y, n, names, cause, like, extras) {
      r <- tie_near_times(response_right(y, n, names$y, "cox", counting = TRUE), names$y)
      if (!is.null(like) && is.null(r$start) != is.null(like$native$start)) {
        stop_arg("`", names$y, "` must be counting-process data, Surv(start, stop, status), ",
                 "exactly when the training response is.")
      }
      list(native = r)
    },
    strata = TRUE,
    types = c("link", "response", "survival", "leaf", "contrib"),
    aliases = c(lp = "link", risk = "response"),
    response = exp, link_label = "the log hazard",
    baseline = function(resp, eta, ex) {
      r <- resp$native
      by_stratum(ex$strata, function(rows) {
        breslow_baseline(r$time[rows], r$status[rows] == 1L, clamp_score(eta[rows, 1L]),
                         ex$weight[rows], r$start[rows])
      })
    },
    curve = function(type, eta, info, times, strata) {
      survival_matrix(clamp_score(eta), info$baseline, times, strata)
    },
    curve_times = function(info) info$baseline$time,
    event_risk = single_event_risk(function(eta, info, t) {
      1 - survival_matrix(eta, info$baseline, t)
    }),
    concordance = function(y, info) {
      resp <- response_right(y, NROW(y), "y", "cox", counting = TRUE)
      surv <- if (is.null(resp$start)) survival::Surv(resp$time, resp$status)
              else survival::Surv(resp$start, resp$time, resp$status)
      list(concordance_part(surv, TRUE))
    },
    observed = observed_right("cox"),
    folds = function(resp) event_folds(resp$native$status == 1L, "events", "event status"),
    loss = "negative partial log-likelihood",
    linear = "cox",
    defaults = survival_defaults
  ),
  aft = list(
    name = "aft", label = "accelerated failure time, normal errors", class = "quoria",
    multi = FALSE,
    # Surv(start, stop, status) gives delayed entry: each row's likelihood is
    # conditional on survival to its start (aft.R); a start of 0 adds nothing.
    parse = function(y, n, names, cause, like, extras) {
      list(native = response_right(y, n, names$y, "aft", positive = TRUE, counting = TRUE))
    },
    types = c("link", "response", "survival", "leaf", "contrib"),
    response = exp, link_label = "the log survival time",
    # Only the event times, the default times of survival curves.
    baseline = function(resp, eta, ex) {
      r <- resp$native
      data.frame(time = sort(unique(r$time[r$status == 1L])))
    },
    # log T = eta + sigma * e with standard normal e (aft.R).
    scale = function(resp, eta, ex, sigma) aft_scale(resp, eta, ex, sigma),
    curve = function(type, eta, info, times, strata) {
      s <- stats::pnorm(aft_z(eta, times, info), lower.tail = FALSE)
      dimnames(s) <- list(NULL, format_times(times))
      s
    },
    curve_times = function(info) info$baseline$time,
    curve_without_baseline = TRUE,
    event_risk = single_event_risk(function(eta, info, t) {
      stats::pnorm(aft_z(eta, t, info))
    }),
    smooth = TRUE,
    # The AFT score is the log median time: higher scores mean longer times.
    concordance = function(y, info) {
      resp <- response_right(y, NROW(y), "y", "aft", positive = TRUE, counting = TRUE)
      surv <- if (is.null(resp$start)) survival::Surv(resp$time, resp$status)
              else survival::Surv(resp$start, resp$time, resp$status)
      list(concordance_part(surv, FALSE))
    },
    observed = observed_right("aft", positive = TRUE),
    folds = function(resp) event_folds(resp$native$status == 1L, "events", "event status"),
    loss = "negative log-likelihood",
    linear = "lognormal",
    defaults = survival_defaults
  ),
  pexp = list(
    name = "pexp", label = "piecewise-exponential hazard", class = "quoria", multi = FALSE,
    parse = function(y, n, names, cause, like, extras) {
      list(native = response_pexp(y, n, names$y, "pexp"))
    },
    types = link_types, response = exp, link_label = "the log rate",
    no_concordance = paste0("its rows are stretches of follow-up, not subjects."),
    folds = function(resp) {
      event_folds(resp$native$status > 0L, "rows with events", "event status")
    },
    loss = "Poisson negative log-likelihood",
    linear = "poisson"
  ),
  finegray = list(
    name = "finegray", label = "Fine-Gray subdistribution hazard", class = "quoria",
    multi = FALSE, uses_cause = TRUE,
    parse = function(y, n, names, cause, like, extras) {
      if (!is.null(like)) cause <- like$meta$cause
      r <- response_finegray(y, n, names$y, cause, like$meta$labels, "finegray", extras$weight,
                             extras$strata)
      list(native = r[c("time", "status", "fg_weight")],
           meta = list(labels = r$labels, cause = r$cause, censoring = r$censoring))
    },
    types = c("link", "response", "cif", "leaf", "contrib"),
    response = exp, link_label = "the log subdistribution hazard", strata = TRUE,
    baseline = function(resp, eta, ex) {
      r <- resp$native
      by_stratum(ex$strata, function(rows) {
        finegray_baseline(r$time[rows], r$status[rows], clamp_score(eta[rows, 1L]),
                          r$fg_weight[rows], ex$weight[rows])
      })
    },
    curve = function(type, eta, info, times, strata) {
      1 - survival_matrix(clamp_score(eta), info$baseline, times, strata)
    },
    curve_times = function(info) info$baseline$time,
    event_risk = single_event_risk(function(eta, info, t) {
      1 - survival_matrix(eta, info$baseline, t)
    }),
    concordance = function(y, info) {
      cc <- newdata_codes(y, info, "y")
      list(concordance_part(subdistribution_response(cc, match(info$cause, info$labels)), TRUE))
    },
    observed = function(y, info) {
      cc <- newdata_codes(y, info, "y")
      c(cc[c("time", "code")], list(labels = info$labels,
                                    causes = match(info$cause, info$labels), competing = TRUE))
    },
    folds = function(resp) {
      event_folds(resp$native$status, "events of the cause of interest", "event type",
                  events = sum(resp$native$status == 1L))
    },
    loss = "negative partial log-likelihood",
    defaults = survival_defaults,
    no_linear = paste0("its censoring-weighted risk sets have no ridge fit here yet; fit a ",
                       "linear Fine-Gray model (for example with survival::finegray() and ",
                       "coxph()) and pass its score as `offset`.")
  ),
  competing = list(
    name = "competing", label = "cause-specific Cox hazards of competing risks",
    class = "quoria_competing", multi = TRUE,
    parse = function(y, n, names, cause, like, extras) {
      response_competing(y, n, names, like, "cox")
    },
    types = c("link", "response", "cif", "survival", "leaf", "contrib"),
    response = exp, link_label = "the log hazard", strata = TRUE,
    baseline = function(resp, eta, ex) {
      r <- resp$native
      labels <- resp$meta$labels
      out <- lapply(seq_along(labels), function(c) {
        by_stratum(ex$strata, function(rows) {
          breslow_baseline(r$time[rows], r$status[rows] == c, clamp_score(eta[rows, c]),
                           ex$weight[rows], r$start[rows])
        })
      })
      names(out) <- labels
      out
    },
    curve = function(type, eta, info, times, strata) {
      cif <- stratified_incidences(clamp_score(eta), info, times, strata)
      if (type == "cif") return(cif)
      s <- 1 - rowSums(cif, dims = 2L)
      dim(s) <- dim(cif)[1:2]
      dimnames(s) <- dimnames(cif)[1:2]
      s
    },
    curve_times = function(info) sort(unique(unlist(lapply(info$baseline, `[[`, "time")))),
    event_risk = function(eta, info) {
      eta <- clamp_score(eta)
      function(t, c) {
        cif <- aalen_johansen(eta, info$baseline, t, info$labels, explain_threads(info))
        matrix(cif[, , c], nrow(eta), length(t))
      }
    },
    concordance = function(y, info) {
      cc <- newdata_codes(y, info, "y")
      lapply(seq_along(info$labels), function(c) {
        concordance_part(subdistribution_response(cc, c), TRUE)
      })
    },
    observed = function(y, info, cause = NULL) {
      cc <- newdata_codes(y, info, "y")
      c(cc[c("time", "code")], list(labels = info$labels, competing = TRUE))
    },
    choose_causes = TRUE,
    folds = function(resp) {
      counts <- tabulate(resp$native$status[resp$native$status > 0L], length(resp$meta$labels))
      list(strata = resp$native$status, events = min(counts),
           what = "events of the rarest cause", by = "event type")
    },
    loss = "sum over causes of the negative partial log-likelihoods",
    defaults = survival_defaults,
    no_linear = paste0("the causes' trees share one offset, so a linear score per cause ",
                       "cannot enter the fit; fit each cause with quoria(objective = \"cox\", ",
                       "init = \"linear\") instead.")
  )
)

# Incidences of competing causes (aalen_johansen()) with each row's stratum's
# baselines when the model has strata.
stratified_incidences <- function(eta, info, times, strata) {
  threads <- explain_threads(info)
  if (is.null(info$strata)) return(aalen_johansen(eta, info$baseline, times, info$labels, threads))
  out <- array(0, dim = c(nrow(eta), length(times), length(info$labels)),
               dimnames = list(NULL, format_times(times), info$labels))
  for (label in unique(as.character(strata))) {
    rows <- strata == label
    baselines <- lapply(info$baseline, function(b) b[b$stratum == label, , drop = FALSE])
    out[rows, , ] <- aalen_johansen(eta[rows, , drop = FALSE], baselines, times, info$labels,
                                    threads)
  }
  out
}

# Folds stratified by an event indicator (or code), needing some events each.
event_folds <- function(strata, what, by, events = sum(strata > 0L)) {
  list(strata = as.integer(strata), events = events, what = what, by = by)
}

# The settings a fit passes to the native entry, by name.
native_params <- function(spec, resp, tuning, validation) {
  params <- c(list(objective = spec$name),
              if (spec$multi) list(n_causes = length(resp$meta$labels)),
              tuning[c("ntrees", "learning_rate", "max_depth", "min_node_size", "max_bins",
                       "subsample", "colsample", "lambda", "gamma", "min_hess", "seed",
                       "n_threads", "verbose", "early_stopping_rounds", "histogram")])
  params
}
