\name{concordance.quoria}
\alias{concordance.quoria}
\alias{concordance.quoria_competing}
\title{Concordance of Fitted Models on New Data}
\description{
  Harrell's concordance index of a model's scores on new data, as a method
  of survival's \code{\link[survival]{concordance}} generic:
  \code{concordance(fit, newdata = test)} works as it does for a
  \code{coxph} fit.
}
\usage{
\method{concordance}{quoria}(object, ..., newdata, y = NULL, ymin = NULL, ymax = NULL,
            timewt = c("n", "S", "S/G", "n/G2", "I"), weights = NULL, strata = NULL,
            offset = NULL)

\method{concordance}{quoria_competing}(object, ..., newdata, y = NULL, ymin = NULL,
            ymax = NULL, timewt = c("n", "S", "S/G", "n/G2", "I"), weights = NULL,
            strata = NULL, offset = NULL)
}
\arguments{
  \item{object}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{...}{not used: other arguments (other fits included) are an error.}
  \item{newdata}{the data to score, with the features and, for a model
    fitted from a formula, the variables of its response; at least two
    rows, since the concordance compares pairs.}
  \item{y}{the observed response of \code{newdata}, in the form the model's
    \code{y} took; needed for models fitted from \code{x} and \code{y}.}
  \item{ymin, ymax, timewt}{as for \code{\link[survival]{concordance}}.}
  \item{weights, strata}{case weights of the rows of \code{newdata}, and
    strata within which pairs are compared (survival's \code{strata()}
    convention); for a formula model with weights or strata, taken from
    \code{newdata} as its formula names them, as \code{concordance()} of a
    \code{coxph} fit does. A model fitted with strata compares pairs within
    its strata.}
  \item{offset}{the offsets of the rows of \code{newdata} for a model fitted
    from \code{x} with an offset (the link score includes it).}
}
\details{
  For a Cox model, counting-process data \code{Surv(start, stop, event)}
  compares, at each event time, the rows at risk then (\code{start < t <=
  stop}), as \code{survival::concordance} does. Competing-risks models
  need right-censored data with one row per subject.

  The score is the link, the sum of the trees. For the Cox and Fine-Gray
  models and for competing risks a higher score means a higher risk, so a
  pair is concordant when the row with the higher score has the shorter
  time; for the AFT model the score is a log time and the direction is
  reversed. For \code{"regression"} and \code{"binary"} a higher score
  should go with a higher response (for \code{"binary"}, C is the area under
  the ROC curve). The piecewise-exponential model has no concordance: its
  rows are stretches of follow-up.

  For competing risks there is one value per cause (the Fine-Gray model:
  its cause of interest). Rows that failed from another cause are kept in
  the risk set after their time, as in the Fine-Gray model: they are
  compared with every event of the cause, as rows that never have it
  (Wolbers et al. 2009).
}
\value{
  An object of class \code{"concordance"}, as
  \code{\link[survival]{concordance}} returns: \code{concordance},
  \code{var}, \code{count}, \code{n} and the call. For competing risks,
  \code{concordance} has one element per cause, \code{var} is diagonal (the
  covariance between causes is not estimated) and \code{count} has one row
  per cause.
}
\references{
  Harrell, F. E., Califf, R. M., Pryor, D. B., Lee, K. L. and Rosati, R. A.
  (1982). Evaluating the yield of medical tests. \emph{JAMA} 247, 2543--2546.

  Wolbers, M., Koller, M. T., Witteman, J. C. M. and Steyerberg, E. W.
  (2009). Prognostic models with competing risks: methods and application
  to coronary risk prediction. \emph{Epidemiology} 20, 555--561.
}
\seealso{\code{\link{brier_score}}, \code{\link{quoria_cv}}}
\examples{
library(survival)
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
train <- seq_len(nrow(d)) \%\% 4 != 0
fit <- quoria(Surv(time, status) ~ ., data = d[train, ], objective = "cox",
              ntrees = 50, learning_rate = 0.05, max_depth = 2, n_threads = 2)
concordance(fit, newdata = d[!train, ])
}
\keyword{survival}
