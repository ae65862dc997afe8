# The numbers of the package are those of the command line, bit for bit:
# every example deck run here and through the command line's JSON, and
# fits of matrices against the command line on their equivalent deck.

test_that("run_deck() and read_result() give the command line's numbers on every example deck", {
  src <- source_dir()
  decks <- Sys.glob(file.path(src, "examples", "*", "deck*.txt"))
  expect_gt(length(decks), 4L)
  for (deck in decks) {
    problems <- run_deck(deck)$problems
    for (p in seq_len(problems)) {
      here <- run_deck(deck, problem = p)
      there <- cli_result(deck, "--threads=1", problem = p)
      expect_identical(numbers(here), numbers(there), label = sprintf("%s, problem %d", deck, p))
    }
  }
})

test_that("the trust options give the command line's results on the study deck", {
  deck <- file.path(source_dir(), "examples", "study", "deck.txt")
  here <- run_deck(deck, starts = 4, bootstrap = 12, boot_seed = 99, split_half = TRUE, threads = 2)
  there <- cli_result(deck, c("--starts=4", "--bootstrap=12", "--seed=99", "--split-half"))
  expect_identical(numbers(here), numbers(there))
  expect_equal(here$passes[["2"]]$bootstrap$fitted, 12L)
  expect_equal(nrow(here$starts$runs), 4L)
  # The report and punch are the program's files.
  report <- tempfile()
  punch <- tempfile()
  system2(cli(), c(shQuote(deck), "--quiet", "-o", report, "-p", punch, "--starts=4", "--bootstrap=12", "--seed=99",
                   "--split-half"), stdout = FALSE, stderr = FALSE)
  expect_identical(charToRaw(here$report), readBin(report, "raw", file.size(report)))
  expect_identical(charToRaw(here$punch), readBin(punch, "raw", file.size(punch)))
})

test_that("cross-validation and non-negative weights give the command line's results", {
  # The study's planted two dimensions, and one.
  cards <- readLines(file.path(source_dir(), "examples", "study", "deck.txt"))
  cards[1] <- "   2   1   8  12"
  deck <- tempfile(fileext = ".txt")
  writeLines(cards, deck)
  here <- run_deck(deck, cv = 4, nonnegative = TRUE, boot_seed = 3, threads = 2)
  there <- cli_result(deck, c("--cv=4", "--nonnegative-weights", "--seed=3"))
  expect_identical(numbers(here), numbers(there))
  cv <- here$cross_validation
  expect_equal(c(cv$folds, cv$seed), c(4, 3))
  expect_identical(cv$table$dim, vapply(here$passes, `[[`, 0L, "dim", USE.NAMES = FALSE))
  expect_identical(dim(cv$fold_errors), c(nrow(cv$table), 4L))
  best <- which.min(cv$table$mean)
  within <- cv$table$mean <= cv$table$mean[best] + cv$table$standard_error[best]
  expect_identical(cv$chosen_dim, min(cv$table$dim[within]))
  for (p in here$passes) {
    expect_true(all(p$weights >= 0))
    expect_identical(p$weights_at_bound, p$weights == 0)
  }
  plain <- run_deck(deck)
  expect_null(plain$cross_validation)
  expect_null(plain$passes[[1L]]$weights_at_bound)
  expect_error(run_deck(deck, cv = 1), "cv must be from 2")
  expect_error(indscal(study, cv = 1), "cv must be from 2")
  fitted <- indscal(study, ndim = 2, min_ndim = 1, cv = 3, nonnegative = TRUE)
  expect_identical(fitted$cross_validation$table$dim, c(2L, 1L))
  expect_true(all(fitted$weights >= 0))
})

test_that("the doubts and the verdict reach R as the command line gives them", {
  # The example study's 3-dimensional solution overfits (its core
  # consistency is far below zero); its halves agree in 2.
  deck <- file.path(source_dir(), "examples", "study", "deck.txt")
  expect_warning(here <- run_deck(deck, split_half = TRUE), "the data support 2 dimensions")
  there <- cli_result(deck, "--split-half")
  expect_identical(names(here$warnings), "overfit")
  expect_identical(here$warnings, there$warnings)
  expect_identical(here$verdict, there$verdict)
  expect_identical(here$verdict$DIM, 2L)
  expect_identical(here$verdict$basis, "split_half")
  expect_true(here$verdict$agree)
  four <- planted()[1:4, 1:4, ]
  expect_error(indscal(four, ndim = 4), "ndim must be below the number of stimuli: 4 stimuli span at most 3 dimensions")
  expect_length(suppressWarnings(indscal(four, ndim = 3, min_ndim = 1))$passes, 3L)
})

test_that("indscal() gives the numbers of the command line on the equivalent deck, for every kind", {
  cli()
  cases <- list(
    list(kind = "dissimilarities", irdata = 7L, ndim = 3L, min = 1L, products = FALSE),
    list(kind = "similarities", irdata = 6L, ndim = 2L, min = 2L, products = FALSE, negate = TRUE),
    list(kind = "distances", irdata = 3L, ndim = 2L, min = 1L, products = FALSE),
    list(kind = "correlations", irdata = 4L, ndim = 2L, min = 1L, products = TRUE),
    list(kind = "normalized_correlations", irdata = -4L, ndim = 2L, min = 2L, products = TRUE),
    list(kind = "covariances", irdata = 5L, ndim = 3L, min = 2L, products = TRUE),
    list(kind = "normalized_covariances", irdata = -5L, ndim = 2L, min = 1L, products = TRUE, start = TRUE)
  )
  for (c in cases) {
    v <- planted(products = c$products)
    if (isTRUE(c$negate)) v <- -v
    start <- if (isTRUE(c$start)) matrix(sin(1.7 * seq_len(9 * c$ndim)), 9) else NULL
    fit <- indscal(v, ndim = c$ndim, min_ndim = c$min, kind = c$kind, itmax = 30, seed = 41, start = start)
    deck <- equivalent_deck(v, c$irdata, c$ndim, c$min, 30L, 41L, start)
    there <- cli_result(deck)
    expect_identical(fit$passes, there$passes, label = c$kind)
    expect_equal(length(fit$passes), c$ndim - c$min + 1L)
    expect_identical(fit$kind, c$kind)
  }
})

