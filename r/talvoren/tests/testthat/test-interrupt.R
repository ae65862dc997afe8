# A long fit gives way to the user's interrupt: an R process running one
# is sent SIGINT and ends with R's interrupt condition, not a finished fit.
# The fit is sized to take some seconds (320 stimuli, 100 subjects), so that
# it is still running when the interrupt comes.

test_that("an interrupt ends a long fit with R's interrupt condition", {
  skip_on_os("windows")
  lib <- dirname(system.file(package = "talvoren"))
  started <- tempfile()
  done <- tempfile()
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(talvoren, lib.loc = %s)", deparse(lib)),
    "set.seed(1); n <- 320; K <- 100",
    "x <- matrix(rnorm(n * 6), n)",
    "d <- lapply(1:K, function(k) dist(x %*% diag(runif(6))) + abs(rnorm(n * (n - 1) / 2, sd = 3)))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(started)),
    "r <- tryCatch(indscal(d, ndim = 10, min_ndim = 1, itmax = 9999), interrupt = function(e) 'INTERRUPTED')",
    sprintf("writeLines(if (is.character(r)) r else 'FINISHED', %s)", deparse(done))), script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE)
  for (i in 1:600) if (file.exists(started) && length(readLines(started)) == 1L) break else Sys.sleep(0.05)
  expect_true(file.exists(started))
  Sys.sleep(0.3)
  tools::pskill(as.integer(readLines(started)), tools::SIGINT)
  for (i in 1:1200) if (file.exists(done)) break else Sys.sleep(0.05)
  Sys.sleep(0.1)
  expect_identical(readLines(done), "INTERRUPTED")
})
