# Scores a small hand-built model on airquality: ozone above its median,
# split first on temperature, then on wind.
library(quoria)
aq <- as.matrix(datasets::airquality[, c("Temp", "Wind")])
tree <- list(feature = c(0L, -1L, 1L, -1L, -1L), threshold = c(1L, -1L, 1L, -1L, -1L),
             missing_left = c(TRUE, TRUE, TRUE, TRUE, TRUE),
             left = c(1L, -1L, 3L, -1L, -1L), right = c(2L, -1L, 4L, -1L, -1L),
             value = c(0, -1.5, 0, 1.2, 0.3))
model <- list(init_score = 0, cuts = list(80, 10), trees = list(tree), learning_rate = 1)
score <- .Call(quoria:::quoria_predict_cpp, model, aq, NULL)
high <- datasets::airquality$Ozone > median(datasets::airquality$Ozone, na.rm = TRUE)
print(table(score = round(score, 2), ozone_above_median = high, useNA = "ifany"))
