\name{fitted.quoria}
\alias{fitted.quoria}
\alias{fitted.quoria_competing}
\alias{getCall.quoria}
\alias{getCall.quoria_competing}
\alias{formula.quoria}
\alias{formula.quoria_competing}
\title{Fitted Values, Call and Formula of Fitted Models}
\description{
  The methods that let fitted models work as other model objects do:
  \code{fitted} gives the predictions for the training rows, \code{getCall}
  the call that made the model (so \code{\link{update}} refits it with
  changed arguments) and \code{formula} its formula.
}
\usage{
\method{fitted}{quoria}(object, ...)
\method{fitted}{quoria_competing}(object, ...)
\method{getCall}{quoria}(x, ...)
\method{getCall}{quoria_competing}(x, ...)
\method{formula}{quoria}(x, ...)
\method{formula}{quoria_competing}(x, ...)
}
\arguments{
  \item{object, x}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{...}{not used; for \code{fitted}, an unknown argument is an error.}
}
\value{
  \code{fitted}: the training rows' predictions on the scale of
  \code{predict(type = "response")}, from the trees used by default; the
  scores are stored with the model at fit time. For competing risks, a
  matrix of hazard ratios with one column per cause.

  \code{getCall}: the call. \code{formula}: the formula with \code{.}
  expanded; an error for models fitted from \code{x} and \code{y}.
}
\seealso{\code{\link{predict.quoria}}}
\examples{
library(survival)
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
fit <- quoria(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 10,
              n_threads = 2)
head(fitted(fit))
formula(fit)
smaller <- update(fit, . ~ . - age, ntrees = 5)
getCall(smaller)
}
\keyword{models}
