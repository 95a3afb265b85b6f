\name{importance}
\alias{importance}
\alias{importance.quoria}
\alias{importance.quoria_competing}
\title{Feature Importance}
\description{
  The importance of each feature: by default the sum of the gains of all
  splits on it, over all trees of the fit; with \code{type = "shap"} the
  mean absolute contribution to the predictions of new data (see
  \link{quoria-explain}).
}
\usage{
importance(object, ...)

\method{importance}{quoria}(object, type = c("gain", "shap"), newdata = NULL,
           ntrees = NULL, ...)

\method{importance}{quoria_competing}(object, type = c("gain", "shap"), newdata = NULL,
           ntrees = NULL, ...)
}
\arguments{
  \item{object}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{type}{\code{"gain"}, the summed split gains stored with the model, or
    \code{"shap"}, the mean absolute contribution over \code{newdata}.}
  \item{newdata, ntrees}{for \code{type = "shap"}: the rows to explain, as
    for \code{\link{predict.quoria}}, and the number of trees to use (by
    default those used for prediction).}
  \item{...}{not used: an unknown argument is an error.}
}
\value{
  A named numeric vector, one element per feature, largest first; features
  with equal importance (such as those never split on, at 0) keep their
  column order. The gains count every grown tree, also those after the best
  validation iteration. A factor is one feature. For \code{type = "shap"} and
  a competing-risks fit, a matrix features x causes.
}
\details{
  The \pkg{ranger} package has a generic of the same name. The methods are
  registered for it too when \pkg{ranger} is loaded (delayed S3
  registration), so \code{importance(fit)} works whichever of the two
  packages was attached last.
}
\seealso{\code{\link{plot.quoria}}}
\examples{
fit <- quoria(mtcars[, -1], mtcars$mpg, "regression", ntrees = 20, n_threads = 2)
importance(fit)
}
\keyword{models}