test_that("indscal() of the shipped study equals the study deck without its punch", {
  # A fit punches nothing and has the plots on, as a deck of make-deck
  # does: the plots' point order search changes the start of the later
  # passes in the last bits.
  cards <- readLines(file.path(source_dir(), "examples", "study", "deck.txt"))
  cards[2] <- "  50   2  -1   0 123"
  deck <- tempfile(fileext = ".txt")
  writeLines(cards, deck)
  fit <- indscal(study, ndim = 3, min_ndim = 2, starts = 3, bootstrap = 6, split_half = TRUE)
  there <- cli_result(deck, c("--starts=3", "--bootstrap=6", "--split-half"))
  strip <- function(x) lapply(x, function(p) { p$conf <- unname(p$conf); p$weights <- unname(p$weights)
    p$initial <- unname(p$initial); p$subject_correlations <- unname(p$subject_correlations)
    p$bootstrap$stimuli$name <- p$bootstrap$ellipses$name <- p$bootstrap$weights$name <- NULL
    p$distance_fit <- lapply(p$distance_fit, unname)
    p$stress_per_point <- unname(p$stress_per_point); dimnames(p$private_spaces) <- NULL; p })
  expect_identical(strip(fit$passes), strip(there$passes))
  expect_identical(fit$starts, there$starts)
  expect_identical(unname(fit$split_half$passes), unname(there$split_half$passes))
})

test_that("a list of dist objects, a list of matrices and an array give the same fit", {
  a <- array(unlist(lapply(study, as.matrix)), c(12, 12, 8),
             dimnames = list(attr(study[[1]], "Labels"), NULL, names(study)))
  m <- lapply(study, as.matrix)
  fits <- list(indscal(study), indscal(m), indscal(a))
  for (f in fits[-1]) expect_identical(f$passes, fits[[1]]$passes)
  expect_identical(indscal(study, threads = 3)$passes, fits[[1]]$passes)
})

test_that("indscal() asks for the stress fit as the command line does, and takes NA cells as missing", {
  cards <- readLines(file.path(source_dir(), "examples", "study", "deck.txt"))
  cards[2] <- "  50   2  -1   0 123"
  deck <- tempfile(fileext = ".txt")
  writeLines(cards, deck)
  fit <- indscal(study, ndim = 3, min_ndim = 2, fit = "stress", transform = "ordinal", ties = "secondary")
  there <- cli_result(deck, c("--fit=stress", "--transform=ordinal", "--ties=secondary"))
  for (d in c("3", "2")) {
    expect_true(is.numeric(fit$passes[[d]]$stress), label = d)
    expect_identical(fit$passes[[d]]$stress, there$passes[[d]]$stress, label = d)
    expect_identical(unname(fit$passes[[d]]$stress_per_subject), unname(there$passes[[d]]$stress_per_subject))
    expect_identical(unname(fit$passes[[d]]$dhat), unname(there$passes[[d]]$dhat))
    expect_identical(fit$passes[[d]]$stress_fit$ties, "secondary")
  }
  expect_null(indscal(study)$passes[["2"]]$stress)

  # Subject 1's pair (2, 1) missing: the stress fit leaves it out.
  holed <- lapply(study, as.matrix)
  holed[[1]][2, 1] <- holed[[1]][1, 2] <- NA
  h <- indscal(holed, ndim = 2, fit = "stress")
  expect_true(is.numeric(h$passes[["2"]]$stress))
  expect_true(is.na(h$passes[["2"]]$dhat[1, 1]))
  expect_false(anyNA(h$passes[["2"]]$dhat[2, ]))

  # Several starts of the stress fit, the best kept; a fit stopped by its
  # limit warns with the call to make, and the bad criterion is refused.
  s <- indscal(study, ndim = 2, fit = "stress", transform = "ordinal", starts = 3)$passes[["2"]]$stress_fit
  expect_identical(s$starts$kind, c("solution", "classical", "random"))
  expect_identical(s$starts$stress[s$kept], min(s$starts$stress))
  expect_warning(cut <- indscal(study, ndim = 2, fit = "stress", stress_iterations = 2),
                 "stopped at its limit of 2 iterations.*indscal\\(\\.\\.\\., stress_iterations = 200000\\)")
  expect_identical(cut$passes[["2"]]$stress_fit$ending, "iteration_limit")
  expect_error(indscal(study, fit = "stress", stress_criterion = NaN), "stress_criterion must be one finite number",
               class = "talvoren_error")

  diag_na <- holed
  diag_na[[2]][3, 3] <- NA
  expect_error(indscal(diag_na), "missing value on the diagonal: subject 2, row 3, column 3", class = "talvoren_error")
  expect_error(indscal(study, fit = "smacof"), "fit must be one of \"als\", \"stress\"", class = "talvoren_error")
  expect_error(indscal(study, transform = "log"), "transform must be one of", class = "talvoren_error")
  # Settings of a stress fit that nothing runs, as Python and the command line refuse them.
  expect_error(indscal(study, transform = "ordinal"), "set the stress fit, which runs with fit = \"stress\" or cv only",
               class = "talvoren_error")
})
