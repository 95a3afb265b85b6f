\name{brier_score}
\alias{brier_score}
\alias{integrated_brier}
\title{Brier Scores of Survival Curves and Cumulative Incidences}
\description{
  The Brier score of predicted survival curves (Cox and AFT models) or
  cumulative incidences (Fine-Gray, competing risks) on new data, at given
  times, with inverse probability of censoring weights (Graf et al. 1999),
  and its integral over a range of times.
}
\usage{
brier_score(object, newdata, times, y = NULL, cause = NULL, weights = NULL,
            strata = NULL, offset = NULL)

integrated_brier(object, newdata, range = NULL, y = NULL, cause = NULL,
                 weights = NULL, strata = NULL, offset = NULL)
}
\arguments{
  \item{object}{a model fitted by \code{\link{quoria}} (objective
    \code{"cox"}, \code{"aft"} or \code{"finegray"}) or
    \code{\link{quoria_competing}}.}
  \item{newdata}{the data to score, with the features and, for a model
    fitted from a formula, the variables of its response.}
  \item{times}{the times at which to score, finite and non-negative. From
    the end of follow-up on (where the last rows of \code{newdata} at risk
    are censored) the score is \code{NA}, with a warning.}
  \item{range}{the lower and upper time of the integral; by default from 0
    to the last event time of \code{newdata}. It must end by the end of
    follow-up of \code{newdata}, beyond which the score is undefined.}
  \item{y}{the observed response of \code{newdata}, in the form the model's
    \code{y} took; needed for models fitted from \code{x} and \code{y}.}
  \item{cause}{for \code{\link{quoria_competing}} models, the causes to
    score (labels or codes); all by default.}
  \item{weights}{optional non-negative case weights of the rows of
    \code{newdata}. For a model fitted from a formula with weights, they
    are read from \code{newdata} when not given.}
  \item{strata}{the stratum of each row of \code{newdata}, for a model
    fitted with strata (required for it), as for
    \code{\link{predict.quoria}}. A model fitted from a formula reads them
    from \code{newdata}.}
  \item{offset}{the offset of each row of \code{newdata}, for a model
    fitted with one (required for it); a model fitted from a formula reads
    it from \code{newdata}.}
}
\details{
  The censoring weights assume every subject followed from time 0 in one
  row: counting-process data, \code{Surv(start, stop, event)}, is refused
  (delayed entry would also need the distribution of entry times); score
  such models with \code{\link{concordance.quoria}}.

  At time \eqn{t} the predicted probability \eqn{F_i(t)} of an event (of
  the cause) by \eqn{t} is compared with what happened:
  \deqn{BS(t) = \frac1n \sum_i \left[ \frac{I(T_i \le t, \delta_i \ne 0)
    (I(\delta_i = c) - F_i(t))^2}{\hat G(T_i-)} + \frac{I(T_i > t)
    F_i(t)^2}{\hat G(t)} \right],}
  where \eqn{\hat G} is the Kaplan-Meier estimate of the censoring
  distribution in \code{newdata}; rows censored by \eqn{t} count zero. An
  event tied with a censoring is taken to come first, so it is not at risk
  of that censoring: the convention of \pkg{riskRegression}'s
  \code{Score}, whose values these are. \eqn{F_i} is \eqn{1 - S(t \mid
  x_i)} for the Cox and AFT models and the cumulative incidence of the cause
  for competing risks. For a model with strata, \eqn{F_i} is the curve of
  row i's stratum, and offsets are part of the scores. Scores where
  \eqn{\hat G(t) = 0} are \code{NA}.

  With case weights \eqn{w_i}, each row's term is multiplied by
  \eqn{w_i} and the sum divided by \eqn{\sum_i w_i} in place of
  \eqn{n}, and \eqn{\hat G} and the reference are the weighted
  Kaplan-Meier (Aalen-Johansen) estimates, so that integer weights give the
  score of rows repeated that many times. Rows of weight zero count
  nowhere. Unit weights give the unweighted score. \eqn{\hat G} is one
  estimate from all rows, strata or not.

  The reference column scores the covariate-free prediction: the
  Kaplan-Meier estimate (Aalen-Johansen for competing risks) from
  \code{newdata} itself, the \dQuote{null model} of
  \code{riskRegression::Score}; it ignores strata. A model is useful where its score is below
  the reference.

  The integrated score is \eqn{\int BS(t)\,dt} over the range divided by its
  length. The score is a step function of time that changes only at the
  times of \code{newdata} and the times where the predictions change (the
  training event times), so the integral is computed exactly at those
  points; the smooth curves of the AFT model are evaluated on a grid of 200
  steps besides.
}
\value{
  \code{brier_score}: a data frame with columns \code{time}, \code{brier}
  and \code{reference} (and \code{cause} first for competing risks).
  \code{integrated_brier}: a data frame with columns \code{lower},
  \code{upper}, \code{integrated_brier} and \code{reference} (and
  \code{cause}), one row per cause.
}
\references{
  Graf, E., Schmoor, C., Sauerbrei, W. and Schumacher, M. (1999).
  Assessment and comparison of prognostic classification schemes for
  survival data. \emph{Statistics in Medicine} 18, 2529--2545.
}
\seealso{\code{\link{concordance.quoria}}}
\examples{
library(survival)
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
train <- seq_len(nrow(d)) \%\% 4 != 0
fit <- quoria(Surv(time, status) ~ ., data = d[train, ], objective = "cox",
              ntrees = 50, learning_rate = 0.05, max_depth = 2, n_threads = 2)
brier_score(fit, d[!train, ], times = c(180, 365))
integrated_brier(fit, d[!train, ], range = c(0, 500))
}
\keyword{survival}
