# The result files of write_result(): the library's writers, the command
# line's bytes, and the objects that hold no run to write.

# Every file of a folder by name, as bytes.
folder_bytes <- function(dir) {
  files <- sort(list.files(dir))
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), files)
}

test_that("write_result() writes the command line's tables and figures, groups included", {
  deck <- file.path(source_dir(), "examples", "csv", "deck.txt")
  labels <- tempfile(fileext = ".csv")
  rows <- read.csv(paste0(deck, ".labels.csv"), colClasses = "character")
  rows$group <- ifelse(rows$kind == "subject", ifelse(as.integer(rows$number) %% 2 == 1, "odd", "even"), "")
  write.csv(rows, labels, row.names = FALSE, quote = FALSE)
  out <- tempfile()
  dir.create(out)
  status <- system2(cli(), c(shQuote(deck), "--quiet", "-o", shQuote(file.path(out, "report")), "--labels",
                             shQuote(labels), "--csv", shQuote(file.path(out, "cli-csv")), "--figures",
                             shQuote(file.path(out, "cli-figures"))))
  expect_identical(status, 0L)

  run <- suppressWarnings(run_deck(deck, labels = labels))  # the doubts about its 3-D solution
  expect_identical(write_result(run, csv = file.path(out, "csv"), figures = file.path(out, "figures")), run)
  tables <- folder_bytes(file.path(out, "csv"))
  expect_gt(length(tables), 20L)
  expect_identical(tables, folder_bytes(file.path(out, "cli-csv")))
  figures <- folder_bytes(file.path(out, "figures"))
  expect_identical(figures, folder_bytes(file.path(out, "cli-figures")))
  # The groups colour the subjects: without them the figures differ.
  write_result(suppressWarnings(run_deck(deck)), figures = file.path(out, "ungrouped"))
  expect_false(identical(folder_bytes(file.path(out, "ungrouped")), figures))
})

test_that("write_result() writes a fit's JSON document, which reads back to the fit", {
  fit <- suppressWarnings(indscal(study, ndim = 3, min_ndim = 2, bootstrap = 4))
  json <- tempfile(fileext = ".json")
  html <- tempfile(fileext = ".html")
  write_result(fit, json = json, html = html)
  expect_identical(numbers(read_result(json)), numbers(fit))
  page <- paste(readLines(html, encoding = "UTF-8", warn = FALSE), collapse = "\n")
  expect_true(all(vapply(fit$subjects, grepl, TRUE, x = page, fixed = TRUE)))
})

test_that("write_result() refuses what it cannot write, naming the cause", {
  fit <- indscal(study)
  expect_error(write_result(fit), "name at least one file", class = "talvoren_error")
  expect_error(write_result(fit, json = c("a", "b")), "json must be one file", class = "talvoren_error")
  expect_error(write_result(list(), json = tempfile()), "x must be the object", class = "talvoren_error")

  json <- tempfile(fileext = ".json")
  write_result(fit, json = json)
  expect_error(write_result(read_result(json), json = tempfile()), "read from a JSON document",
               class = "talvoren_error")
  saved <- tempfile(fileext = ".rds")
  saveRDS(fit, saved)
  expect_error(write_result(readRDS(saved), json = tempfile()), "saved and read back", class = "talvoren_error")

  # A folder that holds what the writer does not own is left as it is.
  mine <- tempfile()
  dir.create(mine)
  writeLines("keep me", file.path(mine, "notes.txt"))
  expect_error(write_result(fit, csv = mine), "notes.txt", class = "talvoren_error")
  expect_identical(list.files(mine), "notes.txt")
  expect_error(write_result(fit, json = file.path(json, "under-a-file.json")), "the JSON result",
               class = "talvoren_error")
})
