# quoria() and quoria_competing(), and the one fit driver behind them and the
# folds of quoria_cv(): encode the features, parse the response, fit in the
# native core, build the baselines and keep what prediction needs.

#' @include settings.R
NULL

#' Fit a Gradient-Boosted Tree Model
#'
#' @description
#' Fits a gradient-boosted ensemble of decision trees for one of six
#' objectives: squared-error regression, logistic classification, the Cox
#' proportional hazards model, an accelerated failure time (AFT) model with
#' normal errors, a piecewise-exponential hazard model and the Fine-Gray
#' subdistribution hazard of one cause among competing events.
#'
#' \code{quoria()} fits one setting as given. To choose the settings, start
#' with \code{\link{quoria_tune}} (a cross-validated grid of depths,
#' learning rates and other settings, optionally the linear start) or
#' \code{\link{quoria_cv}} (the number of trees for one setting); both can
#' refit the chosen model on all rows.
#'
#' @param formula a formula: the response on the left, in any form \code{y}
#'   takes (for example \code{Surv(time, status)}, \code{Surv(time, event)}
#'   with a factor \code{event}, or \code{cbind(exposure, events)}), the
#'   features on the right. \code{.} means every other column of \code{data};
#'   transformed terms such as \code{log(bili)} become features of their own.
#'   Interactions need not be written: the trees find them, and a term
#'   \code{a:b} only brings in \code{a} and \code{b}. Special terms are
#'   read as \pkg{survival}'s \code{coxph} reads them: \code{strata()} terms
#'   give the strata (several variables, in one or more terms, make one
#'   stratum per combination present, labelled as
#'   \code{survival::strata} labels them), \code{cluster()} terms mark rows
#'   that belong together (the records of one patient) and give \code{id}, and \code{offset()}
#'   terms are added to the \code{offset} argument as \code{glm} adds them.
#'   None of these is a feature, and \code{.} stands for none of their
#'   variables nor for those of \code{weights} and \code{offset}.
#'   \code{tt()}, \code{frailty()}, \code{pspline()} and \code{ridge()}
#'   terms are refused: boosted trees have no time-transformed covariates,
#'   random effects or penalised terms.
#' @param data a data frame holding the formula's variables.
#' @param x the features: a numeric matrix, or a data frame whose columns are
#'   numeric, logical, factor or character (see \sQuote{Factors} in Details).
#'   Missing and infinite values are allowed: each split sends them to the side
#'   that suits the training data best.
#' @param y the response, one entry per row of \code{x}; its form depends on
#'   \code{objective}, see Details.
#' @param objective the model to fit, one of the names
#'   \code{quoria_objectives()} returns: \code{"regression"}, \code{"binary"},
#'   \code{"cox"}, \code{"aft"}, \code{"pexp"} or \code{"finegray"} (the
#'   first by default), see Details; or \code{"competing"}, the fit of
#'   \code{\link{quoria_competing}} with the response given as \code{y}.
#' @param competing for \code{quoria_objectives()}: also return
#'   \code{"competing"}, the cause-specific hazards of
#'   \code{\link{quoria_competing}}, which \code{\link{quoria_cv}} takes as
#'   well.
#' @eval settings_params_rd()
#' @param valid optional validation data: with a formula, a data frame with
#'   the formula's variables, response included; otherwise
#'   \code{list(x = , y = )} in the forms of \code{x} and \code{y}, whose
#'   columns are matched to those of \code{x} by name (by position when either
#'   has no column names), with \code{weights}, \code{offset} and
#'   \code{strata} elements when the fit has them (an offset and strata are
#'   then required).
#' @param cause \code{"finegray"} only: the cause of interest, as a label or a
#'   code (1 for the first cause); the first cause by default. Every other
#'   cause is a competing event.
#' @param sigma \code{"aft"} only: the scale of the normal errors of log
#'   time, a single finite number > 0 at which the trees are fitted and the
#'   survival curves drawn. \code{NULL} (the default) estimates it by maximum
#'   likelihood while the trees are fitted, see \sQuote{The AFT error scale}
#'   in Details. \code{sigma = 1} reproduces fits of the model with unit
#'   scale exactly.
#' @param weights case weights, one per row, finite and non-negative, as
#'   \code{lm()} and \code{coxph()} take them (with a formula, a column of
#'   \code{data} or an expression in its columns). Every objective multiplies
#'   each row's gradient, hessian and loss term by its weight; the Cox and
#'   cause-specific hazards form weighted risk-set sums as
#'   \code{coxph(weights = )} does with Breslow ties; Fine-Gray multiplies the
#'   censoring weight by the row's weight and estimates the censoring
#'   distribution from the weighted rows. The initial score, the validation
#'   loss and the baselines (Breslow, Aalen-Johansen) are weighted. A weight
#'   of 0 removes a row from every sum. \code{min_node_size} counts rows (of
#'   any weight), while the hessian floor bounds the summed weighted hessians
#'   (see its setting).
#' @param offset a known part of the link score, one per row (with a formula,
#'   \code{offset()} terms and this argument, summed as \code{glm()} does):
#'   added to the score from the first iteration, kept out of the trees, used
#'   by the baselines and needed again at prediction (from \code{newdata} for
#'   a formula, the \code{offset} argument of \code{predict} otherwise); a
#'   model fitted with an offset never predicts silently without one. For
#'   \code{"pexp"} a log exposure offset adds to the exposure the response
#'   already carries.
#' @param strata for \code{"cox"} and \code{"finegray"} (with a formula:
#'   \code{strata()} terms, as \code{coxph()} reads them): risk sets and
#'   their sums are formed within each stratum, and each stratum has its own
#'   baseline hazard. Curves need each new row's stratum; a stratum without
#'   events is allowed and contributes nothing (its rows get no hazard). A
#'   numeric stratum variable with more levels than half the rows draws a
#'   warning.
#' @param id optional subject of each row (with a formula: a column of
#'   \code{data} or an expression in its columns, evaluated there as
#'   \code{coxph(id = )} evaluates it, or a \code{cluster()} term, not
#'   both), a vector or factor without missing values: the
#'   rows of one subject, such as the \code{(start, stop]} intervals of
#'   counting-process data \code{Surv(start, stop, event)}, are kept in or
#'   left out of each iteration's row sample together. With \code{subsample
#'   < 1} one uniform draw per subject, subjects in the order of their first
#'   rows, decides; without \code{id} every row is its own subject, and
#'   \code{id = seq_len(nrow(x))} fits the same model bit for bit. Any
#'   objective takes it. Without \code{id} the subjects cannot be known:
#'   rows of one subject whose intervals do not meet, or rows of different
#'   subjects whose intervals overlap, look alike. A warning is given only
#'   for the usual layout of split follow-up, a counting-process response in
#'   which most rows that start after the earliest start begin at a time
#'   where some row stops.
#' @param subset,na.action as for \code{\link{model.frame}}. The default
#'   \code{na.pass} keeps rows with missing features, which the trees handle;
#'   a missing response is an error.
#' @param ... not used: an argument that is not one of those named here is an
#'   error, so a misspelt argument never passes silently.
#'
#' @details
#' Forms of \code{y} by \code{objective}:
#' \describe{
#'   \item{\code{"regression"}}{a numeric vector.}
#'   \item{\code{"binary"}}{0/1 numbers, \code{TRUE}/\code{FALSE}, or a factor
#'     with two levels, whose second level is the class whose probability is
#'     modelled.}
#'   \item{\code{"cox"}, \code{"aft"}}{a right-censored
#'     \code{\link[survival]{Surv}} object, \code{Surv(time, status)}, or a
#'     two-column matrix or data frame of time and status (1 = event,
#'     0 = censored). Times must be non-negative, and positive for
#'     \code{"aft"}. Both also take counting-process data,
#'     \code{Surv(start, stop, status)}, for delayed entry (left truncation):
#'     a row is observed only if its subject survived to \code{start}. Cox
#'     then takes the row into the risk sets on \code{(start, stop]}; the AFT
#'     likelihood of the row is conditional on survival to \code{start}
#'     (its loss gains \eqn{+\log S(a)}{+log S(a)} at its start
#'     \eqn{a}), and for \code{"aft"}
#'     a start of 0 means no delay (starts must be \eqn{\ge 0}). AFT
#'     survival curves stay those from time 0; the survival beyond a
#'     subject's entry \eqn{a} is \eqn{S(t)/S(a)}. A subject may have several rows
#'     (time-varying covariates), each at risk on its own interval; an event
#'     on a row that is not the subject's last is allowed and makes the Cox
#'     model the Andersen-Gill intensity model of recurrent events. Rows
#'     whose interval holds no event time carry no information (gradient and
#'     hessian 0).}
#'   \item{\code{"pexp"}}{a two-column matrix or data frame: the exposure
#'     (time at risk) of the row and its number of events. Each row is a
#'     stretch of follow-up with a constant hazard; split follow-up into such
#'     rows first, for example with \code{\link[survival]{survSplit}}, and
#'     include the interval start among the features. Delayed entry needs
#'     nothing more: a subject contributes only the stretches after its
#'     entry, so its rows simply start there (their exposure is the time at
#'     risk after entry).}
#'   \item{\code{"finegray"}}{a multi-state \code{Surv} object,
#'     \code{Surv(time, event)} with a factor \code{event} whose first level
#'     means censored, or a two-column matrix or data frame of time and cause
#'     code (0 = censored, 1, 2, \dots = causes; a factor works as for
#'     \code{Surv}). Delayed entry is refused: under left truncation the
#'     censoring weights of the subdistribution risk sets need another
#'     estimator. \code{\link{quoria_competing}} takes
#'     \code{Surv(start, stop, event)} for cause-specific hazards.}
#'   \item{\code{"competing"}}{the forms of \code{"finegray"} (and
#'     \code{Surv(start, stop, event)}): the model is the cause-specific
#'     hazards fit of \code{\link{quoria_competing}}, an object of class
#'     \code{"quoria_competing"}, as \code{\link{quoria_cv}} fits it for
#'     the same objective.}
#' }
#'
#' \strong{The AFT error scale.} The \code{"aft"} model is
#' \eqn{\log T = \eta(x) + \sigma\epsilon} with standard normal
#' \eqn{\epsilon}: the score \eqn{\eta} is the log median survival time and
#' \eqn{S(t \mid x) = 1 - \Phi((\log t - \eta(x))/\sigma)}. Its loss is
#' the negative log-likelihood, \eqn{z^2/2 + \log\sigma} for an event and
#' \eqn{-\log S} for a censored row, with \eqn{z = (\log t - \eta)/\sigma}
#' (the constants that depend on neither \eqn{\eta} nor \eqn{\sigma} are
#' left out); the validation loss is this sum over the validation rows, so
#' that losses at different scales compare. With \code{sigma = NULL}, the
#' scale is estimated as the trees are grown: before the first tree it is
#' the maximum likelihood estimate at the initial scores, and before each
#' later tree it takes one Newton step towards the estimate at the current
#' scores (the scores change little from one tree to the next, so it stays
#' close to it). Each tree is fitted, and each validation loss taken, at the
#' current scale. When the fit ends, \eqn{\sigma} is estimated once more,
#' by maximum likelihood given the training scores of the trees used for
#' prediction (offsets included, case weights respected), and this estimate
#' is kept (\code{attr(fit, "info")$sigma}) and used by the survival curves,
#' the Brier scores, \code{print} and \code{summary}.
#'
#' The scale is estimated along with the trees, not only after trees fitted
#' at \eqn{\sigma = 1}, because with censored rows a wrong scale biases the
#' trees themselves: the pull of a censored row on its score depends on
#' \eqn{\sigma}. In one simulation with \eqn{\sigma = 2} and a third of the
#' rows censored, the survival curves of trees fitted at \eqn{\sigma = 1}
#' missed the true curves by 0.04 on average even with the scale estimated
#' afterwards, against 0.012 when the scale is estimated along the way, as
#' close as with the true scale given. Following the estimate costs one pass
#' over the censored rows per tree. The estimate is a training-data
#' estimate: a model that overfits its training rows leaves residuals
#' smaller than the errors and so underestimates \eqn{\sigma}; with few
#' trees or early stopping on validation data the effect is small, and an
#' estimate from held-out rows can be given as \code{sigma}. The estimate
#' needs at least one event of positive weight, and is at least
#' \eqn{10^{-6}} while the trees are grown.
#'
#' \strong{Factors.} Factor and character features are encoded once, at fit
#' time, as one column of integer codes each; logical features as 0 and 1.
#' The trees split a column at a threshold, so a coded factor is split into
#' two groups of levels contiguous in the code order. The levels of an
#' unordered factor (or the distinct values of a character column) are
#' ordered by the leaf value each would get on its own in the first boosting
#' iteration, \eqn{-G/(H + \lambda)}, where \eqn{G} and \eqn{H} are the sums
#' of the objective's gradients and hessians over the level's rows at the
#' initial score: the mean response for squared error and the logistic loss,
#' the excess of observed over expected events for the Cox and Fine-Gray
#' models (the all-cause Cox hazard for \code{\link{quoria_competing}}).
#' Over that order, the best split of the first tree is the best split of the
#' levels into any two groups, one split can group any set of similar
#' levels, and the factor stays one feature for importance and
#' \code{colsample}. Ties keep the level order; ordered factors keep their
#' own order. Levels without training rows get no code. A factor with fewer
#' than two levels among the training rows is an error.
#'
#' The encoding is stored with the model (\code{attr(fit, "info")$features}:
#' the kind of every column and, for coded columns, the levels in code
#' order) and \code{\link[=predict.quoria]{predict}} applies it to raw data:
#' levels are matched by label, whatever their order in \code{newdata} or
#' whether they come as factors or character strings; a level the training
#' rows did not have becomes a missing value, with a warning naming it.
#'
#' \strong{Competing events.} For \code{"finegray"} (and
#' \code{\link{quoria_competing}}) the first level of a factor event, or the
#' code 0, means censored. \code{print} says which level or code was taken;
#' a warning is given when no row is censored, when another level is named
#' like censoring (\code{"censored"}, \code{"none"}, \code{"alive"},
#' \dots), or when the first level is the most frequent one and is not named
#' like censoring.
#'
#' \strong{Fine-Gray weights.} The Fine-Gray model keeps a row that failed from
#' a competing cause in the risk set of every later event time, weighted by
#' the probability of remaining uncensored: a row that failed from a competing
#' cause at \eqn{t_i} enters the risk set at a later event time \eqn{t} with
#' weight \eqn{\hat G(t-)/\hat G(t_i-)}. \eqn{\hat G} is the Kaplan-Meier
#' estimate of the censoring distribution (censored rows are its events; rows
#' that failed from any cause at a time count in its risk set at that time, as
#' they would in \code{survfit(Surv(time, status == 0) ~ 1)}), and quoria
#' evaluates it at each row's own time \emph{just before} that time,
#' \eqn{\hat G(t_i-) = \hat P(C \ge t_i)}. The left limit is taken because a
#' censoring at the same time as an event is taken to happen after it: a row
#' with an event at \eqn{t_i} was still uncensored at \eqn{t_i}, and the
#' probability to stay uncensored from \eqn{t_i} until \eqn{t} is
#' \eqn{P(C \ge t)/P(C \ge t_i)}. Using \eqn{\hat G(t_i)} instead would count a
#' censoring tied with the competing event against the row and inflate its
#' later weights. The same convention is used by \pkg{cmprsk}'s \code{crr}.
#' Validation rows get weights from the Kaplan-Meier estimate of their own
#' censoring.
#'
#' \strong{Linear start.} With \code{init = "linear"} a linear model of the
#' objective is fitted before the trees, and its score enters the boosting
#' exactly as an offset does: the trees model what it leaves, and the
#' baselines, fitted values and every prediction include it (added to the
#' user's \code{offset}, which stays required at prediction when the model
#' has one). The models: ridge least squares (\code{"regression"}), ridge
#' logistic regression (\code{"binary"}), the ridge Cox partial likelihood
#' with Breslow's ties, case weights, strata, offsets and entry times
#' (\code{"cox"}; the same coefficients as \pkg{survival}'s
#' \code{coxph(Surv(...) ~ ridge(z, theta = penalty, scale = FALSE),
#' ties = "breslow")} on the standardized columns \code{z}), a ridge
#' log-normal regression with the error scale fitted along (\code{"aft"},
#' delayed entry by conditioning on survival to entry) and ridge Poisson
#' regression of the rate with the exposure as offset (\code{"pexp"}).
#' \code{"finegray"} has none (an error). The columns are those the trees
#' see, but for factors and character columns, which enter as
#' \code{coxph()} codes them, by treatment contrasts: one indicator per
#' level but the first, the reference (ordered factors enter as their codes,
#' see \sQuote{Factors}). Each column is centred and
#' scaled by its (weighted) training mean and standard deviation, missing
#' values are replaced by the training mean, so that they add nothing to the
#' linear score, and constant columns get no coefficient. The intercept is
#' not penalized; the penalty \eqn{\theta/2 \sum \beta_j^2} is chosen among
#' nine values, \eqn{\theta = m \cdot 10^{1}, \dots, m \cdot 10^{-3}} with
#' \eqn{m} the number of events (rows for \code{"regression"} and
#' \code{"binary"}; squared errors are scaled by the response's variance), by
#' 5-fold cross-validation on the training rows with folds drawn from
#' \code{seed} (by subject with \code{id}, balanced by event status): the
#' held-out negative log-likelihood, and for the Cox model the
#' cross-validated partial likelihood of Verweij and van Houwelingen. The
#' fitted coefficients, centres, scales, constant and penalty are kept in
#' \code{attr(fit, "info")$linear}. Each fold of \code{\link{quoria_cv}}
#' fits its own linear start. With \code{ntrees = 0} the model is the linear
#' start alone: its predictions, fitted values and baselines are at the
#' linear score; \code{\link{quoria_tune}} scores this candidate at
#' iteration 0 and may choose it. Contributions (\code{type = "contrib"}) are
#' those of the trees; the linear score is not among them. On small survival
#' data close to linear the linear start with few shallow trees matches
#' \code{coxph} where trees alone fall short (\sQuote{Defaults}).
#'
#' \strong{Defaults.} \code{ntrees}, \code{learning_rate}, \code{max_depth}
#' and \code{min_node_size} left \code{NULL} take the objective's defaults:
#' for the survival models of one row per subject (\code{"cox"},
#' \code{"aft"}, \code{"finegray"} and \code{quoria_competing}) 100 trees of
#' depth 2 at rate 0.05 with \code{min_node_size = 10}; for
#' \code{"regression"}, \code{"binary"} and \code{"pexp"} (whose rows are
#' stretches of follow-up, often many) 100 trees of depth 6 at rate 0.1 with
#' \code{min_node_size = 5}, as before. The survival defaults were chosen
#' from held-out measurements (bench/bench_small_survival.R; 5 repeats of
#' random 3-fold splits, Harrell's C and the integrated Brier score over
#' [0, 80th percentile of the event times], mean over repeats, Cox model /
#' AFT model):
#' \tabular{lrrrr}{
#'   data (rows, events) \tab depth 6, rate 0.1 \tab depth 2, rate 0.05 \tab coxph C \tab Kaplan-Meier IBS \cr
#'   lung (210, 148) \tab C 0.580 / 0.561, IBS 0.224 / 0.281 \tab C 0.601 / 0.593, IBS 0.183 / 0.185 \tab 0.628 \tab 0.177 \cr
#'   veteran (137, 128) \tab C 0.678 / 0.666, IBS 0.203 / 0.259 \tab C 0.708 / 0.708, IBS 0.168 / 0.166 \tab 0.710 \tab 0.205 \cr
#'   pbc (276, 111) \tab C 0.821 / 0.812, IBS 0.107 / 0.142 \tab C 0.820 / 0.820, IBS 0.097 / 0.101 \tab 0.815 \tab 0.147 \cr
#'   colon deaths (888, 430) \tab C 0.619 / 0.612, IBS 0.152 / 0.163 \tab C 0.651 / 0.651, IBS 0.132 / 0.131 \tab 0.653 \tab 0.142
#' }
#' The standard deviation of C over repeats was 0.005 to 0.025. Depth 3 at
#' rate 0.05 was worse than depth 2 on every data set; depth 2 at rate 0.03
#' with \code{min_node_size = 20}, and stumps (150 trees at rate 0.05), were
#' within 0.005 of depth 2 at rate 0.05 in C and IBS (at most 0.005 better on
#' the smallest sets), and were passed over as likely to underfit larger
#' data. On small data close to linear, \code{init = "linear"} with the
#' number of trees chosen by \code{\link{quoria_cv}} comes closer to
#' \code{coxph}.
#'
#' \strong{What is stored.} The fitted object is the list the native fitting
#' routine returns, unchanged, with class \code{"quoria"} and an attribute
#' \code{"info"} holding what the R functions need: the call, the settings,
#' the feature encoding, the terms of the formula, the response's factor
#' levels or cause labels, the number of trees used for prediction, the
#' training rows' scores (for \code{\link[=fitted.quoria]{fitted}}),
#' for \code{"cox"} and \code{"finegray"}, the baseline cumulative hazard
#' estimated from the training data (Breslow's estimator with the training
#' scores, and its Fine-Gray analogue with the weighted risk sets above),
#' and for \code{"aft"} the error scale \code{sigma} (with
#' \code{sigma_estimated = TRUE} when it was estimated). With
#' validation data, predictions use the trees up to the best validation
#' iteration; all grown trees are kept. With \code{init = "linear"},
#' \code{info$linear} holds the linear start.
#'
#' \strong{Long fits.} A fit that has run for more than 3 seconds shows a
#' progress line on the console (R's error stream), rewritten about every
#' second with the share of trees grown and the time left at the pace so far
#' (early stopping may end the fit sooner), for example
#' \samp{Growing trees.. Progress: 34\%. Estimated remaining time: 12
#' seconds.}, and ends it with the number of trees grown and the time taken.
#' With \code{verbose = TRUE} the line is printed anew about every ten
#' seconds instead, between the iteration lines. \code{options(quoria.progress
#' = FALSE)} silences it. The same holds for \code{\link{quoria_competing}}
#' and for each fold of \code{\link{quoria_cv}}.
#'
#' A fit can be stopped with Ctrl-C (Esc in some GUIs): the interrupt is
#' taken between trees, the fit's memory is released and R's
#' \code{"interrupt"} condition is signalled, as for any interrupted
#' computation; no model is returned. Progress line and interrupt checks
#' leave the fitted model unchanged.
#'
#' @return
#' An object of class \code{"quoria"}: a list with elements
#' \code{objective}, \code{init_score}, \code{trees} (one list per tree:
#' \code{feature}, \code{threshold}, \code{missing_left}, \code{left},
#' \code{right}, \code{value}), \code{feature_names},
#' \code{feature_importance}, \code{cuts}, \code{max_bin_by_feature},
#' \code{learning_rate}, \code{best_iteration}, \code{validation_history}
#' and \code{stopping_reason} (\code{"disabled"}, \code{"max_ntrees"} or
#' \code{"early_stopping"}), with an attribute \code{"info"} holding the
#' settings (\code{params}), the seed, the feature coding, the baselines of
#' the survival objectives and, for \code{"aft"}, the error scale
#' (\code{sigma}).
#'
#' \code{quoria_objectives()} returns the names of the objectives, as a
#' character vector.
#'
#' @seealso
#' \code{\link{predict.quoria}}, \code{\link{quoria_cv}} to choose the number
#' of trees, \code{\link{concordance.quoria}} and \code{\link{brier_score}} to
#' measure predictions, \code{\link{importance}},
#' \code{\link{plot.quoria}}, \code{\link{summary.quoria}},
#' \code{\link{quoria_competing}} for cause-specific hazards.
#'
#' @examples
#' library(survival)
#' # Settings chosen by cross-validation, then refitted on all rows
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
#' tuned <- quoria_tune(Surv(time, status) ~ ., data = d, objective = "cox",
#'                      grid = list(max_depth = 1:2), ntrees = 100, nfold = 3,
#'                      seed = 1, n_threads = 2)
#' tuned$best
#' tuned$model
#'
#' # Cox model from a formula, factors included
#' colon_death <- subset(colon, etype == 2)
#' fit <- quoria(Surv(time, status) ~ rx + sex + age + nodes + differ + extent,
#'               data = colon_death, objective = "cox", ntrees = 20, n_threads = 2)
#' fit
#' predict(fit, colon_death[1:2, ], type = "survival", times = c(365, 730, 1825))
#'
#' # The same model from a feature data frame and a response
#' x <- colon_death[, c("rx", "sex", "age", "nodes", "differ", "extent")]
#' fit_xy <- quoria(x, Surv(colon_death$time, colon_death$status), "cox", ntrees = 20,
#'                  n_threads = 2)
#'
#' # Early stopping on held-out rows
#' d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
#' train <- seq_len(nrow(d)) %% 3 != 0
#' fit2 <- quoria(Surv(time, status) ~ ., data = d[train, ], objective = "cox",
#'                ntrees = 100, valid = d[!train, ], early_stopping_rounds = 5,
#'                n_threads = 2)
#' fit2$best_iteration
#' update(fit2, ntrees = 20)
#'
#' # AFT model of log survival time, its error scale estimated with the trees
#' aft <- quoria(Surv(time, status) ~ ., data = d, objective = "aft", ntrees = 30,
#'               n_threads = 2)
#' attr(aft, "info")$sigma
#' predict(aft, d[1:2, ], type = "survival", times = c(180, 365, 730))
#'
#' # Regression and classification
#' reg <- quoria(mpg ~ ., data = mtcars, objective = "regression", ntrees = 20,
#'               n_threads = 2)
#' cls <- quoria(factor(am, labels = c("auto", "manual")) ~ ., data = mtcars,
#'               objective = "binary", ntrees = 20, n_threads = 2)
#' head(fitted(cls))
#'
#' # Fine-Gray model for progression, with death as a competing event
#' m <- mgus2
#' m$etime <- ifelse(m$pstat == 1, m$ptime, m$futime)
#' m$event <- factor(ifelse(m$pstat == 1, 1, 2 * m$death), 0:2, c("censor", "pcm", "death"))
#' fg <- quoria(Surv(etime, event) ~ age + sex + hgb + creat + mspike, data = m,
#'              objective = "finegray", cause = "pcm", ntrees = 20, n_threads = 2)
#' fg
#' predict(fg, m[1:3, ], type = "cif", times = c(60, 120, 240))
#' @keywords models survival
#' @export
quoria <- function(x, ...) UseMethod("quoria")

