# Every bad argument is an R error of class "talvoren_error" with a message
# that names it; R itself never falls over.

test_that("bad arguments of indscal() stop with a message naming them", {
  v <- planted()
  asym <- v
  asym[1, 2, 3] <- 5
  na <- v
  na[2, 4, 1] <- NA
  inf <- v
  inf[3, 5, 2] <- Inf
  cases <- list(
    list(quote(indscal("a")), "delta must be a list"),
    list(quote(indscal(list())), "delta holds no matrices"),
    list(quote(indscal(list(matrix(1:6 + 0, 2)))), "matrix 1 of delta must be"),
    list(quote(indscal(list(diag(3), diag(4)))), "matrix 2 of delta has 4 stimuli, matrix 1 has 3"),
    list(quote(indscal(array(0, c(3, 4, 2)))), "n x n x K array, not 3 x 4 x 2"),
    list(quote(indscal(array(0, c(1, 1, 2)))), "at least 2 stimuli"),
    list(quote(indscal(na)), "missing cell at row 2, column 4 but not at row 4, column 2"),
    list(quote(indscal(inf)), "subject 2 holds a value that is not finite at row 3, column 5"),
    list(quote(indscal(asym)), "subject 3 is not symmetric: row 1, column 2"),
    list(quote(indscal(v[1:8, 1:8, ], cv = 29)),
         "the number of folds \\(29\\) is more than the 28 present pairs of subject 1 allow: give 28 or fewer"),
    list(quote(indscal(v, ndim = 11)), "ndim must be from 1 to 10, not 11"),
    list(quote(indscal(v, ndim = 2.5)), "ndim must be one whole number"),
    list(quote(indscal(v, ndim = "2")), "ndim must be one whole number"),
    list(quote(indscal(v, ndim = 2, min_ndim = 3)), "min_ndim must be from 1 to 2, not 3"),
    list(quote(indscal(v, kind = "ranks")), "kind must be one of"),
    list(quote(indscal(v, itmax = -1)), "itmax must be from 0 to 9999, not -1"),
    list(quote(indscal(v, seed = 0)), "seed must be from 1 to 9999, not 0"),
    list(quote(indscal(v, seed = NA)), "seed must be one whole number"),
    list(quote(indscal(v, start = matrix(0, 9, 3))), "the start must be 9 x 2 \\(stimuli x ndim\\), not 9 x 3"),
    list(quote(indscal(v, start = "x")), "start must be NULL or a numeric matrix"),
    list(quote(indscal(v, start = matrix(NA_real_, 9, 2))), "start holds a missing value"),
    list(quote(indscal(v, starts = 0)), "the number of starts must be at least 1"),
    list(quote(indscal(v, starts = 5000)), "the number of starts must be at most 2048"),
    list(quote(indscal(v, bootstrap = -1)), "bootstrap resamples must be 0 or more"),
    list(quote(indscal(v[, , 1], bootstrap = 5)), "the bootstrap over subjects needs at least 2"),
    list(quote(indscal(v[, , 1:3], split_half = TRUE)), "split halves need at least 4"),
    list(quote(indscal(v, split_half = NA)), "split_half must be TRUE or FALSE"),
    list(quote(indscal(v, boot_seed = -1)), "boot_seed must be one whole number"),
    list(quote(indscal(v, threads = 0)), "threads must be from 1 to 1024, not 0")
  )
  for (c in cases) {
    e <- tryCatch(eval(c[[1]]), error = function(e) e)
    expect_s3_class(e, "talvoren_error")
    expect_match(conditionMessage(e), c[[2]], label = deparse(c[[1]]))
  }
})

test_that("bad arguments of run_deck() and read_result() stop with a message naming them", {
  expect_error(run_deck("no such deck"), "cannot open the deck \"no such deck\"", class = "talvoren_error")
  expect_error(run_deck(1), "path must be the name of one deck file", class = "talvoren_error")
  deck <- file.path(source_dir(), "examples", "study", "deck.txt")
  expect_error(run_deck(deck, starts = 0), "starts must be at least 1", class = "talvoren_error")
  expect_error(run_deck(deck, capacity = -1), "capacity must be from 0", class = "talvoren_error")
  expect_error(run_deck(deck, problem = 2), "the deck has no problem 2: it holds 1", class = "talvoren_error")
  expect_error(run_deck(deck, labels = "missing.csv"), "cannot open the labels file", class = "talvoren_error")
  expect_error(read_result("no such file"), "cannot open the JSON result", class = "talvoren_error")
  bad <- tempfile()
  writeLines("{ not json", bad)
  expect_error(read_result(bad), "cannot be read", class = "talvoren_error")
  writeLines("{\"format\": \"other\"}", bad)
  expect_error(read_result(bad), "is not a TALVOREN result", class = "talvoren_error")
})

test_that("a deck that fails stops with the program's message and keeps what was written", {
  deck <- tempfile()
  writeLines(c("   2   1   2   3", "  10   2   0  -1   1", "T", "(3F4.1)", " 1.0", " 2.0 x.0"), deck)
  e <- tryCatch(run_deck(deck), error = function(e) e)
  expect_s3_class(e, "talvoren_error")
  expect_match(conditionMessage(e), "x.0")
  expect_match(e$report, "T")
  # A report message stops the run with a warning and the object.
  stopped <- tempfile()
  writeLines(c("   2   1   2   3", "  10   2   0  -1   1", "T", "MY", "   0"), stopped)
  expect_warning(fit <- run_deck(stopped), "the deck stopped")
  expect_identical(fit$outcome, "stopped")
})

test_that("a report message that stops a fit is a warning with the passes before it kept", {
  v <- planted(n = 5, K = 3)
  start <- cbind(0:4, 0)
  expect_warning(fit <- indscal(v, ndim = 2, min_ndim = 1, start = start), "R CANNOT BE INVERTED")
  expect_identical(fit$outcome, "stopped")
  expect_identical(fit$messages, "R CANNOT BE INVERTED")
})

test_that("run_deck reads a deck in pieces and refuses what is no deck", {
  skip_on_os("windows")
  expect_error(run_deck("/dev/zero"), "has a line longer than 1048576 columns; it is no card deck", fixed = TRUE)
})

test_that("the choices of the signatures are the names the library gives", {
  for (f in list(indscal, run_deck))
    for (option in c("transform", "ties"))
      expect_identical(eval(formals(f)[[option]]), talvoren:::.names_cpp(option))
  expect_identical(eval(formals(indscal)$kind), talvoren:::.names_cpp("kind"))
})
