\name{quoria}
\alias{quoria}
\alias{quoria.formula}
\alias{quoria.default}
\alias{quoria_objectives}
\title{Fit a Gradient-Boosted Tree Model}
\description{
  Fits a gradient-boosted ensemble of decision trees for one of six
  objectives: squared-error regression, logistic classification, the Cox
  proportional hazards model, an accelerated failure time (AFT) model with
  normal errors, a piecewise-exponential hazard model and the Fine-Gray
  subdistribution hazard of one cause among competing events.

  \code{quoria()} fits one setting as given. To choose the settings, start
  with \code{\link{quoria_tune}} (a cross-validated grid of depths,
  learning rates and other settings, optionally the linear start) or
  \code{\link{quoria_cv}} (the number of trees for one setting); both can
  refit the chosen model on all rows.
}
\usage{
quoria(x, ...)

\method{quoria}{formula}(formula, data,
       objective = quoria_objectives(competing = TRUE),
       ntrees = NULL, learning_rate = NULL, max_depth = NULL, min_node_size = NULL,
       max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
       min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
       valid = NULL, early_stopping_rounds = 10, cause = NULL,
       sigma = NULL, weights, offset, subset, na.action = stats::na.pass,
       init = c("zero", "linear"),
       histogram = c("exact", "subtract"), ...)

\method{quoria}{default}(x, y,
       objective = quoria_objectives(competing = TRUE),
       ntrees = NULL, learning_rate = NULL, max_depth = NULL, min_node_size = NULL,
       max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
       min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
       valid = NULL, early_stopping_rounds = 10, cause = NULL,
       sigma = NULL, weights = NULL, offset = NULL, strata = NULL,
       id = NULL, init = c("zero", "linear"),
       histogram = c("exact", "subtract"), ...)

quoria_objectives(competing = FALSE)
}
\arguments{
  \item{formula}{a formula: the response on the left, in any form \code{y}
    takes (for example \code{Surv(time, status)}, \code{Surv(time, event)}
    with a factor \code{event}, or \code{cbind(exposure, events)}), the
    features on the right. \code{.} means every other column of \code{data};
    transformed terms such as \code{log(bili)} become features of their own.
    Interactions need not be written: the trees find them, and a term
    \code{a:b} only brings in \code{a} and \code{b}. Special terms are
    read as \pkg{survival}'s \code{coxph} reads them: \code{strata()} terms
    give the strata (several variables, in one or more terms, make one
    stratum per combination present, labelled as
    \code{survival::strata} labels them), \code{cluster()} terms mark rows
    that belong together (the records of one patient) and give \code{id}, and \code{offset()}
    terms are added to the \code{offset} argument as \code{glm} adds them.
    None of these is a feature, and \code{.} stands for none of their
    variables nor for those of \code{weights} and \code{offset}.
    \code{tt()}, \code{frailty()}, \code{pspline()} and \code{ridge()}
    terms are refused: boosted trees have no time-transformed covariates,
    random effects or penalised terms.}
  \item{data}{a data frame holding the formula's variables.}
  \item{x}{the features: a numeric matrix, or a data frame whose columns are
    numeric, logical, factor or character (see \sQuote{Factors} in Details).
    Missing and infinite values are allowed: each split sends them to the side
    that suits the training data best.}
  \item{y}{the response, one entry per row of \code{x}; its form depends on
    \code{objective}, see Details.}
  \item{objective}{the model to fit, one of the names
    \code{quoria_objectives()} returns: \code{"regression"}, \code{"binary"},
    \code{"cox"}, \code{"aft"}, \code{"pexp"} or \code{"finegray"} (the
    first by default), see Details; or \code{"competing"}, the fit of
    \code{\link{quoria_competing}} with the response given as \code{y}.}
  \item{competing}{for \code{quoria_objectives()}: also return
    \code{"competing"}, the cause-specific hazards of
    \code{\link{quoria_competing}}, which \code{\link{quoria_cv}} takes as
    well.}
  \item{ntrees}{number of boosting iterations, the most trees the fit
    grows. \code{NULL}, as for the next three, means the objective's
    default (see \sQuote{Defaults}): 100.}
  \item{learning_rate}{factor, > 0, applied to every tree's output;
    \code{NULL}: 0.05 for \code{"cox"}, \code{"aft"} and
    \code{"finegray"}, 0.1 otherwise.}
  \item{max_depth}{number of split levels of each tree; \code{NULL}: 2 for
    \code{"cox"}, \code{"aft"} and \code{"finegray"}, 6 otherwise.}
  \item{min_node_size}{a node is split only when it holds at least
    \code{2 * min_node_size} sampled rows; \code{NULL}: 10 for
    \code{"cox"}, \code{"aft"} and \code{"finegray"}, 5 otherwise.}
  \item{max_bins}{most bins per feature: each feature is cut once, before
    fitting, into at most this many ranges of its distinct values.}
  \item{subsample}{probability, in (0, 1], with which a row enters the sample
    of each iteration; with \code{id}, with which a subject enters it with
    all of its rows.}
  \item{colsample}{probability, in (0, 1], with which a feature is offered to
    each node's split search.}
  \item{lambda}{L2 penalty added to the hessian sums of leaf values and split
    gains.}
  \item{gamma}{amount subtracted from every split gain; larger values prune
    more.}
  \item{min_hess}{smallest hessian sum a node, and each side of a split, may
    have.}
  \item{seed}{seed of the fit's random numbers (row and feature sampling).
    \code{NULL} draws one from R's generator, so \code{\link{set.seed}}
    makes the fit reproducible; the seed used is kept with the model.}
  \item{n_threads}{threads of the split search; \code{NULL} uses
    \code{RcppParallel::defaultNumThreads()}. The result does not depend on
    it.}
  \item{histogram}{how the split search gets a node's histograms (per
    feature and bin, the sums of the gradients and hessians of the node's
    rows). \code{"exact"} (the default) sums every node's histograms from
    its rows. \code{"subtract"} sums, of two sibling nodes, only the one with
    fewer rows (the left one at a tie) from its rows and takes the other's
    as its parent's histograms minus its sibling's, which roughly halves the
    work below the root; with several outputs (\code{quoria_competing()})
    each output's sums are subtracted. The parent's histograms are kept for
    one level only, and only for nodes with at least four rows per bin (at
    most 64 MiB per level); other nodes are summed from their rows.
    In this mode a node of more than 32768 rows is also summed in fixed
    blocks of rows (at most 16), whose histograms are then added in block
    order, so that each thread works through rows of its own; the blocks
    depend only on the node's rows, never on \code{n_threads}.
    Subtraction and blocks change the rounding of the sums, so splits and leaf values
    may differ from \code{"exact"} fits in the last digits, and a near-tie
    between two splits may go the other way; fits stay the same for every
    \code{n_threads} and for the formula and matrix forms. Cancellation is
    guarded: rows are counted per bin as whole numbers, so a bin the node
    has no rows in is exactly empty, and where a derived hessian sum of a
    bin is negative or below \eqn{2^{-20}}{2^-20} of its parent's (the
    difference would be mostly rounding, as with huge hessians in a small
    sibling) that feature's histogram is summed from the node's rows
    instead. A node's own gradient and hessian totals come from its
    parent's split in both modes, so \code{min_hess} and \code{lambda} act
    on the same sums.}
  \item{verbose}{print a progress line every 50 trees and after the last,
    then why and where the fit stopped and the best validation loss. Fits
    that run long show a progress line whatever \code{verbose} says; see
    \sQuote{Long fits} in Details.}
  \item{valid}{optional validation data: with a formula, a data frame with
    the formula's variables, response included; otherwise
    \code{list(x = , y = )} in the forms of \code{x} and \code{y}, whose
    columns are matched to those of \code{x} by name (by position when either
    has no column names), with \code{weights}, \code{offset} and
    \code{strata} elements when the fit has them (an offset and strata are
    then required).}
  \item{early_stopping_rounds}{with \code{valid}: stop once the validation
    loss has not improved for this many iterations. Set it to \code{ntrees}
    to keep the whole validation history without stopping early. Given
    without \code{valid}, it has no effect and a warning says so.}
  \item{cause}{\code{"finegray"} only: the cause of interest, as a label or a
    code (1 for the first cause); the first cause by default. Every other
    cause is a competing event.}
  \item{sigma}{\code{"aft"} only: the scale of the normal errors of log
    time, a single finite number > 0 at which the trees are fitted and the
    survival curves drawn. \code{NULL} (the default) estimates it by maximum
    likelihood while the trees are fitted, see \sQuote{The AFT error scale}
    in Details. \code{sigma = 1} reproduces fits of the model with unit
    scale exactly.}
  \item{weights}{case weights, one per row, finite and non-negative, as
    \code{lm()} and \code{coxph()} take them (with a formula, a column of
    \code{data} or an expression in its columns). Every objective multiplies
    each row's gradient, hessian and loss term by its weight; the Cox and
    cause-specific hazards form weighted risk-set sums as
    \code{coxph(weights = )} does with Breslow ties; Fine-Gray multiplies the
    censoring weight by the row's weight and estimates the censoring
    distribution from the weighted rows. The initial score, the validation
    loss and the baselines (Breslow, Aalen-Johansen) are weighted. A weight
    of 0 removes a row from every sum. \code{min_node_size} counts rows (of
    any weight); \code{min_hess} bounds the summed weighted hessians, so a
    node of zero-weight rows is never split off.}
  \item{offset}{a known part of the link score, one per row (with a formula,
    \code{offset()} terms and this argument, summed as \code{glm()} does):
    added to the score from the first iteration, kept out of the trees, used
    by the baselines and needed again at prediction (from \code{newdata} for
    a formula, the \code{offset} argument of \code{predict} otherwise); a
    model fitted with an offset never predicts silently without one. For
    \code{"pexp"} a log exposure offset adds to the exposure the response
    already carries.}
  \item{strata}{for \code{"cox"} and \code{"finegray"} (with a formula:
    \code{strata()} terms, as \code{coxph()} reads them): risk sets and
    their sums are formed within each stratum, and each stratum has its own
    baseline hazard. Curves need each new row's stratum; a stratum without
    events is allowed and contributes nothing (its rows get no hazard). A
    numeric stratum variable with more levels than half the rows draws a
    warning.}
  \item{id}{optional subject of each row (with a formula: a
    \code{cluster()} term), a vector or factor without missing values: the
    rows of one subject, such as the \code{(start, stop]} intervals of
    counting-process data \code{Surv(start, stop, event)}, are kept in or
    left out of each iteration's row sample together. With \code{subsample
    < 1} one uniform draw per subject, subjects in the order of their first
    rows, decides; without \code{id} every row is its own subject, and
    \code{id = seq_len(nrow(x))} fits the same model bit for bit. Any
    objective takes it. Without \code{id} the subjects cannot be known:
    rows of one subject whose intervals do not meet, or rows of different
    subjects whose intervals overlap, look alike. A warning is given only
    for the usual layout of split follow-up, a counting-process response in
    which most rows that start after the earliest start begin at a time
    where some row stops.}
  \item{init}{where the trees start: \code{"zero"} (the default), at the
    objective's constant initial score, or \code{"linear"}, at the score of a
    ridge-penalized linear model of the objective fitted on the training rows
    first (see \sQuote{Linear start} in Details). Not available for
    \code{"finegray"}.}
  \item{subset, na.action}{as for \code{\link{model.frame}}. The default
    \code{na.pass} keeps rows with missing features, which the trees handle;
    a missing response is an error.}
  \item{...}{not used: an argument that is not one of the above is an
    error, so a misspelt argument never passes silently.}
}
\details{
  Forms of \code{y} by \code{objective}:
  \describe{
    \item{\code{"regression"}}{a numeric vector.}
    \item{\code{"binary"}}{0/1 numbers, \code{TRUE}/\code{FALSE}, or a factor
      with two levels, whose second level is the class whose probability is
      modelled.}
    \item{\code{"cox"}, \code{"aft"}}{a right-censored
      \code{\link[survival]{Surv}} object, \code{Surv(time, status)}, or a
      two-column matrix or data frame of time and status (1 = event,
      0 = censored). Times must be non-negative, and positive for
      \code{"aft"}. Both also take counting-process data,
      \code{Surv(start, stop, status)}, for delayed entry (left truncation):
      a row is observed only if its subject survived to \code{start}. Cox
      then takes the row into the risk sets on \code{(start, stop]}; the AFT
      likelihood of the row is conditional on survival to \code{start}
      (its loss gains \eqn{+\log S(a)}{+log S(a)} at its start
      \eqn{a}), and for \code{"aft"}
      a start of 0 means no delay (starts must be \eqn{\ge 0}). AFT
      survival curves stay those from time 0; the survival beyond a
      subject's entry \eqn{a} is \eqn{S(t)/S(a)}. A subject may have several rows
      (time-varying covariates), each at risk on its own interval; an event
      on a row that is not the subject's last is allowed and makes the Cox
      model the Andersen-Gill intensity model of recurrent events. Rows
      whose interval holds no event time carry no information (gradient and
      hessian 0).}
    \item{\code{"pexp"}}{a two-column matrix or data frame: the exposure
      (time at risk) of the row and its number of events. Each row is a
      stretch of follow-up with a constant hazard; split follow-up into such
      rows first, for example with \code{\link[survival]{survSplit}}, and
      include the interval start among the features. Delayed entry needs
      nothing more: a subject contributes only the stretches after its
      entry, so its rows simply start there (their exposure is the time at
      risk after entry).}
    \item{\code{"finegray"}}{a multi-state \code{Surv} object,
      \code{Surv(time, event)} with a factor \code{event} whose first level
      means censored, or a two-column matrix or data frame of time and cause
      code (0 = censored, 1, 2, \dots = causes; a factor works as for
      \code{Surv}). Delayed entry is refused: under left truncation the
      censoring weights of the subdistribution risk sets need another
      estimator. \code{\link{quoria_competing}} takes
      \code{Surv(start, stop, event)} for cause-specific hazards.}
    \item{\code{"competing"}}{the forms of \code{"finegray"} (and
      \code{Surv(start, stop, event)}): the model is the cause-specific
      hazards fit of \code{\link{quoria_competing}}, an object of class
      \code{"quoria_competing"}, as \code{\link{quoria_cv}} fits it for
      the same objective.}
  }

  \strong{The AFT error scale.} The \code{"aft"} model is
  \eqn{\log T = \eta(x) + \sigma\epsilon} with standard normal
  \eqn{\epsilon}: the score \eqn{\eta} is the log median survival time and
  \eqn{S(t \mid x) = 1 - \Phi((\log t - \eta(x))/\sigma)}. Its loss is
  the negative log-likelihood, \eqn{z^2/2 + \log\sigma} for an event and
  \eqn{-\log S} for a censored row, with \eqn{z = (\log t - \eta)/\sigma}
  (the constants that depend on neither \eqn{\eta} nor \eqn{\sigma} are
  left out); the validation loss is this sum over the validation rows, so
  that losses at different scales compare. With \code{sigma = NULL}, the
  scale is estimated as the trees are grown: before the first tree it is
  the maximum likelihood estimate at the initial scores, and before each
  later tree it takes one Newton step towards the estimate at the current
  scores (the scores change little from one tree to the next, so it stays
  close to it). Each tree is fitted, and each validation loss taken, at the
  current scale. When the fit ends, \eqn{\sigma} is estimated once more,
  by maximum likelihood given the training scores of the trees used for
  prediction (offsets included, case weights respected), and this estimate
  is kept (\code{attr(fit, "info")$sigma}) and used by the survival curves,
  the Brier scores, \code{print} and \code{summary}.

  The scale is estimated along with the trees, not only after trees fitted
  at \eqn{\sigma = 1}, because with censored rows a wrong scale biases the
  trees themselves: the pull of a censored row on its score depends on
  \eqn{\sigma}. In one simulation with \eqn{\sigma = 2} and a third of the
  rows censored, the survival curves of trees fitted at \eqn{\sigma = 1}
  missed the true curves by 0.04 on average even with the scale estimated
  afterwards, against 0.012 when the scale is estimated along the way, as
  close as with the true scale given. Following the estimate costs one pass
  over the censored rows per tree. The estimate is a training-data
  estimate: a model that overfits its training rows leaves residuals
  smaller than the errors and so underestimates \eqn{\sigma}; with few
  trees or early stopping on validation data the effect is small, and an
  estimate from held-out rows can be given as \code{sigma}. The estimate
  needs at least one event of positive weight, and is at least
  \eqn{10^{-6}} while the trees are grown.

  \strong{Factors.} Factor and character features are encoded once, at fit
  time, as one column of integer codes each; logical features as 0 and 1.
  The trees split a column at a threshold, so a coded factor is split into
  two groups of levels contiguous in the code order. The levels of an
  unordered factor (or the distinct values of a character column) are
  ordered by the leaf value each would get on its own in the first boosting
  iteration, \eqn{-G/(H + \lambda)}, where \eqn{G} and \eqn{H} are the sums
  of the objective's gradients and hessians over the level's rows at the
  initial score: the mean response for squared error and the logistic loss,
  the excess of observed over expected events for the Cox and Fine-Gray
  models (the all-cause Cox hazard for \code{\link{quoria_competing}}).
  Over that order, the best split of the first tree is the best split of the
  levels into any two groups, one split can group any set of similar
  levels, and the factor stays one feature for importance and
  \code{colsample}. Ties keep the level order; ordered factors keep their
  own order. Levels without training rows get no code. A factor with fewer
  than two levels among the training rows is an error.

  The encoding is stored with the model (\code{attr(fit, "info")$features}:
  the kind of every column and, for coded columns, the levels in code
  order) and \code{\link[=predict.quoria]{predict}} applies it to raw data:
  levels are matched by label, whatever their order in \code{newdata} or
  whether they come as factors or character strings; a level the training
  rows did not have becomes a missing value, with a warning naming it.

  \strong{Competing events.} For \code{"finegray"} (and
  \code{\link{quoria_competing}}) the first level of a factor event, or the
  code 0, means censored. \code{print} says which level or code was taken;
  a warning is given when no row is censored, when another level is named
  like censoring (\code{"censored"}, \code{"none"}, \code{"alive"},
  \dots), or when the first level is the most frequent one and is not named
  like censoring.

  \strong{Fine-Gray weights.} The Fine-Gray model keeps a row that failed from
  a competing cause in the risk set of every later event time, weighted by
  the probability of remaining uncensored: a row that failed from a competing
  cause at \eqn{t_i} enters the risk set at a later event time \eqn{t} with
  weight \eqn{\hat G(t-)/\hat G(t_i-)}. \eqn{\hat G} is the Kaplan-Meier
  estimate of the censoring distribution (censored rows are its events; rows
  that failed from any cause at a time count in its risk set at that time, as
  they would in \code{survfit(Surv(time, status == 0) ~ 1)}), and quoria
  evaluates it at each row's own time \emph{just before} that time,
  \eqn{\hat G(t_i-) = \hat P(C \ge t_i)}. The left limit is taken because a
  censoring at the same time as an event is taken to happen after it: a row
  with an event at \eqn{t_i} was still uncensored at \eqn{t_i}, and the
  probability to stay uncensored from \eqn{t_i} until \eqn{t} is
  \eqn{P(C \ge t)/P(C \ge t_i)}. Using \eqn{\hat G(t_i)} instead would count a
  censoring tied with the competing event against the row and inflate its
  later weights. The same convention is used by \pkg{cmprsk}'s \code{crr}.
  Validation rows get weights from the Kaplan-Meier estimate of their own
  censoring.

  \strong{Linear start.} With \code{init = "linear"} a linear model of the
  objective is fitted before the trees, and its score enters the boosting
  exactly as an offset does: the trees model what it leaves, and the
  baselines, fitted values and every prediction include it (added to the
  user's \code{offset}, which stays required at prediction when the model
  has one). The models: ridge least squares (\code{"regression"}), ridge
  logistic regression (\code{"binary"}), the ridge Cox partial likelihood
  with Breslow's ties, case weights, strata, offsets and entry times
  (\code{"cox"}; the same coefficients as \pkg{survival}'s
  \code{coxph(Surv(...) ~ ridge(z, theta = penalty, scale = FALSE),
  ties = "breslow")} on the standardized columns \code{z}), a ridge
  log-normal regression with the error scale fitted along (\code{"aft"},
  delayed entry by conditioning on survival to entry) and ridge Poisson
  regression of the rate with the exposure as offset (\code{"pexp"}).
  \code{"finegray"} has none (an error). The columns are those the trees
  see, factors as their codes (see \sQuote{Factors}); each is centred and
  scaled by its (weighted) training mean and standard deviation, missing
  values are replaced by the training mean, so that they add nothing to the
  linear score, and constant columns get no coefficient. The intercept is
  not penalized; the penalty \eqn{\theta/2 \sum \beta_j^2} is chosen among
  nine values, \eqn{\theta = m \cdot 10^{1}, \dots, m \cdot 10^{-3}} with
  \eqn{m} the number of events (rows for \code{"regression"} and
  \code{"binary"}; squared errors are scaled by the response's variance), by
  5-fold cross-validation on the training rows with folds drawn from
  \code{seed} (by subject with \code{id}, balanced by event status): the
  held-out negative log-likelihood, and for the Cox model the
  cross-validated partial likelihood of Verweij and van Houwelingen. The
  fitted coefficients, centres, scales, constant and penalty are kept in
  \code{attr(fit, "info")$linear}. Each fold of \code{\link{quoria_cv}}
  fits its own linear start. With \code{ntrees = 0} the model is the linear
  start alone: its predictions, fitted values and baselines are at the
  linear score; \code{\link{quoria_tune}} scores this candidate at
  iteration 0 and may choose it. Contributions (\code{type = "contrib"}) are
  those of the trees; the linear score is not among them. On small survival
  data close to linear the linear start with few shallow trees matches
  \code{coxph} where trees alone fall short (\sQuote{Defaults}).

  \strong{Defaults.} \code{ntrees}, \code{learning_rate}, \code{max_depth}
  and \code{min_node_size} left \code{NULL} take the objective's defaults:
  for the survival models of one row per subject (\code{"cox"},
  \code{"aft"}, \code{"finegray"} and \code{quoria_competing}) 100 trees of
  depth 2 at rate 0.05 with \code{min_node_size = 10}; for
  \code{"regression"}, \code{"binary"} and \code{"pexp"} (whose rows are
  stretches of follow-up, often many) 100 trees of depth 6 at rate 0.1 with
  \code{min_node_size = 5}, as before. The survival defaults were chosen
  from held-out measurements (bench/bench_small_survival.R; 5 repeats of
  random 3-fold splits, Harrell's C and the integrated Brier score over
  [0, 80th percentile of the event times], mean over repeats, Cox model /
  AFT model):
  \tabular{lrrrr}{
    data (rows, events) \tab depth 6, rate 0.1 \tab depth 2, rate 0.05 \tab coxph C \tab Kaplan-Meier IBS \cr
    lung (210, 148) \tab C 0.580 / 0.561, IBS 0.224 / 0.281 \tab C 0.601 / 0.593, IBS 0.183 / 0.185 \tab 0.628 \tab 0.177 \cr
    veteran (137, 128) \tab C 0.678 / 0.666, IBS 0.203 / 0.259 \tab C 0.708 / 0.708, IBS 0.168 / 0.166 \tab 0.710 \tab 0.205 \cr
    pbc (276, 111) \tab C 0.821 / 0.812, IBS 0.107 / 0.142 \tab C 0.820 / 0.820, IBS 0.097 / 0.101 \tab 0.815 \tab 0.147 \cr
    colon deaths (888, 430) \tab C 0.619 / 0.612, IBS 0.152 / 0.163 \tab C 0.651 / 0.651, IBS 0.132 / 0.131 \tab 0.653 \tab 0.142
  }
  The standard deviation of C over repeats was 0.005 to 0.025. Depth 3 at
  rate 0.05 was worse than depth 2 on every data set; depth 2 at rate 0.03
  with \code{min_node_size = 20}, and stumps (150 trees at rate 0.05), were
  within 0.005 of depth 2 at rate 0.05 in C and IBS (at most 0.005 better on
  the smallest sets), and were passed over as likely to underfit larger
  data. On small data close to linear, \code{init = "linear"} with the
  number of trees chosen by \code{\link{quoria_cv}} comes closer to
  \code{coxph}.

  \strong{What is stored.} The fitted object is the list the native fitting
  routine returns, unchanged, with class \code{"quoria"} and an attribute
  \code{"info"} holding what the R functions need: the call, the settings,
  the feature encoding, the terms of the formula, the response's factor
  levels or cause labels, the number of trees used for prediction, the
  training rows' scores (for \code{\link[=fitted.quoria]{fitted}}),
  for \code{"cox"} and \code{"finegray"}, the baseline cumulative hazard
  estimated from the training data (Breslow's estimator with the training
  scores, and its Fine-Gray analogue with the weighted risk sets above),
  and for \code{"aft"} the error scale \code{sigma} (with
  \code{sigma_estimated = TRUE} when it was estimated). With
  validation data, predictions use the trees up to the best validation
  iteration; all grown trees are kept. With \code{init = "linear"},
  \code{info$linear} holds the linear start.

  \strong{Long fits.} A fit that has run for more than 3 seconds shows a
  progress line on the console (R's error stream), rewritten about every
  second with the share of trees grown and the time left at the pace so far
  (early stopping may end the fit sooner), for example
  \samp{Growing trees.. Progress: 34\%. Estimated remaining time: 12
  seconds.}, and ends it with the number of trees grown and the time taken.
  With \code{verbose = TRUE} the line is printed anew about every ten
  seconds instead, between the iteration lines. \code{options(quoria.progress
  = FALSE)} silences it. The same holds for \code{\link{quoria_competing}}
  and for each fold of \code{\link{quoria_cv}}.

  A fit can be stopped with Ctrl-C (Esc in some GUIs): the interrupt is
  taken between trees, the fit's memory is released and R's
  \code{"interrupt"} condition is signalled, as for any interrupted
  computation; no model is returned. Progress line and interrupt checks
  leave the fitted model unchanged.
}
\value{
  An object of class \code{"quoria"}: a list with elements
  \code{objective}, \code{init_score}, \code{trees} (one list per tree:
  \code{feature}, \code{threshold}, \code{missing_left}, \code{left},
  \code{right}, \code{value}), \code{feature_names},
  \code{feature_importance}, \code{cuts}, \code{max_bin_by_feature},
  \code{learning_rate}, \code{max_depth}, \code{min_node_size},
  \code{max_bins}, \code{survival_sigma} (the AFT error scale at which
  the last tree was fitted; 1 for the other objectives), \code{best_iteration},
  \code{validation_history} and \code{stopping_reason}
  (\code{"disabled"}, \code{"max_ntrees"} or \code{"early_stopping"}).

  \code{quoria_objectives()} returns the names of the objectives, as a
  character vector.
}
\seealso{
  \code{\link{predict.quoria}}, \code{\link{quoria_cv}} to choose the number
  of trees, \code{\link{concordance.quoria}} and \code{\link{brier_score}} to
  measure predictions, \code{\link{importance}},
  \code{\link{plot.quoria}}, \code{\link{summary.quoria}},
  \code{\link{quoria_competing}} for cause-specific hazards.
}
\examples{
library(survival)
# Settings chosen by cross-validation, then refitted on all rows
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
tuned <- quoria_tune(Surv(time, status) ~ ., data = d, objective = "cox",
                     grid = list(max_depth = 1:2), ntrees = 100, nfold = 3,
                     seed = 1, n_threads = 2)
tuned$best
tuned$model

# Cox model from a formula, factors included
colon_death <- subset(colon, etype == 2)
fit <- quoria(Surv(time, status) ~ rx + sex + age + nodes + differ + extent,
              data = colon_death, objective = "cox", ntrees = 20, n_threads = 2)
fit
predict(fit, colon_death[1:2, ], type = "survival", times = c(365, 730, 1825))

# The same model from a feature data frame and a response
x <- colon_death[, c("rx", "sex", "age", "nodes", "differ", "extent")]
fit_xy <- quoria(x, Surv(colon_death$time, colon_death$status), "cox", ntrees = 20,
                 n_threads = 2)

# Early stopping on held-out rows
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
train <- seq_len(nrow(d)) \%\% 3 != 0
fit2 <- quoria(Surv(time, status) ~ ., data = d[train, ], objective = "cox",
               ntrees = 100, valid = d[!train, ], early_stopping_rounds = 5,
               n_threads = 2)
fit2$best_iteration
update(fit2, ntrees = 20)

# AFT model of log survival time, its error scale estimated with the trees
aft <- quoria(Surv(time, status) ~ ., data = d, objective = "aft", ntrees = 30,
              n_threads = 2)
attr(aft, "info")$sigma
predict(aft, d[1:2, ], type = "survival", times = c(180, 365, 730))

# Regression and classification
reg <- quoria(mpg ~ ., data = mtcars, objective = "regression", ntrees = 20,
              n_threads = 2)
cls <- quoria(factor(am, labels = c("auto", "manual")) ~ ., data = mtcars,
              objective = "binary", ntrees = 20, n_threads = 2)
head(fitted(cls))

# Fine-Gray model for progression, with death as a competing event
m <- mgus2
m$etime <- ifelse(m$pstat == 1, m$ptime, m$futime)
m$event <- factor(ifelse(m$pstat == 1, 1, 2 * m$death), 0:2, c("censor", "pcm", "death"))
fg <- quoria(Surv(etime, event) ~ age + sex + hgb + creat + mspike, data = m,
             objective = "finegray", cause = "pcm", ntrees = 20, n_threads = 2)
fg
predict(fg, m[1:3, ], type = "cif", times = c(60, 120, 240))
}
\keyword{models}
\keyword{survival}
