# Methods of the "talvoren" object: print, summary, coef, as.data.frame.
# They show the numbers of the object; none is computed anew.

.pass_of <- function(x, dim) {
  if (is.null(dim)) dim <- x$ndim
  p <- x$passes[[as.character(dim)]]
  if (is.null(p))
    stop(sprintf("the fit has no pass of %s dimensions; it has %s", format(dim),
                 paste(names(x$passes), collapse = ", ")), call. = FALSE)
  p
}

print.talvoren <- function(x, digits = 4L, ...) {
  cat("Individual-differences scaling (weighted Euclidean model)\n")
  if (!is.na(x$title) && nzchar(x$title)) cat("Title:", x$title, "\n")
  cat(sprintf("%d stimuli, %d subjects, %s; passes of %s dimensions\n", length(x$stimuli), length(x$subjects),
              x$kind, paste(names(x$passes), collapse = ", ")))
  if (!identical(x$outcome, "normal")) cat(sprintf("The run ended %s: %s\n", x$outcome, x$message))
  p <- x$passes[[1L]]
  if (is.null(p) || is.null(p$conf)) return(invisible(x))
  cat(sprintf("\n%d dimensions: VAF %s, correlation %s, %s after iteration %d\n", p$dim,
              format(p$vaf, digits = 6L), format(p$correlation, digits = 6L),
              gsub("_", " ", p$termination), p$iterations))
  cat("\nStimulus coordinates:\n")
  print(round(p$conf, digits))
  cat("\nSubject weights:\n")
  print(round(p$weights, digits))
  invisible(x)
}

summary.talvoren <- function(object, ...) {
  fit <- as.data.frame(object, table = "fit")
  structure(list(title = object$title, kind = object$kind, stimuli = length(object$stimuli),
                 subjects = length(object$subjects), outcome = object$outcome, message = object$message,
                 fit = fit, starts = object$starts, split_half = object$split_half,
                 cross_validation = object$cross_validation,
                 bootstrap = vapply(object$passes, function(p) if (is.null(p$bootstrap)) 0L else p$bootstrap$fitted, 0L)),
            class = "summary.talvoren")
}

print.summary.talvoren <- function(x, digits = 4L, ...) {
  cat("Individual-differences scaling (weighted Euclidean model)\n")
  if (!is.na(x$title) && nzchar(x$title)) cat("Title:", x$title, "\n")
  cat(sprintf("%d stimuli, %d subjects, %s\n", x$stimuli, x$subjects, x$kind))
  if (!identical(x$outcome, "normal")) cat(sprintf("The run ended %s: %s\n", x$outcome, x$message))
  cat("\nFit by number of dimensions:\n")
  shown <- x$fit
  for (col in c("vaf", "correlation", "loss", "core_consistency", "stress", "stress_fit", "stability",
                "split_half_vaf_first",
                "split_half_vaf_second"))
    if (!is.null(shown[[col]])) shown[[col]] <- signif(shown[[col]], digits + 2L)
  print(shown, row.names = FALSE)
  if (any(x$bootstrap > 0L))
    cat(sprintf("\nBootstrap over subjects: %s resamples fitted per pass.\n",
                paste(unique(x$bootstrap), collapse = "/")))
  cv <- x$cross_validation
  if (!is.null(cv)) {
    cat(sprintf("\nCross-validation over %d folds of the cells (prediction error, stress-1):\n", cv$folds))
    shown <- cv$table
    for (col in c("mean", "standard_error", "baseline")) shown[[col]] <- signif(shown[[col]], digits)
    print(shown, row.names = FALSE)
    if (!is.na(cv$refused)) cat("Not cross-validated:", cv$refused, "\n")
    else if (!is.null(cv$chosen_dim) && !is.na(cv$chosen_dim))
      cat(sprintf("The one-standard-error rule chooses %d dimension%s.\n", cv$chosen_dim,
                  if (cv$chosen_dim == 1L) "" else "s"))
    else cat("No number of dimensions is chosen.\n")
    if (isFALSE(cv$structure)) cat("No number of dimensions predicts better than equal distances.\n")
  }
  if (!is.null(x$starts)) {
    kept <- x$starts$runs[x$starts$kept, ]
    cat(sprintf("\n%d starts of the first pass: start %d kept (VAF %s); %d within 1e-4 of it.\n",
                nrow(x$starts$runs), x$starts$kept, format(kept$vaf, digits = 6L), x$starts$near_best))
    if (x$starts$near_best < 2L)
      cat("Only the kept start reached its VAF: more starts (starts = ...) may find a better solution.\n")
  }
  invisible(x)
}

coef.talvoren <- function(object, which = c("weights", "conf"), dim = NULL, ...) {
  which <- match.arg(which)
  p <- .pass_of(object, dim)
  p[[which]]
}