#' @rdname quoria
#' @export
# The settings (settings.R) are inserted into the formals after `objective`.
quoria.default <- function(x, y, objective = quoria_objectives(competing = TRUE), valid = NULL,
                           cause = NULL, sigma = NULL, weights = NULL, offset = NULL,
                           strata = NULL, id = NULL, ...) {
  no_dots("quoria", ...)
  call <- model_call(match.call(), "quoria")
  spec <- objective_spec(match.arg(objective))
  settings <- check_settings(settings_of(environment(), spec))
  valid <- check_valid_list(valid, c("x", "y"), extra_names)
  labels <- default_labels
  if (spec$competing) {
    y <- competing_response(y, name = "y")
    if (!is.null(valid)) valid$y <- competing_response(valid$y, name = "valid$y")
    labels <- competing_y_labels
  }
  fit_model(spec, x, y, settings, valid, call, labels,
            early_stopping_given = !missing(early_stopping_rounds), cause = cause,
            extras = list(weights = weights, offset = offset, strata = strata, id = id),
            sigma = sigma)
}
quoria.default <- with_settings(quoria.default, "objective")

#' @rdname quoria
#' @export
quoria.formula <- function(formula, data, objective = quoria_objectives(competing = TRUE),
                           valid = NULL, cause = NULL, sigma = NULL, weights, offset, id,
                           subset, na.action = stats::na.pass, ...) {
  no_dots("quoria", ...)
  call <- model_call(match.call(), "quoria")
  spec <- objective_spec(match.arg(objective))
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  settings <- check_settings(settings_of(environment(), spec))
  valid <- formula_valid(valid, frame)
  if (spec$competing) {
    frame$y <- competing_response(frame$y)
    if (!is.null(valid)) valid$y <- competing_response(valid$y)
  }
  fit_model(spec, frame$x, frame$y, settings, valid, call, frame$labels,
            early_stopping_given = !missing(early_stopping_rounds), formula = frame$info,
            cause = cause, extras = frame_extras(frame), sigma = sigma)
}
quoria.formula <- with_settings(quoria.formula, "objective")

