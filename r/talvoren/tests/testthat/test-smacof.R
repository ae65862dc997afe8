# The fields and plots as users of R's individual-differences scaling know
# them, and the groups of a labels file.

test_that("gspace, conf, cweights, confdist, stress, dhat, spp, delta, ndim and niter", {
  fit <- indscal(study, ndim = 2)
  p <- fit$passes[["2"]]
  expect_identical(fit$gspace, p$conf)
  expect_length(fit$conf, 8L)
  expect_identical(names(fit$conf), fit$subjects)
  for (k in c(1L, 8L)) {
    expect_identical(fit$conf[[k]], `dimnames<-`(p$conf %*% diag(sqrt(p$weights[k, ])), dimnames(p$conf)))
    expect_equal(unname(diag(fit$cweights[[k]])^2), unname(p$weights[k, ]), tolerance = 1e-15)
    expect_equal(as.vector(fit$confdist[[k]]), as.vector(stats::dist(fit$conf[[k]])))
  }
  expect_identical(fit$stress, p$distance_fit$stress)
  expect_null(fit$dhat)
  expect_null(fit$spp)
  expect_identical(as.matrix(fit$delta[[3]]), as.matrix(study[[3]]))
  expect_identical(c(fit$ndim, fit$niter), c(2L, p$iterations))

  # With the stress fit the fields are the stress fit's.
  s <- indscal(study, ndim = 2, fit = "stress", transform = "ordinal")
  sf <- s$passes[["2"]]$stress_fit
  expect_identical(s$gspace, sf$conf)
  expect_identical(s$stress, s$passes[["2"]]$stress)
  expect_identical(s$niter, sf$iterations)
  expect_s3_class(s$dhat[[1]], "dist")
  expect_identical(as.vector(s$dhat[[2]])[1:3], unname(sf$disparities[2, c(1, 2, 4)]))  # (2,1), (3,1), (4,1)
  expect_equal(sum(s$spp), 100)
  expect_identical(names(s$spp), s$stimuli)
  # Stress per stimulus: each pair's squared residuals over the subjects, shared by its two stimuli.
  res <- as.matrix(talvoren:::.pairs_dist(colSums((sf$disparities - sf$distances)^2), s$stimuli))
  expect_equal(unname(s$spp[5]), 100 * sum(res[5, ]) / sum(res))
})

test_that("groups come through run_deck() and read_result()", {
  deck <- file.path(source_dir(), "examples", "csv", "deck.txt")
  labels <- tempfile(fileext = ".csv")
  rows <- read.csv(paste0(deck, ".labels.csv"), colClasses = "character")
  rows$group <- ifelse(rows$kind == "subject", ifelse(as.integer(rows$number) %% 2 == 1, "odd", ""), "")
  write.csv(rows, labels, row.names = FALSE, quote = FALSE)
  run <- run_deck(deck, labels = labels)
  expect_identical(unname(run$groups), c("odd", "", "odd", "", "odd", ""))
  expect_identical(names(run$groups), run$subjects)
  there <- cli_result(deck, c("--labels", shQuote(labels)))
  expect_identical(there$groups, run$groups)
  expect_null(indscal(study)$groups)
})

test_that("summary() shows the cross-validation", {
  fit <- indscal(study, ndim = 3, min_ndim = 1, cv = 4)
  s <- summary(fit)
  expect_identical(s$cross_validation$chosen_dim, fit$cross_validation$chosen_dim)
  out <- capture.output(print(s))
  expect_true(any(grepl("Cross-validation over 4 folds", out)))
  expect_true(any(grepl(sprintf("chooses %d dimension", fit$cross_validation$chosen_dim), out)))
  expect_false(any(grepl("Cross-validation", capture.output(print(summary(indscal(study)))))))
})

# The picture a plot draws on a PNG device, as an array of RGB values.
picture <- function(draw, width = 500, height = 500) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width, height = height, type = "cairo")
  ok <- FALSE
  on.exit(if (!ok) grDevices::dev.off())
  draw()
  grDevices::dev.off()
  ok <- TRUE
  png::readPNG(file)[, , 1:3]
}
inked <- function(img) mean(apply(img, c(1, 2), min) < 0.8)
# Pixels near a colour "#rrggbb".
near <- function(img, colour, tol = 0.12) {
  rgb <- grDevices::col2rgb(colour)[, 1] / 255
  sum(abs(img[, , 1] - rgb[1]) < tol & abs(img[, , 2] - rgb[2]) < tol & abs(img[, , 3] - rgb[3]) < tol)
}

