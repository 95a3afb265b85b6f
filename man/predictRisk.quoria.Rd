\name{predictRisk.quoria}
\alias{predictRisk.quoria}
\alias{predictRisk.quoria_competing}
\alias{$.quoria}
\alias{$.quoria_competing}
\alias{$<-.quoria}
\alias{$<-.quoria_competing}
\title{Predicted Risks for riskRegression}
\description{
  Methods for the \code{predictRisk} generic of the \pkg{riskRegression}
  package, so that quoria models take part in its \code{Score()} (Brier
  score, AUC, calibration plots, cross-validation) beside \code{coxph},
  \code{CSC}, \code{FGR} and other models. They give the probability of an
  event (of a cause) by each time, read off the model's own survival curves
  and cumulative incidences: the values of \code{\link{predict.quoria}}.
}
\usage{
\method{predictRisk}{quoria}(object, newdata, times, cause, ...)

\method{predictRisk}{quoria_competing}(object, newdata, times, cause, ...)

\method{$}{quoria}(x, name)

\method{$}{quoria_competing}(x, name)

\method{$}{quoria}(x, name) <- value

\method{$}{quoria_competing}(x, name) <- value
}
\arguments{
  \item{object, x}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{newdata}{the rows to predict: a data frame with the variables of
    the model's formula, or for a model fitted from \code{x} and \code{y}
    the features, as \code{\link{predict.quoria}} takes them (see
    Details).}
  \item{times}{the horizons, finite, non-negative and within the training
    follow-up (up to the last training time); not used by a two-class
    model.}
  \item{cause}{the cause whose cumulative incidence is wanted, given as
    \pkg{riskRegression} gives it: the label of the cause (for a factor
    event its level, for codes the code, as in \code{"1"} or \code{1}).
    Required for \code{\link{quoria_competing}} models; a Fine-Gray model
    takes only its cause of interest; survival models none.}
  \item{...}{not used: an unknown argument is an error.}
  \item{name, value}{the element of the model list to read or write.}
}
\details{
  The risk is \eqn{1 - S(t \mid x)} for Cox and AFT models
  (\code{predict(type = "survival")}), the cumulative incidence of the
  cause of interest for a Fine-Gray model (\code{predict(type = "cif")}),
  and that of \code{cause} for a competing-risks fit. A two-class model
  (objective \code{"binary"}) gives the probability of its second level, as
  \code{predict(type = "response")}: the event \code{Score()} scores for a
  two-level factor or a 0/1 response. Regression and piecewise-exponential
  models have no risks to give, and refuse.

  The methods are registered for \code{riskRegression::predictRisk} when
  \pkg{riskRegression} is loaded (delayed S3 registration in the
  NAMESPACE); \pkg{riskRegression} is only suggested. Strata and offsets
  of a formula model are read from \code{newdata}, as by
  \code{predict()}.

  \strong{Models fitted from \code{x} and \code{y}.} \code{Score()} hands
  \code{predictRisk} the columns of its \code{data} other than the response
  (and a column \code{ID}). A model fitted on a data frame or a matrix with
  column names picks its features from them by name, so \code{data} must
  hold the features under the names of the training columns; a model fitted
  on an unnamed matrix cannot be scored this way. Such models also cannot
  be refitted by \code{split.method}: their call names \code{x} and
  \code{y}, not \code{data}. Fit from a formula to cross-validate with
  \code{Score()}.

  \strong{Refits.} With \code{split.method} (for example \code{"cv5"} or
  \code{"bootcv"}) \code{Score()} refits each model on its training sets
  by evaluating \code{fit$call} with \code{data} replaced. \code{fit$call}
  gives the call of the fit (the one \code{getCall()} gives) with the
  fitting function taken from quoria's namespace,
  \code{quoria::quoria(...)}, so that the refit works where quoria is
  loaded but not attached; other elements read as for a list. Arguments of
  the call that name objects rather than values (say \code{ntrees = nt})
  must be found where \code{Score()} evaluates it. Give the fit a
  \code{seed} to make the refits reproducible; otherwise each takes its
  seed from R's generator, which \code{Score()} seeds per split.

  \strong{Brier scores.} With its defaults (\code{cens.model = "km"}),
  \code{Score()} computes the same inverse-probability-of-censoring Brier
  score as \code{\link{brier_score}}: the Kaplan-Meier censoring estimate of
  the scored data, \eqn{\hat G(T_i-)} for events by the horizon and
  \eqn{\hat G(t)} for rows still at risk, an event tied with a censoring
  taken to come first, and an event or a censoring at the horizon itself
  counted as by it. The values agree to rounding (1e-15) for survival,
  Fine-Gray and competing-risks models, and its \dQuote{Null model} equals
  the \code{reference} column. They differ when \code{Score()} models the
  censoring on covariates (\code{cens.model = "cox"} or \code{"aalen"}),
  and \code{Score()} has no case weights, which \code{brier_score()}
  takes. \code{Score()} drops horizons beyond the follow-up of its data,
  whereas \code{brier_score()} gives \code{NA} where \eqn{\hat G(t) = 0}.
}
\value{
  \code{predictRisk}: a numeric matrix with one row per row of
  \code{newdata} and one column per element of \code{times}; for a
  two-class model a vector. \code{fit$call}: the call, namespaced as
  described above.
}
\seealso{\code{\link{brier_score}}, \code{\link{plot.quoria}} for a
  calibration plot, \code{\link{predict.quoria}}, and the vignette
  \code{vignette("evaluation", package = "quoria")}.}
\examples{
if (requireNamespace("riskRegression", quietly = TRUE)) {
  library(survival)
  d <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin")])
  d$status <- as.integer(d$status == 2)
  train <- d[1:250, ]
  test <- d[-(1:250), ]
  fit <- quoria(Surv(time, status) ~ age + bili + albumin, data = train,
                objective = "cox", ntrees = 30, max_depth = 2, seed = 1,
                n_threads = 2)
  riskRegression::predictRisk(fit, newdata = test[1:3, ], times = c(1000, 2000))
  cox <- coxph(Surv(time, status) ~ age + bili + albumin, data = train, x = TRUE)
  sc <- riskRegression::Score(list(quoria = fit, cox = cox),
                              formula = Surv(time, status) ~ 1, data = test,
                              times = 2000, metrics = "brier")
  sc$Brier$score
  brier_score(fit, test, times = 2000)
}
}
\keyword{survival}