#' Cause-Specific Hazards of Competing Risks on Shared Trees
#'
#' @description
#' Fits the cause-specific Cox hazards of two or more competing causes
#' together: every iteration grows one tree whose splits serve all causes and
#' whose leaves carry one value per cause. Predictions give each cause's
#' hazard ratio and the cumulative incidence of every cause, computed jointly
#' from all cause-specific hazards so that the incidences of all causes never
#' sum to more than 1.
#'
#' @param formula \code{Surv(time, event) ~ features}, with a factor
#'   \code{event} whose first level means censored; the right side as for
#'   \code{\link{quoria}}.
#' @param data a data frame holding the formula's variables.
#' @param x the features: a numeric matrix or a data frame of numeric,
#'   logical, factor or character columns, as for \code{\link{quoria}}.
#' @param time the observed times (non-negative), or a multi-state
#'   \code{\link[survival]{Surv}} object \code{Surv(time, event)} with a factor
#'   \code{event} whose first level means censored (then leave \code{status}
#'   out).
#' @param status what happened at \code{time}: a factor whose first level means
#'   censored and whose other levels are the causes, or whole numbers, 0 for
#'   censored and 1, 2, \dots, K for the causes. Every cause needs at least one
#'   event.
#' @eval settings_params_rd(setdiff(setting_names(), "init"))
#' @param valid optional validation data: with a formula, a data frame with
#'   the formula's variables; otherwise \code{list(x = , time = , status = )}
#'   (\code{status} may be left out when \code{time} is a \code{Surv}
#'   object). The validation loss is the sum over causes of the negative log
#'   partial likelihoods.
#' @param weights,offset,strata case weights, an offset added to every
#'   cause's score, and strata of the cause-specific risk sets, as for
#'   \code{\link{quoria}}: weighted risk sets within strata for every cause,
#'   weighted Breslow baselines per cause and stratum, and incidences from the
#'   baselines of each row's stratum.
#' @param id optional subject of each row (with a formula: a column of
#'   \code{data} or a \code{cluster()} term): the row sample keeps or leaves
#'   out a subject's rows together, as for \code{\link{quoria}}.
#' @param init \code{"zero"}, the only start of competing-risks fits:
#'   \code{"linear"} is an error, since the causes' trees share one offset
#'   and a linear score per cause cannot enter the fit. Fit a cause with
#'   \code{quoria(objective = "cox", init = "linear")} instead.
#' @param subset,na.action as for \code{\link{quoria}}.
#' @param ... not used: an unknown argument is an error.
#'
#' @details
#' Each cause c is a Cox model of its cause-specific hazard: a row counts as an
#' event for cause c when it failed from c, and as censored otherwise. The
#' Breslow estimate of every cause's baseline cumulative hazard is computed
#' from the training data at fit time and stored with the model.
#'
#' Factor and character features are coded as described in
#' \code{\link{quoria}}, with their levels ordered by the all-cause Cox
#' hazard: one order serves the shared splits of every cause. \code{print}
#' says which level or code was taken as censoring, and a warning is given for
#' codings that look wrong: no censored row (a 1/2 status, as in
#' \code{Surv()}'s coding of censored and dead, has none), a cause named like
#' censoring, or a first level that is the most frequent and is not named
#' like censoring.
#'
#' The settings are those of \code{\link{quoria}} (see \sQuote{Defaults} and
#' \sQuote{Long fits} in its Details); those left \code{NULL} take the defaults
#' of the Cox model: 100 trees of depth 2, rate 0.05, \code{min_node_size} 10.
#'
#' @return
#' An object of class \code{c("quoria_competing", "quoria")}: one model list
#' in the format of \code{\link{quoria}} (objective \code{"competing"},
#' \code{init_score} 0), whose trees the causes share: each tree's
#' \code{value} is a matrix with one row per node and one column per cause,
#' in the order of the cause labels, and \code{n_outputs} is the number of
#' causes. An attribute \code{"info"} holds the cause labels, event counts,
#' settings and baselines. Models saved by versions that kept one model list
#' per cause (\code{fits}) still load and predict as before.
#'
#' @seealso
#' \code{\link{predict.quoria_competing}}, \code{\link{quoria}} with
#' \code{objective = "finegray"} for one cause's subdistribution hazard.
#'
#' @examples
#' library(survival)
#' m <- mgus2
#' m$etime <- ifelse(m$pstat == 1, m$ptime, m$futime)
#' m$event <- factor(ifelse(m$pstat == 1, 1, 2 * m$death), 0:2, c("censor", "pcm", "death"))
#' fit <- quoria_competing(Surv(etime, event) ~ age + sex + hgb + creat + mspike, data = m,
#'                         ntrees = 20, n_threads = 2)
#' fit
#' cif <- predict(fit, m[1:2, ], type = "cif", times = c(60, 120, 240))
#' cif[1, , ]          # incidences of both causes for the first patient
#' apply(cif, 1:2, sum) # never above 1
#' concordance(fit, newdata = m[1:500, ])
#' @keywords models survival
#' @export
quoria_competing <- function(x, ...) UseMethod("quoria_competing")

