# indscal(): the fit of data matrices held in R, and the checks of its
# arguments. The numbers come from the library unchanged.

.kind_name <- function(irdata) {
  if (is.na(irdata)) return(NA_character_)
  a <- abs(irdata)
  if (a == 4L || a == 5L) {
    base <- if (a == 4L) "correlations" else "covariances"
    return(if (irdata < 0L) paste0("normalized_", base) else base)
  }
  switch(as.character(a), "0" = , "2" = , "7" = "dissimilarities", "1" = , "6" = "similarities",
         "3" = "distances", "dissimilarities")
}

.bad <- function(message, call = NULL) {
  stop(structure(class = c("talvoren_error", "error", "condition"),
                 list(message = message, call = call)))
}

# One whole number in [lo, hi], as an integer.
.whole <- function(x, name, lo = -.Machine$integer.max, hi = .Machine$integer.max, call = NULL) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x != round(x))
    .bad(sprintf("%s must be one whole number, not %s", name, .shown(x)), call)
  if (x < lo || x > hi) .bad(sprintf("%s must be from %s to %s, not %s", name, format(lo), format(hi), format(x)), call)
  as.integer(x)
}

.flag <- function(x, name, call = NULL) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) .bad(sprintf("%s must be TRUE or FALSE, not %s", name, .shown(x)), call)
  x
}

# One of `choices` (the first by default: the whole vector of the
# signature), as match.arg() takes it, with the package's error. The
# choices of an option the library names are the library's (.names_cpp),
# so a signature that drifts from them fails at its default.
.choice <- function(x, choices, name, call = NULL) {
  if (identical(x, choices)) return(choices[[1L]])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !(x %in% choices))
    .bad(sprintf("%s must be one of %s, not %s", name, paste0("\"", choices, "\"", collapse = ", "), .shown(x)), call)
  x
}

# The resampling's seed: one whole number from 0 to 2^53 (every one a
# double holds exactly).
.boot_seed <- function(x, call = NULL) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || x < 0 || x > 2^53)
    .bad(sprintf("boot_seed must be one whole number from 0 to 2^53, not %s", .shown(x)), call)
  invisible(x)
}

# The folds of cross-validation: NULL for none, else 2 or more.
.folds <- function(cv, call = NULL) {
  if (is.null(cv)) return(0L)
  .whole(cv, "cv", lo = 2, call = call)
}

.shown <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) return(sprintf("a %s of length %d", class(x)[1L], length(x)))
  if (is.character(x)) return(sprintf("\"%s\"", x))
  format(x)
}

# The data as an n x n x K numeric array with its stimulus and subject
# names: from a list of "dist" objects or square matrices, or a 3-way array.
.data_array <- function(delta, call = NULL) {
  if (inherits(delta, "dist")) delta <- list(delta)
  if (is.matrix(delta) || is.data.frame(delta)) delta <- list(delta)
  if (is.array(delta) && length(dim(delta)) == 3L) {
    d <- dim(delta)
    if (d[1L] != d[2L]) .bad(sprintf("delta must be an n x n x K array, not %d x %d x %d", d[1L], d[2L], d[3L]), call)
    if (!is.numeric(delta) || is.logical(delta)) .bad("delta must hold numbers", call)
    dn <- dimnames(delta)
    stimuli <- if (!is.null(dn[[1L]])) dn[[1L]] else dn[[2L]]
    subjects <- dn[[3L]]
    a <- array(as.double(delta), d)
  } else if (is.list(delta) && !is.data.frame(delta)) {
    if (length(delta) == 0L) .bad("delta holds no matrices", call)
    mats <- vector("list", length(delta))
    stimuli <- NULL
    for (k in seq_along(delta)) {
      x <- delta[[k]]
      if (inherits(x, "dist")) {
        labels <- attr(x, "Labels")
        x <- as.matrix(x)
        if (is.null(labels)) dimnames(x) <- NULL
      } else if (is.data.frame(x)) {
        x <- as.matrix(x)
      }
      if (!is.matrix(x) || !is.numeric(x) || nrow(x) != ncol(x))
        .bad(sprintf("matrix %d of delta must be a \"dist\" object or a square numeric matrix", k), call)
      if (k > 1L && nrow(x) != nrow(mats[[1L]]))
        .bad(sprintf("matrix %d of delta has %d stimuli, matrix 1 has %d", k, nrow(x), nrow(mats[[1L]])), call)
      names_k <- if (!is.null(rownames(x))) rownames(x) else colnames(x)
      if (is.null(stimuli)) stimuli <- names_k
      else if (!is.null(names_k) && !identical(names_k, stimuli))
        .bad(sprintf("matrix %d of delta names its stimuli otherwise than the matrices before it", k), call)
      mats[[k]] <- x
    }
    n <- nrow(mats[[1L]])
    a <- array(as.double(unlist(lapply(mats, as.vector))), c(n, n, length(mats)))
    subjects <- names(delta)
  } else {
    .bad("delta must be a list of \"dist\" objects or square matrices, or an n x n x K array", call)
  }
  n <- dim(a)[1L]
  if (n < 2L) .bad(sprintf("delta must have at least 2 stimuli, not %d", n), call)
  # NA off the diagonal is a missing cell (left out of the stress fit,
  # filled for the scalar-product fit); on the diagonal it is refused.
  diagonal <- cbind(rep(seq_len(n), dim(a)[3L]), rep(seq_len(n), dim(a)[3L]), rep(seq_len(dim(a)[3L]), each = n))
  if (anyNA(a[diagonal])) {
    at <- diagonal[which(is.na(a[diagonal]))[1L], ]
    .bad(sprintf("delta holds a missing value on the diagonal: subject %d, row %d, column %d", at[3L], at[1L],
                 at[2L]), call)
  }
  if (is.null(stimuli)) stimuli <- as.character(seq_len(n))
  if (is.null(subjects) || all(subjects == "")) subjects <- as.character(seq_len(dim(a)[3L]))
  subjects[is.na(subjects) | subjects == ""] <- as.character(which(is.na(subjects) | subjects == ""))
  list(values = a, stimuli = as.character(stimuli), subjects = as.character(subjects))
}

