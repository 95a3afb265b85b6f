\name{plot.quoria}
\alias{plot.quoria}
\alias{plot.quoria_competing}
\title{Plot a Fitted Model}
\description{
  Draws, with base graphics, the validation loss by iteration with the
  best iteration marked, the feature importance as a bar chart, a
  dependence plot, or the calibration of predicted risks on new data at a
  horizon.
}
\usage{
\method{plot}{quoria}(x, which = NULL, n_features = 20, ...)

\method{plot}{quoria_competing}(x, which = NULL, n_features = 20, ...)
}
\arguments{
  \item{x}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{which}{\code{"history"}, \code{"importance"}, \code{"dependence"}
    or \code{"calibration"};
    by default the history when the model was fitted with validation data,
    the importance otherwise.}
  \item{n_features}{the most features to show in the importance chart.}
  \item{...}{passed to \code{\link{plot}} or \code{\link{barplot}}; for
    \code{which = "dependence"}, the arguments \code{newdata},
    \code{feature}, \code{cause} and \code{ntrees} of a dependence plot (see
    \link{quoria-explain}) and graphical parameters; for
    \code{which = "calibration"}, the arguments \code{newdata},
    \code{times}, \code{cause}, \code{groups} and \code{y} described
    under Calibration, and graphical parameters.}
}
\section{Calibration}{
  The arguments of a calibration plot, given in \code{...}:
  \describe{
  \item{newdata}{the data to check the
    predictions on, with the features and, for a formula model, the
    response (and the model's strata, offset and case weights).}
  \item{times}{the one horizon \eqn{t}.}
  \item{cause}{for a competing-risks fit: the label
    of the cause (by default the first); a Fine-Gray model shows its cause
    of interest.}
  \item{groups}{the number of risk groups; by
    default deciles, fewer (one per 20 rows) when \code{newdata} has fewer
    than 200 rows.}
  \item{y}{for a model fitted from \code{x} and
    \code{y}: the observed response of \code{newdata}, as for
    \code{\link{brier_score}}.}
  }

  The calibration plot groups the rows of \code{newdata} by the quantiles
  of their predicted risk of an event (of the cause) by \eqn{t}: \eqn{1 -
  S(t)} for Cox and AFT models, the cumulative incidence for Fine-Gray and
  competing-risks models. Each group shows its mean predicted risk against
  its observed risk by \eqn{t}: one minus the Kaplan-Meier estimate for
  survival, the Aalen-Johansen estimate of the cause's incidence for
  competing risks, from the group's rows. Groups with equal quantiles are
  merged. A group whose estimate ends with a censoring before \eqn{t} has
  no observed risk (\code{NA}) and is not drawn. Points on the dashed
  diagonal are calibrated; below it the model overstates the risk. Case
  weights of a formula model weigh the means and the estimates, as in
  \code{\link{brier_score}}.
}
\value{\code{x}, invisibly; for a dependence plot, a data frame of the
  plotted values, invisibly; for a calibration plot, a data frame with one
  row per risk group: \code{group}, \code{n} (rows), \code{events} (events
  of the cause by \eqn{t}, weighted), \code{predicted} (mean predicted
  risk) and \code{observed} (the estimate), with attributes \code{time},
  \code{cause} and \code{estimator}, invisibly.}
\seealso{\code{\link{importance}}}
\examples{
train <- seq_len(nrow(mtcars)) \%\% 4 != 0
fit <- quoria(mtcars[train, -1], mtcars$mpg[train], "regression", ntrees = 50,
              max_depth = 2, min_node_size = 2, n_threads = 2,
              valid = list(x = mtcars[!train, -1], y = mtcars$mpg[!train]),
              early_stopping_rounds = 50)
plot(fit)
plot(fit, which = "importance")

library(survival)
d <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin")])
d$status <- as.integer(d$status == 2)
cox <- quoria(Surv(time, status) ~ age + bili + albumin, data = d[1:250, ],
              objective = "cox", ntrees = 30, max_depth = 2, seed = 1, n_threads = 2)
plot(cox, which = "calibration", newdata = d[-(1:250), ], times = 2000)
}
\keyword{hplot}