#' @rdname quoria_competing
#' @export
quoria_competing.default <- function(x, time, status = NULL, valid = NULL, weights = NULL,
                                     offset = NULL, strata = NULL, id = NULL, ...) {
  no_dots("quoria_competing", ...)
  call <- model_call(match.call(), "quoria_competing")
  spec <- competing_spec()
  settings <- check_settings(settings_of(environment(), spec))
  # `valid$status` may be left out when `valid$time` is a Surv object.
  needed <- c("x", "time", if (!is.list(valid) || !is.null(valid$status)) "status")
  valid <- check_valid_list(valid, needed, extra_names)
  if (!is.null(valid)) {
    valid <- c(list(x = valid$x, y = competing_response(valid$time, valid$status)),
               valid[intersect(extra_names, names(valid))])
  }
  fit_model(spec, x, competing_response(time, status), settings, valid, call, default_labels,
            early_stopping_given = !missing(early_stopping_rounds),
            extras = list(weights = weights, offset = offset, strata = strata, id = id))
}
quoria_competing.default <- with_settings(quoria_competing.default, "status")

#' @rdname quoria_competing
#' @export
quoria_competing.formula <- function(formula, data, valid = NULL, weights, offset, id, subset,
                                     na.action = stats::na.pass, ...) {
  no_dots("quoria_competing", ...)
  call <- model_call(match.call(), "quoria_competing")
  spec <- competing_spec()
  frame <- formula_frame(match.call(expand.dots = FALSE), parent.frame())
  settings <- check_settings(settings_of(environment(), spec))
  valid <- formula_valid(valid, frame)
  if (!is.null(valid)) valid$y <- competing_response(valid$y)
  fit_model(spec, frame$x, competing_response(frame$y), settings, valid, call, frame$labels,
            early_stopping_given = !missing(early_stopping_rounds), formula = frame$info,
            extras = frame_extras(frame))
}
quoria_competing.formula <- with_settings(quoria_competing.formula, "data")

