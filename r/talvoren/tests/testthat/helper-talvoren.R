# The checkout and the command line that the numbers are compared with:
# set by the checkout's test run (TALVOREN_SOURCE_DIR, TALVOREN_EXE); the
# tests that need them are skipped without.

source_dir <- function() {
  d <- Sys.getenv("TALVOREN_SOURCE_DIR")
  if (!nzchar(d) || !file.exists(file.path(d, "examples"))) skip("TALVOREN_SOURCE_DIR does not name the checkout")
  d
}

cli <- function() {
  exe <- Sys.getenv("TALVOREN_EXE")
  if (!nzchar(exe) || !file.exists(exe)) skip("TALVOREN_EXE does not name the command line program")
  exe
}

# The command line's JSON result of `deck`, read by read_result().
cli_result <- function(deck, args = character(), problem = 1) {
  json <- tempfile(fileext = ".json")
  out <- system2(cli(), c(shQuote(deck), "--quiet", "-o", shQuote(tempfile()), "--json", shQuote(json), args),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("the command line failed: ", paste(out, collapse = "\n"))
  read_result(json, problem = problem)
}

# The fields that hold numbers, names and outcomes: what the library and
# the JSON result both carry.
numbers <- function(x) {
  x[c("outcome", "message", "stimuli", "subjects", "ndim", "conf", "weights", "vaf", "passes", "messages",
      "sums_of_squares", "starts", "split_half", "cross_validation", "verdict", "parameters", "title")]
}

# The deck a user would write for indscal()'s request: every real in
# 9 significant digits (reading it back gives the same float), the kind's
# card layout, the plots on (as the library has them) and no punch.
equivalent_deck <- function(values, irdata, ndim, min_ndim, itmax, seed, start = NULL) {
  values <- talvoren:::.as_float(values)
  d <- dim(values)
  n <- d[1L]
  cards <- c(sprintf("%4d%4d%4d%4d", ndim, min_ndim, d[3L], n),
             sprintf("%4d%4d%4d%4d%4d", itmax, irdata, -1L, 0L, if (is.null(start)) seed else 0L),
             "EQUIVALENT", "(5E16.9)")
  put <- function(v) {
    v <- sprintf("%16.8E", as.vector(v))
    vapply(split(v, ceiling(seq_along(v) / 5)), paste, "", collapse = "")
  }
  a <- abs(irdata)
  for (k in seq_len(d[3L])) {
    for (i in seq_len(n)) {
      cols <- if (a == 3L || a == 4L) seq_len(i - 1L) else if (a == 5L) seq_len(i) else seq_len(n)
      if (length(cols)) cards <- c(cards, put(values[i, cols, k]))
    }
  }
  if (!is.null(start)) {
    cards <- c(cards, "(5E16.9)")
    for (t in seq_len(ncol(start))) cards <- c(cards, put(start[, t]))
  }
  path <- tempfile(fileext = ".txt")
  writeLines(c(cards, "   0"), path)
  path
}

# Planted matrices: n stimuli in two dimensions, K subjects weighting them,
# and a little noise; distances or scalar products.
planted <- function(n = 9, K = 5, products = FALSE, seed = 7) {
  set.seed(seed)
  x <- matrix(runif(2 * n) - 0.5, n)
  out <- array(0, c(n, n, K))
  for (k in seq_len(K)) {
    w <- 0.2 + 0.8 * runif(2)
    y <- sweep(x, 2, sqrt(w), `*`)
    m <- if (products) tcrossprod(y) else as.matrix(dist(y))
    e <- matrix(runif(n * n), n) * 0.02
    out[, , k] <- m + e + t(e)
  }
  out
}
