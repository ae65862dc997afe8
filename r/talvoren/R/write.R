# ------------------------------------------------------------ result files

# The command line's result files of the run behind `x`, written by the
# library's writers: the same bytes as --json, --csv, --html and --figures.
write_result <- function(x, json = NULL, csv = NULL, html = NULL, figures = NULL) {
  call <- match.call()
  if (!inherits(x, "talvoren")) .bad("x must be the object of indscal() or run_deck()", call)
  record <- attr(x, "record", exact = TRUE)
  if (is.null(record))
    .bad(paste("x holds no run to write: it was read from a JSON document by read_result();",
               "write the files from the object of indscal() or run_deck()"), call)
  files <- list(json = json, csv = csv, html = html, figures = figures)
  files <- files[!vapply(files, is.null, TRUE)]
  if (length(files) == 0L) .bad("name at least one file to write: json, csv, html or figures", call)
  for (what in names(files)) {
    path <- files[[what]]
    if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
      .bad(sprintf("%s must be one file or folder name", what), call)
  }
  for (what in names(files))
    tryCatch(.write_cpp(record, what, enc2native(path.expand(files[[what]]))),
             error = function(e) .bad(conditionMessage(e), call))
  invisible(x)
}
