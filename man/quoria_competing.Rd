\name{quoria_competing}
\alias{quoria_competing}
\alias{quoria_competing.formula}
\alias{quoria_competing.default}
\title{Cause-Specific Hazards of Competing Risks on Shared Trees}
\description{
  Fits the cause-specific Cox hazards of two or more competing causes
  together: every iteration grows one tree whose splits serve all causes and
  whose leaves carry one value per cause. Predictions give each cause's
  hazard ratio and the cumulative incidence of every cause, computed jointly
  from all cause-specific hazards so that the incidences of all causes never
  sum to more than 1.
}
\usage{
quoria_competing(x, ...)

\method{quoria_competing}{formula}(formula, data, ntrees = NULL, learning_rate = NULL,
                 max_depth = NULL, min_node_size = NULL, max_bins = 255, subsample = 1,
                 colsample = 1, lambda = 1, gamma = 0, min_hess = 1e-3, seed = NULL,
                 n_threads = NULL, verbose = FALSE, valid = NULL,
                 early_stopping_rounds = 10, weights, offset, subset,
                 na.action = stats::na.pass, init = c("zero", "linear"),
                 histogram = c("exact", "subtract"), ...)

\method{quoria_competing}{default}(x, time, status = NULL, ntrees = NULL,
                 learning_rate = NULL, max_depth = NULL, min_node_size = NULL,
                 max_bins = 255, subsample = 1, colsample = 1, lambda = 1, gamma = 0,
                 min_hess = 1e-3, seed = NULL, n_threads = NULL, verbose = FALSE,
                 valid = NULL, early_stopping_rounds = 10, weights = NULL,
                 offset = NULL, strata = NULL, id = NULL, init = c("zero", "linear"),
                 histogram = c("exact", "subtract"), ...)
}
\arguments{
  \item{formula}{\code{Surv(time, event) ~ features}, with a factor
    \code{event} whose first level means censored; the right side as for
    \code{\link{quoria}}.}
  \item{data}{a data frame holding the formula's variables.}
  \item{x}{the features: a numeric matrix or a data frame of numeric,
    logical, factor or character columns, as for \code{\link{quoria}}.}
  \item{time}{the observed times (non-negative), or a multi-state
    \code{\link[survival]{Surv}} object \code{Surv(time, event)} with a factor
    \code{event} whose first level means censored (then leave \code{status}
    out).}
  \item{status}{what happened at \code{time}: a factor whose first level means
    censored and whose other levels are the causes, or whole numbers, 0 for
    censored and 1, 2, \dots, K for the causes. Every cause needs at least one
    event.}
  \item{ntrees, learning_rate, max_depth, min_node_size, max_bins, subsample,
    colsample, lambda, gamma, min_hess, seed, n_threads, verbose,
    early_stopping_rounds, histogram}{as for \code{\link{quoria}}; the defaults (\code{NULL}) are
    those of the Cox model: 100 trees of depth 2, rate 0.05, \code{min_node_size}
    10.}
  \item{valid}{optional validation data: with a formula, a data frame with
    the formula's variables; otherwise \code{list(x = , time = , status = )}
    (\code{status} may be left out when \code{time} is a \code{Surv}
    object). The validation loss is the sum over causes of the negative log
    partial likelihoods.}
  \item{weights, offset, strata}{case weights, an offset added to every
    cause's score, and strata of the cause-specific risk sets, as for
    \code{\link{quoria}}: weighted risk sets within strata for every cause,
    weighted Breslow baselines per cause and stratum, and incidences from the
    baselines of each row's stratum.}
  \item{id}{optional subject of each row (with a formula: a
    \code{cluster()} term): the row sample keeps or leaves out a subject's
    rows together, as for \code{\link{quoria}}.}
  \item{init}{\code{"zero"}, the only start of competing-risks fits:
    \code{"linear"} is an error, since the causes' trees share one offset
    and a linear score per cause cannot enter the fit. Fit a cause with
    \code{quoria(objective = "cox", init = "linear")} instead.}
  \item{subset, na.action}{as for \code{\link{quoria}}.}
  \item{...}{not used: an unknown argument is an error.}
}
\details{
  Each cause c is a Cox model of its cause-specific hazard: a row counts as an
  event for cause c when it failed from c, and as censored otherwise. The
  Breslow estimate of every cause's baseline cumulative hazard is computed
  from the training data at fit time and stored with the model.

  Factor and character features are coded as described in
  \code{\link{quoria}}, with their levels ordered by the all-cause Cox
  hazard: one order serves the shared splits of every cause. \code{print}
  says which level or code was taken as censoring, and a warning is given for
  codings that look wrong: no censored row (a 1/2 status, as in
  \code{Surv()}'s coding of censored and dead, has none), a cause named like
  censoring, or a first level that is the most frequent and is not named
  like censoring.
}
\value{
  An object of class \code{"quoria_competing"}: one model list in the format
  of \code{\link{quoria}} (objective \code{"competing"}, \code{init_score}
  0, no \code{survival_sigma}), whose trees the causes share: each tree's
  \code{value} is a matrix with one row per node and one column per cause,
  in the order of the cause labels, and \code{n_outputs} is the number of
  causes. An attribute \code{"info"} holds the cause labels, event counts,
  settings and baselines. Models saved by versions that kept one model list
  per cause (\code{fits}) still load and predict as before.
}
\seealso{\code{\link{predict.quoria_competing}}, \code{\link{quoria}} with
  \code{objective = "finegray"} for one cause's subdistribution hazard.}
\examples{
library(survival)
m <- mgus2
m$etime <- ifelse(m$pstat == 1, m$ptime, m$futime)
m$event <- factor(ifelse(m$pstat == 1, 1, 2 * m$death), 0:2, c("censor", "pcm", "death"))
fit <- quoria_competing(Surv(etime, event) ~ age + sex + hgb + creat + mspike, data = m,
                        ntrees = 20, n_threads = 2)
fit
cif <- predict(fit, m[1:2, ], type = "cif", times = c(60, 120, 240))
cif[1, , ]          # incidences of both causes for the first patient
apply(cif, 1:2, sum) # never above 1
concordance(fit, newdata = m[1:500, ])
}
\keyword{models}
\keyword{survival}