# Case weights, offsets and strata: the optional elements of `valid` and of
# new data.
extra_names <- c("weights", "offset", "strata")

# What a model frame holds of them, and the subject ids of its cluster() term.
frame_extras <- function(frame) {
  list(weights = frame$weights, offset = frame$offset, strata = frame$strata, id = frame$id)
}

# The competing-risks response as the parser reads it, list(time, status),
# from the forms users give: `time` and `status` (the arguments of
# quoria_competing()), or `time` alone as a Surv object or two columns of
# time and cause code. `name`, when given, names a response that must be one
# of the latter (`y` of quoria() and quoria_cv()).
competing_response <- function(time, status = NULL, name = NULL) {
  if (!is.null(status) || inherits(time, "Surv")) return(list(time = time, status = status))
  if ((is.data.frame(time) || is.matrix(time)) && ncol(time) == 2L) {
    return(list(time = first_column(time), status = second_column(time)))
  }
  if (!is.null(name)) {
    stop_arg("`", name, "` must be a Surv object, Surv(time, event) with a factor event, or ",
             "two columns of time and status for competing risks.")
  }
  list(time = time, status = NULL)
}

# The record of the competing-risks fit: the one objective with one output
# per cause.
competing_spec <- function() {
  Filter(function(spec) spec$competing, objective_registry)[[1L]]
}

