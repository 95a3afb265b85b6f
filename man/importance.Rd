\name{importance}
\alias{importance}
\alias{importance.quoria}
\alias{importance.quoria_competing}
\title{Feature Importance}
\description{
  The importance of each feature: the sum of the gains of all splits on it,
  over all trees of the fit.
}
\usage{
importance(object, ...)

\method{importance}{quoria}(object, ...)

\method{importance}{quoria_competing}(object, ...)
}
\arguments{
  \item{object}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{...}{not used.}
}
\value{
  A named numeric vector, one element per feature, largest first; features
  with equal importance (such as those never split on, at 0) keep their
  column order. It counts every grown tree, also those after the best
  validation iteration.
}
\seealso{\code{\link{plot.quoria}}}
\examples{
fit <- quoria(mtcars[, -1], mtcars$mpg, "regression", ntrees = 20, n_threads = 2)
importance(fit)
}
\keyword{models}