# Long tables, one row a number, as the command line's CSV tables are.
as.data.frame.talvoren <- function(x, row.names = NULL, optional = FALSE,
                                   table = c("stimuli", "weights", "fit", "history", "correlations", "variance",
                                             "distance_fit",
                                             "bootstrap_stimuli", "bootstrap_weights", "ellipses", "stability",
                                             "triple_products", "starts", "split_half"), ...) {
  table <- match.arg(table)
  per_pass <- function(f) {
    parts <- lapply(x$passes, function(p) {
      d <- f(p)
      if (is.null(d) || nrow(d) == 0L) return(NULL)
      cbind(DIM = p$dim, d, stringsAsFactors = FALSE)
    })
    out <- do.call(rbind, parts)
    if (is.null(out)) out <- data.frame(DIM = integer())
    rownames(out) <- NULL
    out
  }
  long <- function(m, what, value) {
    if (is.null(m)) return(NULL)
    n <- nrow(m)
    r <- ncol(m)
    d <- data.frame(rep(seq_len(n), each = r), rep(rownames(m), each = r), rep(seq_len(r), n), as.vector(t(m)),
                    stringsAsFactors = FALSE)
    names(d) <- c(what, "name", "dimension", value)
    d
  }
  switch(table,
    stimuli = per_pass(function(p) long(p$conf, "stimulus", "coordinate")),
    weights = per_pass(function(p) long(p$weights, "subject", "weight")),
    fit = {
      rows <- lapply(x$passes, function(p) {
        h <- x$split_half$passes[[as.character(p$dim)]]
        b <- p$bootstrap
        data.frame(DIM = p$dim, vaf = p$vaf, correlation = p$correlation, loss = p$loss, iterations = p$iterations,
                   termination = p$termination, core_consistency = p$core_consistency,
                   stress = if (!is.null(p$distance_fit)) p$distance_fit$stress else NA_real_,
                   stress_fit = if (!is.null(p$stress)) p$stress else NA_real_,
                   stability = if (!is.null(b) && length(b$stability)) mean(b$stability) else NA_real_,
                   split_half_vaf_first = if (!is.null(h)) h$vaf_first else NA_real_,
                   split_half_vaf_second = if (!is.null(h)) h$vaf_second else NA_real_,
                   stringsAsFactors = FALSE)
      })
      out <- do.call(rbind, rows)
      if (is.null(x$split_half)) out$split_half_vaf_first <- out$split_half_vaf_second <- NULL
      if (all(is.na(out$stress))) out$stress <- NULL
      if (all(is.na(out$stress_fit))) out$stress_fit <- NULL
      if (all(vapply(x$passes, function(p) is.null(p$bootstrap), TRUE))) out$stability <- NULL
      rownames(out) <- NULL
      out
    },
    history = per_pass(function(p) p$history),
    correlations = per_pass(function(p) data.frame(subject = seq_along(p$subject_correlations),
                                                    name = names(p$subject_correlations),
                                                    correlation = unname(p$subject_correlations),
                                                    stringsAsFactors = FALSE)),
    variance = per_pass(function(p) if (!is.null(p$variance))
      data.frame(dimension = seq_along(p$variance), proportion = unname(p$variance))),
    distance_fit = per_pass(function(p) if (!is.null(f <- p$distance_fit))
      data.frame(subject = seq_along(f$subject_stress), name = names(f$subject_stress),
                 stress = unname(f$subject_stress), correlation = unname(f$subject_correlations),
                 stress_fit = if (!is.null(p$stress_per_subject)) unname(p$stress_per_subject) else NA_real_,
                 stringsAsFactors = FALSE)),
    bootstrap_stimuli = per_pass(function(p) p$bootstrap$stimuli),
    bootstrap_weights = per_pass(function(p) p$bootstrap$weights),
    ellipses = per_pass(function(p) p$bootstrap$ellipses),
    stability = per_pass(function(p) if (!is.null(p$bootstrap) && length(p$bootstrap$stability))
      data.frame(dimension = seq_along(p$bootstrap$stability), stability = unname(p$bootstrap$stability),
                 resamples = p$bootstrap$resamples, fitted = p$bootstrap$fitted)),
    triple_products = per_pass(function(p) p$triple_products),
    starts = if (is.null(x$starts)) data.frame(start = integer()) else
      cbind(x$starts$runs, kept = x$starts$runs$start == x$starts$kept),
    split_half = {
      rows <- lapply(x$split_half$passes, function(h) data.frame(
        DIM = h$DIM, dimension = seq_along(h$congruence), congruence = unname(h$congruence),
        vaf_first = h$vaf_first, vaf_second = h$vaf_second))
      out <- do.call(rbind, rows)
      if (is.null(out)) out <- data.frame(DIM = integer())
      rownames(out) <- NULL
      out
    })
}