# Names of the inputs in messages: the arguments of the x/y form, or for the
# formula form the data and the response as the formula writes it.
default_labels <- list(x = "x", y = "y", valid_x = "valid$x", valid_y = "valid$y",
                       time = "time", status = "status", valid_time = "valid$time",
                       valid_status = "valid$status")

# quoria(objective = "competing") and quoria_cv() take the competing-risks
# response as one `y`: a Surv object or two columns of time and cause code.
competing_y_labels <- utils::modifyList(default_labels, list(time = "y", status = "y",
                                                             valid_time = "valid$y",
                                                             valid_status = "valid$y"))

# The names of a response in messages: the training response, or with
# `valid` the validation response.
response_names <- function(labels, valid = FALSE) {
  if (valid) list(y = labels$valid_y, time = labels$valid_time, status = labels$valid_status)
  else list(y = labels$y, time = labels$time, status = labels$status)
}

# The call kept with a model: the generic's name in place of the method's, so
# that update() and getCall() see what the user wrote.
model_call <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}

# One fit on checked settings (settings.R). `valid` is NULL or the validation
# rows: list(x, y) and, where the training rows have them, their weights,
# offset and strata; its presence turns validation on. An
# `early_stopping_rounds` above `ntrees` records the validation loss of every
# iteration without stopping early (cross-validation). `extras$id` holds the
# subject of each row (NULL: every row its own subject); `check_id` warns
# when it is missing but the rows look like several per subject.
# `linear_start`, when given, is the linear start of these rows, fitted
# before (cross-validation fits it once per fold for all its settings).
fit_model <- function(spec, x, y, settings, valid, call, labels, early_stopping_given,
                      formula = NULL, cause = NULL, extras = list(), sigma = NULL,
                      check_id = TRUE, linear_start = NULL) {
  if (!is.null(cause) && !isTRUE(spec$uses_cause)) {
    users <- names(Filter(function(s) isTRUE(s$uses_cause), objective_registry))
    stop_arg("`cause` is used only by objective ", paste0("\"", users, "\"", collapse = ", "),
             ".")
  }
  sigma <- check_scale_arg(sigma, spec)
  check_init_objective(settings$init, spec)
  features <- training_features(x, labels$x)
  n <- nrow(features$data)
  ex <- case_extras(extras$weights, extras$offset, extras$strata, n, spec)
  resp <- spec$parse(y, n, response_names(labels), cause, NULL, ex)
  resp$native <- c(resp$native, native_extras(ex))
  subjects <- subject_codes(extras$id, n)
  if (is.null(subjects) && check_id) warn_missing_id(resp$native)
  if (check_id) warn_overlapping(resp$native, subjects, extras$id)
  validation <- !is.null(valid)
  params <- c(native_params(spec, resp, settings), scale_params(spec, sigma),
              progress_params())
  gh <- if (any(features$kinds %in% categorical_kinds)) {
    .Call(quoria_first_gradients_cpp, resp$native, params)
  }
  encoding <- build_encoding(features, gh, settings$lambda, labels$x)
  x <- training_matrix(features, encoding, labels$x)
  # The linear start (linear.R) is fitted on the encoded matrix and enters
  # the boosting, the baselines and the fitted values as part of the offset.
  user_offset <- !is.null(ex$offset)
  linear <- NULL
  if (identical(settings$init, "linear")) {
    linear <- linear_start %||%
      fit_linear_start(spec, x, resp$native, subjects, settings$seed, treatment_dummies(encoding))
    ex$offset <- (ex$offset %||% 0) + linear_score(linear, x)
    resp$native$offset <- ex$offset
  }
  warn_unused_stopping(valid, early_stopping_given)
  native_valid <- NULL
  if (validation) {
    xv <- aligned_features(valid$x, encoding, labels$valid_x)
    if (nrow(xv) == 0L) stop_arg("`", labels$valid_x, "` must have at least one row.")
    vex <- valid_extras(valid, if (user_offset) ex else utils::modifyList(ex, list(offset = NULL)),
                        nrow(xv), spec)
    if (!is.null(linear)) vex$offset <- (vex$offset %||% 0) + linear_score(linear, xv)
    rv <- spec$parse(valid$y, nrow(xv), response_names(labels, valid = TRUE), NULL, resp, vex)
    native_valid <- c(list(x = xv), rv$native, native_extras(vex))
  }
  # With subjects, min_node_size counts them (the grower counts each node's).
  if (is.null(subjects)) {
    warn_few_rows(n, settings$min_node_size, labels$x)
  } else {
    warn_few_rows(max(subjects), settings$min_node_size, labels$x, "subject")
  }
  model <- .Call(quoria_boost_cpp, x, c(resp$native, if (!is.null(subjects)) list(id = subjects)), params,
                 native_valid)
  # Training rows reaching each node, counted by the fit: what contributions
  # (explain.R) weigh by.
  covers <- model$node_covers
  model$node_covers <- NULL
  # The settings are recorded once, in the model's info (params); the native
  # list's copies, and its scale (kept as info$sigma), are not read again.
  model[c("max_depth", "min_node_size", "max_bins", "survival_sigma")] <- NULL
  class(model) <- spec$class
  n_grown <- n_trees_grown(model)
  k <- if (validation && model$best_iteration > 0L) model$best_iteration else n_grown
  if (settings$verbose) report_stop(model, n_grown, settings$early_stopping_rounds)
  if (validation && model$best_iteration == 0L && n_grown > 0L) {
    warning("the validation loss was never finite; predictions use all trees.", call. = FALSE)
  }
  eta <- link_scores(model, x, k, settings$n_threads, ex$offset)
  if (spec$competing) dimnames(eta) <- list(NULL, resp$meta$labels)
  info <- c(
    list(call = call, objective = spec$name, n = n, named = !is.null(features$names),
         validation = validation, ntrees = k, seed = settings$seed, n_threads = settings$n_threads,
         params = recorded_settings(settings)),
    resp$meta,
    # The error scale (aft.R): as given, or estimated at the scores above.
    if (!is.null(spec$scale)) spec$scale(resp, eta, ex, sigma),
    list(features = encoding, formula = formula,
         weighted = if (!is.null(ex$weight)) TRUE, offset = if (user_offset) TRUE,
         linear = linear,
         strata = if (!is.null(ex$strata)) levels(ex$strata),
         # Baselines rest on the training scores of the trees used by default
         # (offsets included), weighted and per stratum as the fit.
         baseline = if (!is.null(spec$baseline)) spec$baseline(resp, eta, ex),
         # The last training time, beyond which curves are not estimated.
         follow_up = if (!is.null(spec$baseline)) max(resp$native$time),
         fitted = if (spec$competing) eta else eta[, 1L], node_covers = covers)
  )
  attr(model, "info") <- info[!vapply(info, is.null, logical(1))]
  model
}

