\name{plot.quoria}
\alias{plot.quoria}
\alias{plot.quoria_competing}
\title{Plot a Fitted Model}
\description{
  Draws, with base graphics, either the validation loss by iteration with the
  best iteration marked, or the feature importance as a bar chart.
}
\usage{
\method{plot}{quoria}(x, which = NULL, n_features = 20, ...)

\method{plot}{quoria_competing}(x, which = NULL, n_features = 20, ...)
}
\arguments{
  \item{x}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{which}{\code{"history"}, \code{"importance"} or \code{"dependence"};
    by default the history when the model was fitted with validation data,
    the importance otherwise.}
  \item{n_features}{the most features to show in the importance chart.}
  \item{...}{passed to \code{\link{plot}} or \code{\link{barplot}}; for
    \code{which = "dependence"}, the arguments \code{newdata},
    \code{feature}, \code{cause} and \code{ntrees} of a dependence plot (see
    \link{quoria-explain}) and graphical parameters.}
}
\value{\code{x}, invisibly; for a dependence plot, a data frame of the
  plotted values, invisibly.}
\seealso{\code{\link{importance}}}
\examples{
train <- seq_len(nrow(mtcars)) \%\% 4 != 0
fit <- quoria(mtcars[train, -1], mtcars$mpg[train], "regression", ntrees = 50,
              max_depth = 2, min_node_size = 2, n_threads = 2,
              valid = list(x = mtcars[!train, -1], y = mtcars$mpg[!train]),
              early_stopping_rounds = 50)
plot(fit)
plot(fit, which = "importance")
}
\keyword{hplot}
