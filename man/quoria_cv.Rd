\name{quoria_cv}
\alias{quoria_cv}
\alias{quoria_cv.formula}
\alias{quoria_cv.default}
\alias{print.quoria_cv}
\alias{plot.quoria_cv}
\alias{predict.quoria_cv}
\alias{getCall.quoria_cv}
\title{Choose the Number of Trees by Cross-Validation}
\description{
  Fits a model on k - 1 folds of the rows and scores it on the held-out
  fold after every iteration, for each of the k folds; the mean over folds
  of the validation loss per held-out row (per unit of held-out weight
  with case weights) picks the number of trees. Works
  for every objective of \code{\link{quoria}} and, with
  \code{objective = "competing"}, for the cause-specific hazards of
  \code{\link{quoria_competing}}. Optionally refits on all rows with the
  chosen number of trees.
}
\usage{
quoria_cv(x, ...)

\method{quoria_cv}{formula}(formula, data,
          objective = quoria_objectives(competing = TRUE),
          ..., nfold = 5, folds = NULL, groups = NULL, refit = FALSE, weights,
          offset, subset, na.action = stats::na.pass)

\method{quoria_cv}{default}(x, y,
          objective = quoria_objectives(competing = TRUE),
          ..., nfold = 5, folds = NULL, groups = NULL, refit = FALSE,
          weights = NULL, offset = NULL, strata = NULL, id = NULL)

\method{print}{quoria_cv}(x, digits = 4, ...)
\method{plot}{quoria_cv}(x, ...)
\method{predict}{quoria_cv}(object, newdata, ...)
\method{getCall}{quoria_cv}(x, ...)
}
\arguments{
  \item{formula, data, x, y, subset, na.action}{the data, as for
    \code{\link{quoria}}. For \code{"competing"}, the response takes the
    forms of the \code{"finegray"} response: \code{Surv(time, event)} with a
    factor event, or two columns of time and cause code. For \code{print},
    \code{plot} and \code{getCall}, \code{x} is the result.}
  \item{objective}{the model, as for \code{\link{quoria}}, or
    \code{"competing"}.}
  \item{...}{the settings of the fits: \code{ntrees} (the most trees tried),
    \code{learning_rate}, \code{max_depth}, \code{min_node_size},
    \code{max_bins}, \code{subsample}, \code{colsample}, \code{lambda},
    \code{gamma}, \code{min_hess}, \code{seed}, \code{n_threads},
    \code{verbose}, \code{init}, \code{histogram} and, for \code{"finegray"}, \code{cause}. Any other
    argument is an error; \code{valid} and \code{early_stopping_rounds} in
    particular have no place here. For \code{plot}, graphical parameters;
    for \code{predict}, the arguments of \code{\link{predict.quoria}}.}
  \item{nfold}{number of folds, at least 2, at most the number of rows (or
    groups) and the number of events (of the rarest cause, or rows of the
    rarer class for \code{"binary"}).}
  \item{folds}{optional fold numbers 1, \dots, K for each row, used as
    given; \code{nfold} is then K.}
  \item{groups}{optional group of each row: the rows of a group go to the
    same fold. Use it for the pieces of one subject's follow-up in
    \code{"pexp"} data. With \code{id} the subjects are the groups;
    \code{groups} given as well must hold each subject whole (groups of
    subjects), or it is an error.}
  \item{id}{optional subject of each row (for the formula form: a
    \code{cluster()} term), as for \code{\link{quoria}}: the folds are
    formed by subject, and every fit samples a subject's rows together.}
  \item{refit}{refit on all rows with the best number of trees, kept as
    \code{$model}.}
  \item{weights, offset, strata}{optional case weights, offsets and strata,
    as for \code{\link{quoria}}: vectors with one entry per row for the
    \code{x}/\code{y} form; for the formula form, \code{weights} and
    \code{offset} are evaluated in \code{data} and strata come from the
    formula's \code{strata()} terms. Each fold's fit takes those of its
    training rows, and its held-out rows are scored with theirs (the
    \code{valid} data of \code{\link{quoria}}); the refit takes all of
    them. \code{strata} are for \code{"cox"}, \code{"finegray"} and
    \code{"competing"}.}
  \item{digits}{significant digits of the printed losses.}
  \item{object}{the result, fitted with \code{refit = TRUE}.}
  \item{newdata}{new data for the refitted model.}
}
\details{
  Folds are stratified: by event status for \code{"cox"}, \code{"aft"} and
  \code{"pexp"} (rows with events), by event type for \code{"finegray"} and
  \code{"competing"}, by class for \code{"binary"}; \code{"regression"}
  folds are random. With \code{strata}, the folds are stratified by the
  stratum crossed with these: the rows of one stratum are dealt to the folds
  one after another, so that a stratum with at least k rows (or groups) is
  in every fold, and one with fewer is in as many folds as it has rows. A
  stratum whose rows all lie in one fold is an error, since that fold's
  training rows would have no baseline hazard for it. Within each stratum
  the rows are shuffled and dealt to the folds in turn, so every fold has
  nearly the same share of each stratum. The shuffle uses \code{seed}; a \code{NULL} seed is drawn from
  R's generator, so \code{\link{set.seed}} makes the folds reproducible. The
  same seed is used by every fold's fit and by the refit.

  Each fold's fit is \code{quoria(...)} (or \code{quoria_competing(...)}) on
  the other folds with the held-out fold as \code{valid} data and no early
  stopping. The native validation loss is a sum over the held-out rows
  (the negative log partial likelihood for Cox-type models, with risk sets
  among the held-out rows of each stratum); it is divided by the number of
  held-out rows so that folds of different sizes count alike. With case
  weights, each held-out row's part of the loss is multiplied by its weight
  and the sum is divided by the summed weights of the held-out rows: the
  loss per unit of held-out weight, so that integer weights give the loss
  of rows repeated that many times. Every fold needs held-out rows of
  positive weight. The best iteration minimises the mean over folds; the standard
  error is the standard deviation over folds divided by \eqn{\sqrt{k}}.
  Factor codes are computed on each fold's training rows, as a fit on those
  rows alone would; levels missing from them become missing values in the
  held-out rows, and the warnings of all folds are given once at the end.
}
\section{Parallel folds and progress}{
  Every fold's fit is a future (\code{future.apply::future_lapply()}, when
  \pkg{future.apply} is installed), so \code{future::plan()} decides where
  the folds run: \code{plan(multisession, workers = 2)}, \code{plan(cluster,
  workers = )} or a batch backend. Workers must have \pkg{quoria} installed
  in their libraries (an error says so otherwise). The result is the same,
  bit for bit, whatever the plan: the folds come from the seed in this
  session, every fit is reproducible for every number of threads, and no fit
  draws from R's generator. When \code{n_threads} is not given and the plan
  is not sequential, each fold's fit uses one thread, so that the workers do
  not claim every core each; set \code{n_threads} to choose otherwise. The
  refit runs in this session with \code{n_threads} as given or
  \code{\link{quoria}}'s default.

  Each finished fold reports to \pkg{progressr} when it is installed:
  \code{progressr::with_progress(quoria_cv(...))} shows a progress bar,
  from any plan. Without it nothing is shown. To compare several settings on
  the same folds, see \code{\link{quoria_tune}}.
}
\value{
  An object of class \code{"quoria_cv"}: a list with \code{history} (a data
  frame of \code{iteration}, \code{mean} and \code{se} of the validation
  loss per held-out row), \code{fold_history} (iterations x folds),
  \code{best_iteration}, \code{best_iteration_1se} (the fewest trees whose
  mean loss is within one standard error of the best), \code{folds} (the
  fold of every row), \code{nfold}, \code{objective}, \code{stratified},
  \code{n}, \code{weighted} (whether case weights were given),
  \code{seed}, \code{params}, \code{model} (the refitted model or
  \code{NULL}) and \code{call}.
}
\seealso{\code{\link{quoria}}, \code{\link{quoria_tune}},
  \code{\link{concordance.quoria}}}
\examples{
library(survival)
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
cv <- quoria_cv(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 100,
                learning_rate = 0.05, max_depth = 2, seed = 1, n_threads = 2,
                refit = TRUE)
cv
plot(cv)
head(predict(cv, d))
}
\keyword{models}
