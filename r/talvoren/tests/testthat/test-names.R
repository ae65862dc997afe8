# Names of stimuli and subjects flow from the data to every table.

test_that("names flow from dimnames, Labels and list names to every table", {
  fit <- indscal(study, ndim = 2, bootstrap = 4, split_half = TRUE)
  stimuli <- attr(study[[1]], "Labels")
  subjects <- names(study)
  expect_identical(fit$stimuli, stimuli)
  expect_identical(fit$subjects, subjects)
  p <- fit$passes[["2"]]
  expect_identical(dimnames(p$conf), list(stimuli, c("D1", "D2")))
  expect_identical(dimnames(p$weights), list(subjects, c("D1", "D2")))
  expect_identical(names(p$subject_correlations), subjects)
  expect_identical(names(p$distance_fit$subject_stress), subjects)
  expect_identical(unique(as.data.frame(fit, table = "distance_fit")$name), subjects)
  expect_identical(rownames(coef(fit)), subjects)
  expect_identical(rownames(coef(fit, "conf")), stimuli)
  expect_identical(unique(as.data.frame(fit, table = "stimuli")$name), stimuli)
  expect_identical(unique(as.data.frame(fit, table = "weights")$name), subjects)
  expect_identical(unique(as.data.frame(fit, table = "correlations")$name), subjects)
  expect_identical(unique(as.data.frame(fit, table = "bootstrap_stimuli")$name), stimuli)
  expect_identical(unique(as.data.frame(fit, table = "ellipses")$name), stimuli)
  expect_identical(unique(as.data.frame(fit, table = "bootstrap_weights")$name), subjects)
  expect_setequal(c(fit$split_half$first, fit$split_half$second), subjects)
})

test_that("an array takes its names from its dimnames; without names the numbers stand", {
  v <- planted()
  dimnames(v) <- list(letters[1:9], letters[1:9], paste0("judge", 1:5))
  fit <- indscal(v)
  expect_identical(rownames(fit$gspace), letters[1:9])
  expect_identical(rownames(fit$weights), paste0("judge", 1:5))
  accented <- v
  dimnames(accented)[[1]] <- c("caf\u00e9", "na\u00efve", letters[3:9])
  expect_identical(rownames(indscal(accented)$gspace), dimnames(accented)[[1]])
  bare <- indscal(unname(v))
  expect_identical(rownames(bare$gspace), as.character(1:9))
  expect_identical(rownames(bare$weights), as.character(1:5))
  expect_identical(unname(bare$gspace), unname(fit$gspace))
})

test_that("a labels file beside a deck names its tables, as on the command line", {
  deck <- file.path(source_dir(), "examples", "csv", "deck.txt")
  fit <- run_deck(deck)
  labels <- read.csv(paste0(deck, ".labels.csv"))
  expect_identical(fit$stimuli[1:2], labels$name[labels$kind == "stimulus"][1:2])
  expect_identical(rownames(fit$gspace), fit$stimuli)
  expect_identical(rownames(run_deck(deck, labels = FALSE)$gspace), as.character(seq_along(fit$stimuli)))
})

test_that("a title of any bytes reads the same from the library and from the JSON result", {
  deck <- tempfile(fileext = ".txt")
  cards <- readLines(file.path(source_dir(), "examples", "study", "deck.txt"))
  writeBin(c(charToRaw(paste0(cards[1:2], "\n", collapse = "")), charToRaw("CAF"), as.raw(0xE9),
             charToRaw(paste0("\n", paste0(cards[-(1:3)], "\n", collapse = "")))), deck)
  here <- run_deck(deck)
  expect_identical(here$title, "CAF\u00e9")
  expect_identical(cli_result(deck)$title, here$title)
  expect_output(print(here), "CAF")
})

test_that("a NUL byte in a title reaches R as a blank, not as an error of R", {
  deck <- tempfile(fileext = ".txt")
  cards <- readLines(file.path(source_dir(), "examples", "study", "deck.txt"))
  writeBin(c(charToRaw(paste0(cards[1:2], "\n", collapse = "")), charToRaw("A"), as.raw(0), charToRaw("B"),
             charToRaw(paste0("\n", paste0(cards[-(1:3)], "\n", collapse = "")))), deck)
  fit <- run_deck(deck)
  expect_identical(fit$title, "A B")
  expect_match(fit$report, "A B", fixed = TRUE)
})