# The library names its fields as its C++ request does; the user wrote the
# arguments of indscal().
.r_words <- function(message) {
  message <- gsub("\\bmax_dim\\b", "ndim", message)
  message <- gsub("\\bmin_dim\\b", "min_ndim", message)
  gsub("\\bmax_iter\\b", "itmax", message)
}

indscal <- function(delta, ndim = 2, min_ndim = ndim,
                    kind = c("dissimilarities", "similarities", "distances", "correlations", "covariances",
                             "normalized_correlations", "normalized_covariances"),
                    itmax = 50, seed = 123, start = NULL, starts = 1, rational_start = FALSE, bootstrap = 0, boot_seed = 1,
                    split_half = FALSE, cv = NULL, nonnegative = FALSE, fit = c("als", "stress"),
                    transform = c("ratio", "interval", "ordinal"), ties = c("primary", "secondary"),
                    stress_criterion = 1e-8, stress_iterations = 200000L,
                    threads = getOption("talvoren.threads", 1L), properties = NULL, target = NULL,
                    permutations = 0, plot = TRUE) {
  call <- match.call()
  fit <- .choice(fit, c("als", "stress"), "fit", call)
  transform <- .choice(transform, .names_cpp("transform"), "transform", call)
  ties <- .choice(ties, .names_cpp("ties"), "ties", call)
  if (!is.character(kind) || length(kind) < 1L) .bad("kind must be one of the names in ?indscal", call)
  kind <- tryCatch(match.arg(kind, .names_cpp("kind")), error = function(e)
    .bad(sprintf("kind must be one of %s, not %s", paste0("\"", .names_cpp("kind"), "\"", collapse = ", "),
                 .shown(kind)), call))
  data <- .data_array(delta, call)
  ndim <- .whole(ndim, "ndim", call = call)
  min_ndim <- .whole(min_ndim, "min_ndim", call = call)
  itmax <- .whole(itmax, "itmax", call = call)
  seed <- .whole(seed, "seed", call = call)
  starts <- .whole(starts, "starts", call = call)
  rational_start <- .flag(rational_start, "rational_start", call)
  plot <- .flag(plot, "plot", call)
  bootstrap <- .whole(bootstrap, "bootstrap", call = call)
  .boot_seed(boot_seed, call)
  split_half <- .flag(split_half, "split_half", call)
  cv <- .folds(cv, call)
  nonnegative <- .flag(nonnegative, "nonnegative", call)
  threads <- .whole(threads, "threads", lo = 1, hi = 1024, call = call)
  if (!is.numeric(stress_criterion) || length(stress_criterion) != 1L || !is.finite(stress_criterion) ||
      stress_criterion < 0)
    .bad(sprintf("stress_criterion must be one finite number 0 or more, not %s", .shown(stress_criterion)), call)
  stress_iterations <- .whole(stress_iterations, "stress_iterations", lo = 0, call = call)
  if (!is.null(start)) {
    if (is.data.frame(start)) start <- as.matrix(start)
    if (!is.matrix(start) || !is.numeric(start))
      .bad("start must be NULL or a numeric matrix of stimuli x ndim", call)
    if (anyNA(start)) .bad("start holds a missing value", call)
    storage.mode(start) <- "double"
  }
  permutations <- .whole(permutations, "permutations", lo = 0, hi = 1000000, call = call)
  properties <- .by_stimulus(properties, "properties", data$stimuli, call)
  target <- .by_stimulus(target, "target", data$stimuli, call)
  dims <- dim(data$values)
  raw <- tryCatch(
    .fit_cpp(data$values, dims[1L], dims[3L], kind, ndim, min_ndim, itmax, seed, start, starts,
             rational_start, bootstrap, as.double(boot_seed), split_half, cv, nonnegative, identical(fit, "stress"),
             transform, ties, as.double(stress_criterion), stress_iterations, threads, enc2utf8(data$stimuli), enc2utf8(data$subjects),
             properties, enc2utf8(as.character(colnames(properties) %||% character())), target, permutations,
             plot),
    error = function(e) .bad(.r_words(conditionMessage(e)), call))
  fit <- .finish(raw, call, what = "the fit", delta = data$values, own = "stress_limit")
  .warn_stress_limit(fit, stress_iterations)
  fit
}

