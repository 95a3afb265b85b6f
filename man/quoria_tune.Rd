\name{quoria_tune}
\alias{quoria_tune}
\alias{quoria_tune.formula}
\alias{quoria_tune.default}
\alias{print.quoria_tune}
\alias{plot.quoria_tune}
\alias{predict.quoria_tune}
\alias{getCall.quoria_tune}
\title{Choose Settings and the Number of Trees by Cross-Validation}
\description{
  Cross-validates every setting of a grid -- combinations of
  \code{max_depth}, \code{learning_rate}, \code{min_node_size},
  \code{subsample}, \code{colsample}, \code{lambda} or any other tuning
  argument of \code{\link{quoria}} -- as \code{\link{quoria_cv}} does, on the
  same folds for every setting, choosing each setting's number of trees
  from its mean loss curve. The grid may hold the start of the trees
  (\code{init = c("zero", "linear")}): the linear model alone is then a
  candidate, and the simplest. Returns the best setting, the simplest
  setting within one standard error of it, a table of all settings, and
  optionally one of the two (the best by default; the simplest with the
  linear start in the grid) refitted on all rows. The fits of all settings and folds
  can run in parallel through the \pkg{future} framework.
}
\usage{
quoria_tune(x, ...)

\method{quoria_tune}{formula}(formula, data,
            objective = quoria_objectives(competing = TRUE),
            ..., grid = NULL, nfold = 5, folds = NULL, groups = NULL,
            refit = TRUE, select = NULL, weights, offset, subset,
            na.action = stats::na.pass)

\method{quoria_tune}{default}(x, y,
            objective = quoria_objectives(competing = TRUE),
            ..., grid = NULL, nfold = 5, folds = NULL, groups = NULL,
            refit = TRUE, select = NULL, weights = NULL, offset = NULL,
            strata = NULL, id = NULL)

\method{print}{quoria_tune}(x, digits = 4, ...)
\method{plot}{quoria_tune}(x, type = c("settings", "curves"), ...)
\method{predict}{quoria_tune}(object, newdata, ...)
\method{getCall}{quoria_tune}(x, ...)
}
\arguments{
  \item{formula, data, x, y, subset, na.action, objective, weights, offset,
    strata, id, nfold, folds, groups}{the data, the model and the folds,
    as for \code{\link{quoria_cv}}. For \code{print}, \code{plot} and
    \code{getCall}, \code{x} is the result.}
  \item{...}{settings shared by every point of the grid, as for
    \code{\link{quoria_cv}}: \code{ntrees} (the most trees tried for every
    setting), \code{seed} (the folds and every fit), \code{n_threads},
    \code{verbose}, \code{cause} for \code{"finegray"}, and tuning
    arguments that are not columns of \code{grid}. For \code{plot},
    graphical parameters; for \code{predict}, the arguments of
    \code{\link{predict.quoria}}.}
  \item{grid}{the settings to compare: a data frame with one column per
    tuning argument of \code{\link{quoria}} and one row per setting, or a
    named list of values, crossed into every combination by
    \code{\link{expand.grid}}. Any tuning argument is a possible column
    except \code{ntrees} (chosen for every setting), \code{seed} (the folds
    are the same for every setting), \code{n_threads} and \code{verbose}.
    A column may not also be given in \code{...}. \code{NULL} gives the
    default grid: \code{max_depth} 1, 3 and 6 crossed with
    \code{learning_rate} 0.05 and 0.1 (six settings), less any of the two
    given in \code{...}. The default grid keeps the zero start; add
    \code{init = c("zero", "linear")} to compare both starts (for the
    objectives with a linear start, see \code{init} in
    \code{\link{quoria}}).}
  \item{refit}{refit on all rows with the selected setting and its number
    of trees (which may be 0 with the linear start), kept as
    \code{$model}.}
  \item{select}{the choice refitted: \code{"best"} (the lowest mean loss)
    or \code{"1se"} (the one-standard-error choice). \code{NULL}:
    \code{"1se"} when the grid (or \code{...}) holds the linear start,
    \code{"best"} otherwise; see Details.}
  \item{digits}{significant digits of the printed losses.}
  \item{type}{\code{"settings"}: each setting's mean loss at its best
    iteration with one standard error either side, the best and the
    one-standard-error choices marked; \code{"curves"}: each setting's
    mean loss at every iteration.}
  \item{object}{the result, fitted with \code{refit = TRUE}.}
  \item{newdata}{new data for the refitted model.}
}
\details{
  The folds are formed once, from \code{seed} (drawn from R's generator
  when \code{NULL}), stratified and by subject as in
  \code{\link{quoria_cv}}, and every setting is scored on them: the
  differences between settings are not blurred by different splits. Every
  fold's fit grows \code{ntrees} trees with the held-out fold as validation
  data; the mean over folds of the validation loss per held-out row (per
  unit of held-out weight with case weights) at every iteration gives each
  setting's best iteration, and the standard error is the standard
  deviation over folds divided by \eqn{\sqrt{k}}. The best setting has the
  lowest mean loss at its best iteration (the first in the grid on ties).
  If the best iteration of some settings is their last, the printed result
  says so: more trees may lower their loss.

  A setting with the linear start (\code{init = "linear"}) is scored at
  iteration 0 as well: the linear model alone, fitted on each fold's
  training rows (its penalty chosen within them) and scored on the
  held-out rows by the same loss as the later iterations. Its best number
  of trees may therefore be 0; the refitted model then has no trees and
  predicts the linear score (its survival curves from the Breslow baseline
  at that score, as with trees). For the zero start, iteration 0 would be
  the objective's constant and is not a candidate.

  The one-standard-error choice (\code{best_1se}) looks at every setting
  and every number of trees whose mean loss is within one standard error
  of the best (the best mean loss plus its standard error) and takes the
  simplest, measured by the number of trees times \code{max_depth} -- the
  splits a row passes through on its way to its leaves. Ties go to the
  shallower trees, then to the lower loss, then to the earlier setting.
  With a common depth it is the fewest trees. The linear start alone (0
  trees) costs nothing and is the simplest candidate.

  \strong{Choosing between the starts.} With the linear start among the
  settings the choice refitted by default is the one-standard-error choice
  (\code{select = "1se"}), in which the linear model alone is the simplest
  candidate of all (above). It is kept unless some model with trees, from
  either start, has a mean loss lower by more than the best's standard
  error; then the model with trees of least trees x depth within that
  margin is taken. The linear model is the simpler, parametric model a
  statistician fits first, and on small data the lowest of many noisy
  cross-validated losses (every setting, every number of trees) is
  optimistic for the most flexible candidates: it too often picks the
  zero start, or too many trees on top of the linear one. The one-se
  margin (Breiman et al., 1984) guards against that optimism. A paired
  comparison on the shared folds (the fold losses are in
  \code{$fold_curves}) gives a smaller margin; it kept trees more often
  and did less well on held-out data. Without the linear start the
  default stays the lowest mean loss (\code{select = "best"}), and
  \code{best} is always the lowest mean loss, whatever is refitted.

  On lung, veteran and pbc (\pkg{survival}), held out over repeated
  splits, this choice reached the concordance of \code{coxph} on all
  three, where the lowest loss of both starts fell short on lung; see the
  evaluation vignette and \file{bench/bench_small_survival.R}.

  Each point of the grid is checked as an argument of
  \code{\link{quoria}} would be, before any fit; an error names the row of
  the grid and the argument.
}
\section{Parallel fits}{
  Every fit of a setting on a fold is a future
  (\code{future.apply::future_lapply()}, when \pkg{future.apply} is
  installed; otherwise the fits run one after another). Choose where they
  run with \code{future::plan()}: \code{plan(multisession, workers = 4)}
  on this computer, \code{plan(cluster, workers = )} on other machines, or
  a batch backend. Workers load \pkg{quoria} from their own libraries, so it
  must be installed where they look (an error says so otherwise). The
  results are the same, bit for bit, under every plan: fits are
  reproducible for every number of threads, the folds come from the seed
  in this session, and no fit draws from R's generator.

  Within a worker a fit uses \code{n_threads} threads. When
  \code{n_threads} is not given and the plan is not sequential, every fit
  in a worker uses one thread, so that several workers do not each claim
  every core; give \code{n_threads} to override this, for example with
  few workers on machines with many cores. Under the sequential plan the
  default is that of \code{\link{quoria}}. The refit runs in this session
  with \code{n_threads} as given (or the default of \code{\link{quoria}}).
}
\section{Progress}{
  Each finished fit reports to \pkg{progressr} when it is installed, from
  any worker: wrap the call in \code{progressr::with_progress()}, or set
  \code{progressr::handlers(global = TRUE)}, to see it. Nothing is shown
  otherwise. \code{verbose = TRUE} prints a line per fit as well.
}
\value{
  An object of class \code{"quoria_tune"}: a list with
  \item{best}{the best setting: a list of the grid's values for it and
    \code{ntrees}, its best number of trees (0: the linear start alone).}
  \item{best_1se}{the one-standard-error choice, in the same form.}
  \item{best_index, best_1se_index}{their rows of \code{results}.}
  \item{selected}{\code{"best"} or \code{"1se"}: the choice refitted.}
  \item{results}{a data frame: the grid, and for each setting
    \code{best_iteration}, and \code{mean} and \code{se} of the loss at it.}
  \item{curves}{matrices \code{mean} and \code{se}, iterations 1 to
    \code{ntrees} x settings: the loss curves; and vectors
    \code{start_mean} and \code{start_se}, one per setting, the loss at
    iteration 0 (the linear start alone; \code{NA} for the zero start).}
  \item{fold_curves}{for each setting, the loss of every fold (columns)
    at iterations 0 to \code{ntrees} (row \eqn{t + 1} for \eqn{t} trees;
    iteration 0 \code{NA} for the zero start).}
  \item{folds, nfold, objective, stratified, n, weighted, seed}{as for
    \code{\link{quoria_cv}}.}
  \item{params}{the settings shared by every point of the grid.}
  \item{model}{the refitted model, or \code{NULL}.}
  \item{call}{the call.}
}
\references{
  Breiman, L., Friedman, J. H., Olshen, R. A. and Stone, C. J. (1984).
  \emph{Classification and Regression Trees}. Wadsworth, Belmont.
}
\seealso{\code{\link{quoria_cv}}, \code{\link{quoria}}}
\examples{
library(survival)
tu <- quoria_tune(Surv(time, status) ~ trt + celltype + karno + age, data = veteran,
                  objective = "cox", ntrees = 60, nfold = 3, seed = 1, n_threads = 1,
                  grid = list(max_depth = 1:2, learning_rate = c(0.05, 0.1)))
tu
tu$best
plot(tu)
plot(tu, type = "curves")
head(predict(tu, veteran))

# Both starts: the linear model alone (0 trees) is the simplest candidate,
# and the one-se choice is refitted.
tl <- quoria_tune(Surv(time, status) ~ trt + celltype + karno + age, data = veteran,
                  objective = "cox", ntrees = 60, nfold = 3, seed = 1, n_threads = 1,
                  grid = list(init = c("zero", "linear"), max_depth = 1:2))
tl$best_1se
tl$model

\dontrun{
# The same search, the fits spread over two background R sessions and
# with a progress bar.
future::plan("multisession", workers = 2)
progressr::with_progress(
  tu <- quoria_tune(Surv(time, status) ~ ., data = veteran, objective = "cox",
                    ntrees = 200, seed = 1))
future::plan("sequential")
}
}
\keyword{models}
