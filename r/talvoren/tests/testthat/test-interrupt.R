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

# The interrupt is also asked for between the resamples of the bootstrap,
# the folds of cross-validation and the starts, and within a second.
interrupt_latency <- function(call) {
  lib <- dirname(system.file(package = "talvoren"))
  started <- tempfile()
  done <- tempfile()
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(talvoren, lib.loc = %s)", deparse(lib)),
    "set.seed(1); n <- 60; K <- 100",
    "x <- matrix(rnorm(n * 2), n)",
    "d <- lapply(1:K, function(k) dist(x %*% diag(runif(2))) + abs(rnorm(n * (n - 1) / 2, sd = 0.05)))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(started)),
    sprintf("r <- tryCatch(%s, interrupt = function(e) 'INTERRUPTED')", call),
    sprintf("writeLines(c(if (is.character(r)) r else 'FINISHED', format(as.numeric(Sys.time()), digits = 15)), %s)",
            deparse(done))), script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE)
  for (i in 1:600) if (file.exists(started) && length(readLines(started)) == 1L) break else Sys.sleep(0.05)
  Sys.sleep(0.5)
  sent <- as.numeric(Sys.time())
  tools::pskill(as.integer(readLines(started)), tools::SIGINT)
  for (i in 1:1200) if (file.exists(done) && length(readLines(done)) == 2L) break else Sys.sleep(0.02)
  out <- readLines(done)
  list(how = out[1], after = as.numeric(out[2]) - sent)
}

test_that("an interrupt ends the bootstrap, the folds and the starts within a second", {
  skip_on_os("windows")
  for (call in c("indscal(d, ndim = 3, min_ndim = 2, bootstrap = 10000)",
                 "indscal(d, ndim = 3, min_ndim = 2, cv = 60)",
                 "indscal(d, ndim = 3, min_ndim = 2, itmax = 400, starts = 2048)")) {
    got <- interrupt_latency(call)
    expect_identical(got$how, "INTERRUPTED", label = call)
    expect_lt(got$after, 1, label = call)
  }
})