# A stress fit stopped by its iteration limit: a warning saying what to run.
.warn_stress_limit <- function(fit, limit) {
  for (p in fit$passes) {
    s <- p$stress_fit
    if (is.null(s) || !identical(s$ending, "iteration_limit")) next
    more <- min(max(10 * limit, 200000), 2e9)
    warning(sprintf(paste0("the stress fit of the %d-dimensional solution stopped at its limit of %d iterations ",
                           "before its criterion was met; it has not converged; run indscal(..., ",
                           "stress_iterations = %s) with the same arguments"),
                    as.integer(p$dim), as.integer(limit), format(more, scientific = FALSE)), call. = FALSE)
    return(invisible())
  }
}

# Values per stimulus (properties or a target): NULL, or a numeric matrix
# or data frame with one row per stimulus (NA: missing), in the order of the
# stimuli or, with row names that are the stimuli's names, by name.
.by_stimulus <- function(x, name, stimuli, call = NULL) {
  if (is.null(x)) return(NULL)
  if (is.data.frame(x)) {
    if (!all(vapply(x, is.numeric, TRUE))) .bad(sprintf("%s must hold numeric columns only", name), call)
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) < 1L)
    .bad(sprintf("%s must be NULL or a numeric matrix or data frame with one row per stimulus", name), call)
  if (!is.null(rownames(x)) && all(rownames(x) %in% stimuli) && !identical(rownames(x), as.character(seq_len(nrow(x))))) {
    m <- matrix(NA_real_, length(stimuli), ncol(x), dimnames = list(stimuli, colnames(x)))
    m[rownames(x), ] <- x
    x <- m
  }
  if (nrow(x) != length(stimuli))
    .bad(sprintf("%s must have one row per stimulus (%d), not %d", name, length(stimuli), nrow(x)), call)
  if (is.null(colnames(x))) colnames(x) <- paste0(name, seq_len(ncol(x)))
  storage.mode(x) <- "double"
  x
}

# The object of a run's first problem (or of `problem`); a run that ended
# with an error stops with its message and the object in the condition, a
# run stopped by a report message warns.
.finish <- function(raw, call, what, problem = 1L, keep_text = FALSE, delta = NULL, own = character()) {
  fit <- if (length(raw$problems) >= problem) .talvoren(raw, problem, call, keep_text, delta) else NULL
  if (identical(raw$outcome, "fatal")) {
    stop(structure(class = c("talvoren_error", "error", "condition"),
                   list(message = raw$message, call = call, result = fit, report = raw$report,
                        punch = raw$punch)))
  }
  if (is.null(fit)) .bad(sprintf("%s has no problem %d: it holds %d", what, problem, length(raw$problems)), call)
  if (identical(raw$outcome, "stopped")) warning(sprintf("%s stopped: %s", what, raw$message), call. = FALSE)
  if (!is.na(raw$warning %||% NA_character_)) warning(raw$warning, call. = FALSE)
  # The doubts, but those the caller words in its own arguments (own kinds).
  for (k in seq_along(fit$warnings))
    if (!(names(fit$warnings)[k] %in% own)) warning(fit$warnings[[k]], call. = FALSE)
  fit
}

`%||%` <- function(a, b) if (is.null(a)) b else a
