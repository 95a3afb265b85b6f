\name{summary.quoria}
\alias{summary.quoria}
\alias{summary.quoria_competing}
\alias{print.quoria}
\alias{print.quoria_competing}
\alias{print.summary.quoria}
\title{Summaries of Fitted Models}
\description{
  \code{print} shows what was fitted in a few lines; \code{summary} adds the
  settings, the validation result and the feature importance.
}
\usage{
\method{print}{quoria}(x, ...)

\method{print}{quoria_competing}(x, ...)

\method{summary}{quoria}(object, ...)

\method{summary}{quoria_competing}(object, ...)

\method{print}{summary.quoria}(x, n_features = 10, ...)
}
\arguments{
  \item{x, object}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}, or its summary.}
  \item{n_features}{the most features whose importance is printed.}
  \item{...}{not used.}
}
\value{
  \code{summary} returns an object of class \code{"summary.quoria"}: a list
  with the objective, the number of training rows, the number of trees grown
  and used for prediction, the settings (\code{params}) and \code{seed}, the
  validation result (\code{stopping_reason}, \code{best_iteration},
  \code{validation_history}), the sorted \code{importance} and, for
  competing risks, the cause labels and their event counts. The
  \code{print} methods return their argument invisibly.
}
\examples{
fit <- quoria(mtcars[, -1], mtcars$mpg, "regression", ntrees = 20, n_threads = 2)
fit
summary(fit)
}
\keyword{models}
