library(testthat)
library(quoria)

test_check("quoria")