test_that("every plot.type draws its own picture", {
  skip_if_not_installed("png")
  als <- indscal(study, ndim = 2, min_ndim = 1, bootstrap = 8)
  stress <- indscal(study, ndim = 2, fit = "stress", transform = "ordinal")
  shots <- list(
    confplot = picture(function() plot(als, plot.type = "confplot")),
    conf = picture(function() plot(als, "conf")),
    weights = picture(function() plot(als, "weights")),
    scree = picture(function() plot(als, "scree")),
    Shepard = picture(function() plot(stress, plot.type = "Shepard")),
    shepard = picture(function() plot(stress, "shepard")),
    shepard_als = picture(function() plot(als, plot.type = "Shepard")),
    stressplot = picture(function() plot(stress, plot.type = "stressplot")),
    bubbleplot = picture(function() plot(stress, plot.type = "bubbleplot")),
    resplot = picture(function() plot(stress, plot.type = "resplot")),
    one = picture(function() plot(als, "conf", dim = 1))
  )
  for (n in names(shots)) expect_gt(inked(shots[[n]]), 0.01, label = n)
  # The old names are the same pictures; the others are all different ones
  # (a plot.type that fell back to the configuration would repeat it).
  expect_identical(shots$confplot, shots$conf)
  expect_identical(shots$Shepard, shots$shepard)
  distinct <- shots[c("confplot", "weights", "scree", "Shepard", "shepard_als", "stressplot", "bubbleplot",
                      "resplot", "one")]
  for (a in seq_along(distinct)) for (b in seq_along(distinct)) if (a < b)
    expect_false(identical(distinct[[a]], distinct[[b]]), label = paste(names(distinct)[c(a, b)], collapse = " vs "))
  # The bubbles are drawn in their colour; the Shepard diagram's step lines in black over its points.
  expect_gt(near(shots$bubbleplot, grDevices::adjustcolor("firebrick", 0.2, offset = c(0.8, 0.8, 0.8, 0))), 200)
  expect_gt(near(shots$Shepard, "#000000", 0.25), 300)
  expect_identical(picture(function() plot(als, which = "weights")), shots$weights)  # the former argument's name
  expect_error(plot(als, plot.type = "bubble"), "plot.type must be one of \"confplot\"")
  expect_error(plot(als, plot.type = "bubbleplot"), "the stress per stimulus of the stress fit")
  expect_error(plot(run_deck(file.path(source_dir(), "examples", "csv", "deck.txt")), plot.type = "Shepard"),
               "needs the data")
})

test_that("subjects in their groups' colours and legends off the data", {
  skip_if_not_installed("png")
  deck <- file.path(source_dir(), "examples", "csv", "deck.txt")
  labels <- tempfile(fileext = ".csv")
  rows <- read.csv(paste0(deck, ".labels.csv"), colClasses = "character")
  rows$group <- ifelse(rows$kind == "subject", ifelse(as.integer(rows$number) <= 3, "young", "old"), "")
  write.csv(rows, labels, row.names = FALSE, quote = FALSE)
  run <- run_deck(deck, labels = labels)
  img <- picture(function() plot(run, "weights"))
  expect_gt(near(img, "#1b6ca8"), 30)  # three points, their rays and the legend's key
  expect_gt(near(img, "#d1495b"), 30)
  # The legend stands above the plot region: its keys, in the group colours, lie in the top margin.
  top <- img[1:60, , ]
  expect_gt(near(top, "#1b6ca8"), 10)
  expect_gt(near(top, "#d1495b"), 10)
})

test_that("labels are placed without overlapping one another", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot(c(0, 1), c(0, 1), type = "n")
  # Four long names at almost one point, as cars of one make in a space.
  x <- c(0.5, 0.505, 0.51, 0.5)
  y <- c(0.5, 0.5, 0.505, 0.51)
  labels <- c("Mazda RX4", "Mazda RX4 Wag", "Datsun 710", "Hornet 4 Drive")
  at <- talvoren:::.label_places(x, y, labels)
  w <- graphics::strwidth(labels, cex = 0.8)
  h <- graphics::strheight("Mg", cex = 0.8)
  for (a in 1:3) for (b in (a + 1):4) {
    apart_x <- abs(at[a, 1] - at[b, 1]) >= (w[a] + w[b]) / 2
    apart_y <- abs(at[a, 2] - at[b, 2]) >= h
    expect_true(apart_x || apart_y, label = paste(labels[a], "and", labels[b]))
  }
})
