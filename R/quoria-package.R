# The package's help page, what its namespace imports and registers, and
# the functions of survival it exports again.

#' Fast Gradient-Boosted Trees for Regression, Classification and Survival
#'
#' @description
#' Gradient-boosted ensembles of histogram-based decision trees with a
#' multi-threaded C++ core. \code{\link{quoria}} fits squared-error regression,
#' logistic classification, the Cox model, an accelerated failure time model
#' with normal errors, piecewise-exponential (Poisson) hazards and the
#' Fine-Gray subdistribution hazard; \code{\link{quoria_competing}} fits the
#' cause-specific Cox hazards of several competing causes together on trees
#' that share their splits.
#'
#' Both take a formula and a data frame, factors and characters included, or
#' a feature matrix and a response. \code{\link{quoria_cv}} chooses the
#' number of trees by cross-validation; \code{\link[=concordance.quoria]{concordance}}
#' and \code{\link{brier_score}} measure predictions on new data. The
#' vignette, \code{vignette("quoria")}, walks through every objective on
#' real data.
#'
#' Fits are reproducible bit for bit for a given \code{seed}, whatever the
#' number of threads. \code{\link[=predict.quoria]{predict}} returns scores,
#' their natural transforms, survival curves and cumulative incidences;
#' \code{\link{importance}}, \code{\link[=plot.quoria]{plot}},
#' \code{\link[=summary.quoria]{summary}} inspect a fit.
#'
#' @seealso
#' \code{\link{quoria}}, \code{\link{quoria_competing}},
#' \code{\link{quoria_cv}}
#' @name quoria-package
#' @docType package
#' @aliases quoria-package
#' @keywords package
#' @useDynLib quoria, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom RcppParallel RcppParallelLibs
#' @importFrom stats predict fitted getCall formula
NULL

#' Objects Exported from Other Packages
#'
#' @description
#' These objects are imported from \pkg{survival} and exported again so that
#' formulas and measures work with only quoria attached:
#' \describe{
#'   \item{survival}{\code{\link[survival]{Surv}},
#'     \code{\link[survival]{concordance}}}
#' }
#' @docType import
#' @name reexports
#' @aliases reexports Surv concordance
#' @keywords internal
#' @importFrom survival Surv concordance
#' @export Surv concordance
NULL
