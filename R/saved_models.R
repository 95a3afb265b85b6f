# Competing-risks models are of class c("quoria_competing", "quoria"), so that
# the methods of "quoria" serve them. Models saved by earlier builds carry the
# class "quoria_competing" alone; these names lead them to the same methods.
#' @include methods.R metrics.R predict.R riskregression.R
NULL

predict.quoria_competing <- predict.quoria
fitted.quoria_competing <- fitted.quoria
getCall.quoria_competing <- getCall.quoria
formula.quoria_competing <- formula.quoria
print.quoria_competing <- print.quoria
summary.quoria_competing <- summary.quoria
plot.quoria_competing <- plot.quoria
importance.quoria_competing <- importance.quoria
concordance.quoria_competing <- concordance.quoria
predictRisk.quoria_competing <- predictRisk.quoria
`$.quoria_competing` <- `$.quoria`
`$<-.quoria_competing` <- `$<-.quoria`
