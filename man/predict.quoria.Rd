\name{predict.quoria}
\alias{predict.quoria}
\alias{predict.quoria_competing}
\title{Predictions of Fitted Models}
\description{
  Scores, their natural transforms, survival curves and cumulative
  incidences for new data.
}
\usage{
\method{predict}{quoria}(object, newdata,
        type = c("link", "response", "survival", "cif", "leaf", "contrib"),
        times = NULL, ntrees = NULL, offset = NULL, strata = NULL, id = NULL,
        start = NULL, stop = NULL, ...)

\method{predict}{quoria_competing}(object, newdata,
        type = c("link", "response", "cif", "survival", "leaf", "contrib"),
        times = NULL, ntrees = NULL, offset = NULL, strata = NULL, id = NULL,
        start = NULL, stop = NULL, ...)
}
\arguments{
  \item{object}{a model fitted by \code{\link{quoria}} or
    \code{\link{quoria_competing}}.}
  \item{newdata}{the new rows. For a model fitted from a formula: a data frame
    with the variables of the formula's right side, raw as in the training
    data (factors, characters, untransformed columns). Otherwise a numeric
    matrix or a data frame with the training features. Columns are matched
    by name when both the training data and \code{newdata} have column names
    (other columns are ignored; a missing one is an error naming it), by
    position otherwise. Factor and character features are coded with the
    encoding stored at fit time (see \code{\link{quoria}}); a level the
    training rows did not have is treated as missing, with a warning.}
  \item{type}{what to predict, see Value; a unique prefix is enough. For
    Cox models survival's names are accepted too: \code{"lp"} for
    \code{"link"} and \code{"risk"} for \code{"response"}.}
  \item{times}{for curves: the times at which to evaluate them, finite and
    non-negative; by default the distinct event times of the training data
    (of the cause of interest for \code{"finegray"}). Other types ignore
    it, with a warning.}
  \item{ntrees}{number of trees to use, from the first; by default the best
    validation iteration when the model was fitted with validation data, and
    all trees otherwise. Curves rest on a baseline estimated with the default
    number of trees and are only available for it.}
  \item{offset, strata}{for a model fitted from \code{x} with an offset or
    strata: the offset of each new row (required: link scores include it, as
    \code{predict.coxph(type = "lp")} does) and its stratum (required for
    curves; a stratum the training data did not have is an error). A formula
    model reads both from \code{newdata}.}
  \item{id, start, stop}{covariate paths of a Cox or competing-risks model: the rows of
    \code{newdata} are intervals \code{(start, stop]} of the subjects
    \code{id}, each with the covariates of its interval (a formula model reads
    \code{start} and \code{stop} from the \code{Surv(start, stop, event)} of
    \code{newdata}). \code{type = "survival"} then returns one row per subject:
    \eqn{S(t) = \exp(-\sum_j e^{\eta_j} (H_0(\min(t, stop_j)) -
    H_0(start_j)))} over the intervals starting before \eqn{t}, the survival
    from the subject's first start, conditional on being event-free then; the
    hazard ends with the last interval. For competing risks, \code{type =
    "cif"} returns subjects x times x causes: the Aalen-Johansen incidences
    of \code{"cif"} below, in which the cause-specific hazard increments at
    each event time \eqn{s} take the scores (and stratum) of the interval
    holding \eqn{s}; \code{"survival"} is one minus their sum. Times in a gap
    between intervals, or after the last, add no hazard.}
  \item{...}{not used: an unknown argument (a misspelt \code{newdata}, or
    \code{se.fit} meant for another model's method) is an error.}
}
\value{
  For \code{"quoria"} models:
  \describe{
    \item{\code{"link"}}{the raw score of each row: the initial score plus
      the learning rate times the sum of the leaf values reached.}
    \item{\code{"response"}}{the mean (\code{"regression"}), the probability
      of the second class (\code{"binary"}), the hazard ratio
      \eqn{e^\eta} (\code{"cox"}, \code{"finegray"}), the predicted median
      survival time \eqn{e^\eta} (\code{"aft"}, where
      \eqn{\log T = \eta + \epsilon} with standard normal \eqn{\epsilon}),
      or the event rate per unit of exposure \eqn{e^\eta}
      (\code{"pexp"}).}
    \item{\code{"survival"}}{\code{"cox"}: \eqn{S(t \mid x) =
      \exp(-\hat H_0(t) e^\eta)} with the Breslow estimate \eqn{\hat H_0}
      from the training data; \code{"aft"}:
      \eqn{S(t \mid x) = 1 - \Phi(\log t - \eta)}. A matrix with one row per
      row of \code{newdata} and one column per time.}
    \item{\code{"cif"}}{\code{"finegray"}: the cumulative incidence of the
      cause of interest, \eqn{1 - \exp(-\hat\Lambda_1(t) e^\eta)}, with the
      baseline cumulative subdistribution hazard \eqn{\hat\Lambda_1}
      estimated from the training data. A matrix as for \code{"survival"}.}
  }
  Baselines are step functions: 0 before the first training event time and
  constant after the last.

  \code{"contrib"} (per-feature contributions to the link) and \code{"leaf"}
  (the leaf each row reaches in each tree) are described in
  \link{quoria-explain}.

  For \code{"quoria_competing"} models, \code{"link"} and \code{"response"}
  give a matrix with one column per cause (scores and hazard ratios);
  \code{"cif"} gives an array rows x times x causes of cumulative
  incidences and \code{"survival"} the probability of being free of every
  cause. The incidences are computed jointly from the cause-specific hazards
  (Aalen-Johansen): at each training event time \eqn{s} the summed hazard
  increment \eqn{dH(s) = \sum_c d\hat H_{0c}(s) e^{\eta_c}} removes the
  share \eqn{p(s) = \min(dH(s), 1)} of the event-free probability
  \eqn{S(s-)}, and cause \eqn{c} receives the part
  \eqn{dH_c(s)/dH(s)} of it:
  \deqn{F_c(t) = \sum_{s \le t} S(s-)\, p(s)\, dH_c(s)/dH(s).}
  This is the usual \eqn{\sum S(s-)\,dH_c(s)} whenever \eqn{dH(s) \le 1};
  the cap matters only far in the tail for very high-risk rows, and keeps
  every incidence in [0, 1] and their sum, \eqn{1 - S(t)}, at most 1.

  Hazards and curves exponentiate scores clamped to [-35, 35], as the
  fitting does.
}
\seealso{\code{\link{quoria}}, \code{\link{quoria_competing}},
  \code{\link{fitted.quoria}} for the training rows.}
\examples{
library(survival)
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
d$sex <- factor(d$sex, 1:2, c("male", "female"))
fit <- quoria(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 20,
              n_threads = 2)
head(predict(fit, d, type = "risk"))
s <- predict(fit, d[1:3, ], type = "survival", times = seq(0, 720, by = 90))
matplot(seq(0, 720, by = 90), t(s), type = "s", xlab = "days", ylab = "survival")

aft <- quoria(Surv(time, status) ~ ., data = d, objective = "aft", ntrees = 20,
              n_threads = 2)
head(predict(aft, d, type = "response"))  # median survival times
}
\keyword{models}