# The case weights, offsets and strata of validation data: an offset and
# strata when the training data have them (the validation loss needs them),
# weights when given.
valid_extras <- function(valid, ex, n, spec) {
  names <- list(weights = "valid$weights", offset = "valid$offset", strata = "valid$strata")
  for (what in c("offset", "strata")) {
    train <- ex[[what]]
    if (!is.null(train) && is.null(valid[[what]])) {
      stop_arg("`valid` needs `", what, "`: the training data have ", what, "s.")
    }
    if (is.null(train) && !is.null(valid[[what]])) {
      stop_arg("`valid` has `", what, "` but the training data have none.")
    }
  }
  case_extras(valid$weights, valid$offset, valid$strata, n, spec, names,
              levels = if (!is.null(ex$strata)) levels(ex$strata))
}

# The encoded training matrix, with the column names the native fit keeps. A
# double matrix that carries nothing but its dimensions and column names goes
# to the fit as it is: changing an attribute of the caller's matrix would copy
# all of it, as much memory again as the data.
training_matrix <- function(features, encoding, name) {
  data <- features$data
  if (is.matrix(data) && is.double(data) && bare_matrix(data, features$names)) return(data)
  x <- encode_features(data, features$kinds, encoding, name)
  if (!is.null(features$names)) attr(x, "dimnames") <- list(NULL, features$names)
  x
}

