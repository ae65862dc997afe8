# The interpretation of indscal()'s solution: the numbers of the command
# line on the equivalent deck, and what a planted property and the
# solution as its own target give.

test_that("properties, target and permutations give the command line's numbers", {
  v <- planted(n = 9, K = 5)
  plain <- indscal(v, ndim = 2, min_ndim = 1, kind = "distances", itmax = 30, seed = 41)
  x <- plain$passes[["2"]]$conf
  # Rounded, so that the CSV files of the command line hold the same values.
  properties <- round(cbind(planted = x[, 1] - 2 * x[, 2], other = seq_len(9)), 7)
  properties[4, "planted"] <- NA
  target <- round(x[, 2:1] %*% diag(c(1, -1)), 7)
  colnames(target) <- c("first", "second")
  fit <- indscal(v, ndim = 2, min_ndim = 1, kind = "distances", itmax = 30, seed = 41, boot_seed = 5,
                 properties = properties, target = target, permutations = 19)
  two <- fit$passes[["2"]]
  expect_equal(two$property_fits$correlation[1], 1, tolerance = 1e-6)
  expect_equal(unname(two$property_fits$weights[1, ]), c(1, -2), tolerance = 1e-5)
  expect_identical(two$property_fits$stimuli, c(8L, 9L))
  expect_equal(two$property_fits$p_value[1], 1 / 20)
  expect_equal(two$target$overall, 1, tolerance = 1e-6)
  expect_identical(two$target$table$target_dimension, c(2L, 1L))
  expect_identical(two$target$table$sign, c(-1L, 1L))
  expect_identical(two$permutation$statistic, "vaf")
  expect_equal(two$permutation$p_value, 1 / 20)
  expect_equal(sum(two$stress_per_point), 100)
  expect_identical(dim(two$private_spaces), c(9L, 2L, 5L))
  expect_equal(two$private_spaces[, , 3], sweep(two$conf, 2, sqrt(pmax(two$weights[3, ], 0)), `*`),
               ignore_attr = TRUE, tolerance = 1e-6)

  # The same through the command line, the files naming the stimuli by number.
  deck <- equivalent_deck(v, 3L, 2L, 1L, 30L, 41L)
  csv <- function(m, file) {
    out <- cbind(stimulus = seq_len(nrow(m)), m)
    out[is.na(out)] <- NA
    utils::write.csv(out, file, row.names = FALSE, na = "")
    file
  }
  there <- cli_result(deck, c("--threads=2", "--seed=5", "--permutations=19",
                              "--properties", csv(properties, tempfile(fileext = ".csv")),
                              "--target", csv(target, tempfile(fileext = ".csv"))))
  expect_identical(numbers(fit)$passes, numbers(there)$passes)
  # And through run_deck(), the tables by stimulus number.
  ran <- run_deck(deck, threads = 2, boot_seed = 5, permutations = 19, properties = properties, target = target)
  expect_identical(numbers(ran)$passes, numbers(there)$passes)
  expect_error(indscal(v, properties = properties[1:3, ]), "properties must have one row per stimulus")
  expect_error(indscal(v, permutations = -1), "permutations must be from 0")
})
