\name{quoria-explain}
\alias{quoria-explain}
\alias{contributions}
\title{Explaining Predictions: Contributions, Leaf Indices and Dependence Plots}
\description{
  Why is a patient's predicted risk high, and how does the risk depend on one
  covariate? For every objective, and for each cause of a competing-risks
  fit, quoria splits each prediction on the link scale exactly into one
  contribution per feature plus a bias: the path-dependent SHAP values of
  Lundberg, Erion and Lee (2018), computed from the trees and from the
  number of training rows that reached each node (the node covers, stored
  at fit time). No sampling and no approximation is involved, and the
  training data are not needed.
}
\section{Calls}{
  \describe{
    \item{\code{predict(object, newdata, type = "contrib", ntrees = NULL)}}{the
      contributions; \code{ntrees} is the number of trees to use, by default
      those used for prediction.}
    \item{\code{predict(object, newdata, type = "leaf", ntrees = NULL)}}{the
      leaf each row reaches in each tree.}
    \item{\code{importance(object, type = "shap", newdata)}}{the mean absolute
      contribution of each feature.}
    \item{\code{plot(x, which = "dependence", newdata, feature, cause = NULL,
      ...)}}{a dependence plot: \code{feature} is a name or a column number;
      for a competing-risks fit \code{cause} picks the cause by label or
      number (the first by default); other arguments go to
      \code{\link{plot}} and replace the defaults.}
  }
  \code{object} and \code{x} are models fitted by \code{\link{quoria}} or
  \code{\link{quoria_competing}}, and \code{newdata} the rows to explain, as
  for \code{\link{predict.quoria}}.
}
\details{
  \code{type = "contrib"} returns a matrix with one row per row of
  \code{newdata} and one column per feature, followed by the column
  \code{"(bias)"}: the expected score of the trees over the training rows
  plus the initial score, the same for every row. Each row adds up to
  \code{predict(object, newdata, type = "link")} with the same
  \code{ntrees}, that is to the log hazard ratio (Cox, cause-specific
  hazards), the log subdistribution hazard (Fine-Gray), the log survival
  time (AFT), the log rate (piecewise exponential), the log-odds (binary) or
  the mean (regression). For a competing-risks fit the result is an array
  rows x (features + 1) x causes. A feature that the trees never split on
  gets exactly 0.

  The contribution of a feature is its Shapley value in the game whose value
  for a set of known features is the trees' expectation when only those
  features are known: splits on known features follow the row, the others
  average their two sides in proportion to the training rows that went each
  way. A missing value follows each split's missing direction, exactly as in
  prediction.

  \code{type = "leaf"} returns an integer matrix rows x trees: the position
  (counting from 0) of the leaf each row reaches in each tree's node vectors.
  The causes of a competing-risks fit share their trees' splits, so one
  matrix serves all of them.

  \code{importance(object, type = "shap", newdata)} is the mean absolute
  contribution of each feature over the rows of \code{newdata}, largest
  first (for a competing-risks fit, a matrix features x causes ordered by
  the sum over causes). \code{plot(x, which = "dependence", newdata,
  feature)} draws the feature's contributions against its values, one point
  per row; rows where the feature is missing are counted in the subtitle.

  Models fitted by versions of quoria that did not store node covers cannot
  be explained; refit them.
}
\value{
  See Details; the plot returns a data frame of the plotted values and
  contributions, invisibly.
}
\references{
  Lundberg, S. M., Erion, G. G. and Lee, S.-I. (2018). Consistent
  individualized feature attribution for tree ensembles. arXiv:1802.03888.

  Yang, J. (2021). Fast TreeSHAP: accelerating SHAP value computation for
  trees. arXiv:2109.09847.
}
\seealso{\code{\link{predict.quoria}}, \code{\link{importance}},
  \code{\link{plot.quoria}}}
\examples{
library(survival)
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno", "wt.loss")])
fit <- quoria(d[, -(1:2)], Surv(d$time, d$status), "cox", ntrees = 50,
              learning_rate = 0.05, max_depth = 3, seed = 1, n_threads = 2)

# Why is the predicted hazard of these patients high or low?
contrib <- predict(fit, d[1:4, ], type = "contrib")
round(contrib, 3)
# Each row adds up to the log hazard ratio.
all.equal(rowSums(contrib), predict(fit, d[1:4, ], type = "link"))

importance(fit, type = "shap", newdata = d)
plot(fit, which = "dependence", newdata = d, feature = "age")

# Competing risks: one set of contributions per cause.
event <- factor(ifelse(mgus2$pstat == 1, 1, 2 * mgus2$death), 0:2,
                c("censor", "pcm", "death"))
etime <- ifelse(mgus2$pstat == 1, mgus2$ptime, mgus2$futime)
xm <- data.frame(age = mgus2$age, male = as.numeric(mgus2$sex == "M"),
                 hgb = mgus2$hgb, mspike = mgus2$mspike)
cr <- quoria_competing(xm, etime, event, ntrees = 30, seed = 1, n_threads = 2)
contrib <- predict(cr, xm[1:3, ], type = "contrib")
round(contrib[, , "death"], 3)
plot(cr, which = "dependence", newdata = xm, feature = "age", cause = "death")
}
\keyword{models}
