# Conditions of test expressions.

# Warnings raised by `expr`, and its error message (NULL when none).
conditions_of <- function(expr) {
  warnings <- character(0)
  error <- tryCatch(withCallingHandlers(
    {
      expr
      NULL
    },
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = conditionMessage)
  list(warnings = warnings, error = error)
}
