# The methods show the object's numbers and draw them.

test_that("summary() has one row of fit per DIM, with the trust columns when asked", {
  fit <- indscal(study, ndim = 3, min_ndim = 1, bootstrap = 5, split_half = TRUE, starts = 3)
  s <- summary(fit)
  expect_identical(s$fit$DIM, 3:1)
  expect_identical(s$fit$vaf, unname(vapply(fit$passes, `[[`, 0, "vaf")))
  expect_true(all(c("core_consistency", "stability", "split_half_vaf_first") %in% names(s$fit)))
  out <- capture.output(print(s))
  expect_true(any(grepl("3 starts of the first pass", out)))
  expect_false("stability" %in% names(summary(indscal(study))$fit))
  expect_output(print(fit), "Stimulus coordinates")
})

test_that("as.data.frame() gives long tables with one row a number", {
  fit <- indscal(study, ndim = 3, min_ndim = 2)
  st <- as.data.frame(fit, table = "stimuli")
  expect_identical(nrow(st), 12L * (3L + 2L))
  row <- st[st$DIM == 2 & st$stimulus == 5 & st$dimension == 2, ]
  expect_identical(row$coordinate, unname(fit$passes[["2"]]$conf[5, 2]))
  w <- as.data.frame(fit, table = "weights")
  expect_identical(w$weight[w$DIM == 3 & w$subject == 8 & w$dimension == 1], unname(fit$weights[8, 1]))
  h <- as.data.frame(fit, table = "history")
  expect_identical(nrow(h), nrow(fit$passes[[1]]$history) + nrow(fit$passes[[2]]$history))
  expect_identical(nrow(as.data.frame(fit, table = "ellipses")), 0L)
  expect_identical(coef(fit, dim = 2), fit$passes[["2"]]$weights)
  expect_error(coef(fit, dim = 4), "no pass of 4 dimensions")
})

test_that("every plot draws to a PNG device", {
  fit <- indscal(study, ndim = 3, min_ndim = 1, bootstrap = 8)
  png <- tempfile(fileext = ".png")
  grDevices::png(png, width = 600, height = 600, type = "cairo")
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit, "conf"))
  expect_silent(plot(fit, "conf", dims = c(3, 1)))
  expect_silent(plot(fit, "conf", dim = 1))
  expect_silent(plot(fit, "weights", dim = 2))
  expect_silent(plot(fit, "scree"))
  expect_silent(plot(indscal(study), "conf"))
  expect_error(plot(fit, "conf", dims = c(1, 1)), "two different dimensions")
  # The scalar-product fit's Shepard diagram: its distances against the data.
  expect_silent(plot(fit, "shepard", dim = 2))
  expect_silent(plot(fit, "shepard", subject = "S3"))
  grDevices::dev.off()
  on.exit()
  expect_gt(file.size(png), 1000)
})

test_that("the example of the shipped data set runs", {
  expect_length(study, 8L)
  expect_s3_class(study[[1]], "dist")
  expect_identical(attr(study$S1, "Size"), 12L)
})
