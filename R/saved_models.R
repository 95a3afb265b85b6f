# Competing-risks models are of class c("quoria_competing", "quoria"), so that
# the methods of "quoria" serve them. Models saved by earlier builds carry the
# class "quoria_competing" alone; these names lead them to the same methods.
#' @include methods.R metrics.R predict.R riskregression.R
NULL

#' @rdname predict.quoria
#' @export
predict.quoria_competing <- predict.quoria

#' @rdname fitted.quoria
#' @export
fitted.quoria_competing <- fitted.quoria

#' @rdname fitted.quoria
#' @export
getCall.quoria_competing <- getCall.quoria

#' @rdname fitted.quoria
#' @export
formula.quoria_competing <- formula.quoria

#' @rdname summary.quoria
#' @export
print.quoria_competing <- print.quoria

#' @rdname summary.quoria
#' @export
summary.quoria_competing <- summary.quoria

#' @rdname plot.quoria
#' @export
plot.quoria_competing <- plot.quoria

#' @rdname importance
#' @export
#' @exportS3Method ranger::importance quoria_competing
importance.quoria_competing <- importance.quoria

#' @rdname concordance.quoria
#' @export
concordance.quoria_competing <- concordance.quoria

#' @rdname predictRisk.quoria
#' @method predictRisk quoria_competing
#' @exportS3Method riskRegression::predictRisk quoria_competing
predictRisk.quoria_competing <- predictRisk.quoria

#' @rdname predictRisk.quoria
#' @export
`$.quoria_competing` <- `$.quoria`

#' @rdname predictRisk.quoria
#' @export
`$<-.quoria_competing` <- `$<-.quoria`