# TRUE when m's only attributes are its dimensions and, if any, dimnames of
# no row names and the column names `names`.
bare_matrix <- function(m, names) {
  attrs <- names(attributes(m))
  if (!all(attrs %in% c("dim", "dimnames"))) return(FALSE)
  dn <- dimnames(m)
  if (is.null(dn)) return(is.null(names))
  is.null(dn[[1L]]) && identical(dn[[2L]], names)
}

warn_unused_stopping <- function(valid, given) {
  if (is.null(valid) && given) {
    warning("`early_stopping_rounds` has no effect without `valid` data: all trees are grown.",
            call. = FALSE)
  }
}

# With verbose = TRUE: why and where the fit stopped, after its progress lines.
report_stop <- function(model, n_grown, rounds) {
  h <- model$validation_history
  best <- model$best_iteration
  reason <- model$stopping_reason
  what <- if (identical(reason, "disabled")) {
    sprintf("grew all %d trees; no validation data, so no early stopping.", n_grown)
  } else {
    how <- if (identical(reason, "early_stopping")) {
      sprintf("stopped early after iteration %d: the validation loss did not improve for %d",
              length(h), rounds)
    } else {
      sprintf("ran all %d iterations", length(h))
    }
    if (best > 0L) sprintf("%s; best validation loss %s at iteration %d.", how,
                           format(h[best], digits = 7), best)
    else sprintf("%s; the validation loss was never finite.", how)
  }
  cat("quoria: ", what, "\n", sep = "")
}

`%||%` <- function(a, b) if (is.null(a)) b else a
