library(testthat)
library(talvoren)

test_check("talvoren")
