# The "talvoren" object, built from the plain lists of a run: those of the
# library (src/glue.cpp) or those read from the command line's JSON result
# (read_result()). Both give the same lists:
#
#   run:     outcome, message, labels (stimuli, subjects), problems,
#            warnings (columns problem, kind, message), and for a deck run
#            report, punch, warning
#   problem: parameters (MAXDIM .. IRN), title, sums_of_squares, messages,
#            passes, starts, split_half, cross_validation (folds, seed,
#            transform, DIM, mean, standard_error, baseline, fold_errors,
#            chosen_dim, structure, refused), verdict (DIM, structure,
#            basis, agree, cross_validation, split_half, core_consistency,
#            text)
#   pass:    DIM, initial, history (columns), termination, final,
#            solution (weights, stimuli, subject_products,
#            stimulus_products, variance), subject_correlations,
#            triple_products (columns), core_consistency, bootstrap,
#            distance_fit (stress, correlation, subject_stress,
#            subject_correlations), stress (the stress fit: transform, ties,
#            iterations, ending, stress, subject_stress, stimuli, weights,
#            distances, disparities), stress_refused, weights_at_bound
#            (rows of subject, dimension)
#
# Matrices are R matrices with one row per stimulus or subject; tables are
# lists of columns; what the run never reached is NULL or NA.

.dims <- function(r) paste0("D", seq_len(r))

.named <- function(m, rows, r) {
  if (is.null(m)) return(NULL)
  dimnames(m) <- list(rows[seq_len(nrow(m))], .dims(r))
  m
}

.table <- function(columns) {
  if (is.null(columns)) return(NULL)
  as.data.frame(columns, stringsAsFactors = FALSE)
}

.pass <- function(p, stimuli, subjects) {
  r <- p$DIM
  s <- p$solution
  history <- .table(p$history)
  tp <- .table(p$triple_products)
  final <- p$final
  out <- list(
    dim = r,
    conf = if (!is.null(s)) .named(s$stimuli, stimuli, r),
    weights = if (!is.null(s)) .named(s$weights, subjects, r),
    vaf = if (!is.null(final)) final$vaf else NA_real_,
    correlation = if (!is.null(final)) final$correlation else NA_real_,
    loss = if (!is.null(final)) final$loss else NA_real_,
    history = history,
    termination = p$termination,
    iterations = if (nrow(history) > 0L) history$iteration[nrow(history)] else 0L,
    subject_correlations = stats::setNames(p$subject_correlations, subjects[seq_along(p$subject_correlations)]),
    variance = if (!is.null(s)) stats::setNames(s$variance, .dims(r)),
    subject_products = if (!is.null(s)) `dimnames<-`(s$subject_products, list(.dims(r), .dims(r))),
    stimulus_products = if (!is.null(s)) `dimnames<-`(s$stimulus_products, list(.dims(r), .dims(r))),
    initial = .named(p$initial, stimuli, r),
    triple_products = tp,
    core_consistency = p$core_consistency,
    bootstrap = .bootstrap(p$bootstrap, stimuli, subjects, r),
    distance_fit = .distance_fit(p$distance_fit, subjects),
    # The stress fit, when it was asked for: its stress-1 overall and per
    # subject, the disparities (subjects x pairs), and its solution.
    stress = p$stress$stress,
    stress_per_subject = if (!is.null(p$stress)) stats::setNames(p$stress$subject_stress, subjects),
    dhat = if (!is.null(p$stress)) .pairs_named(p$stress$disparities, stimuli, subjects),
    stress_fit = .stress_fit(p$stress, stimuli, subjects, r),
    stress_refused = p$stress_refused %||% NA_character_,
    # With non-negative weights: TRUE where a weight is held at zero.
    weights_at_bound = .at_bound(p$weights_at_bound, length(subjects), r, subjects)
  )
  out
}

.at_bound <- function(rows, nsub, r, subjects) {
  if (is.null(rows)) return(NULL)
  m <- matrix(FALSE, nsub, r, dimnames = list(subjects, .dims(r)))
  if (length(rows)) m[matrix(as.integer(rows), ncol = 2L)] <- TRUE
  m
}

# Cross-validation over cells: the prediction error per DIM and the DIM
# the one-standard-error rule chooses.
.cross_validation <- function(c) {
  if (is.null(c)) return(NULL)
  errors <- matrix(as.double(c$fold_errors), nrow = length(c$DIM))
  dimnames(errors) <- list(as.character(c$DIM), paste0("fold", seq_len(ncol(errors))))
  list(folds = c$folds, seed = c$seed, transform = c$transform,
       table = data.frame(dim = as.integer(c$DIM), mean = as.double(c$mean),
                          standard_error = as.double(c$standard_error), baseline = as.double(c$baseline)),
       fold_errors = errors, chosen_dim = c$chosen_dim, structure = c$structure,
       refused = c$refused %||% NA_character_)
}

# Columns of the pairs (i, j), i > j, in the order (2,1), (3,1), (3,2) ...
.pairs_named <- function(m, stimuli, subjects) {
  n <- length(stimuli)
  i <- unlist(lapply(seq_len(n)[-1L], function(i) rep(i, i - 1L)))
  j <- unlist(lapply(seq_len(n)[-1L], function(i) seq_len(i - 1L)))
  if (ncol(m) == length(i)) dimnames(m) <- list(subjects[seq_len(nrow(m))], paste(stimuli[i], stimuli[j], sep = "-"))
  m
}

.distance_fit <- function(f, subjects) {
  if (is.null(f)) return(NULL)
  list(stress = f$stress, correlation = f$correlation,
       subject_stress = stats::setNames(f$subject_stress, subjects[seq_along(f$subject_stress)]),
       subject_correlations = stats::setNames(f$subject_correlations, subjects[seq_along(f$subject_correlations)]))
}

.stress_fit <- function(s, stimuli, subjects, r) {
  if (is.null(s)) return(NULL)
  list(transform = s$transform, ties = s$ties, iterations = s$iterations, ending = s$ending,
       conf = .named(s$stimuli, stimuli, r), weights = .named(s$weights, subjects, r),
       distances = .pairs_named(s$distances, stimuli, subjects),
       disparities = .pairs_named(s$disparities, stimuli, subjects))
}

.bootstrap <- function(b, stimuli, subjects, r) {
  if (is.null(b)) return(NULL)
  st <- .table(b$stimuli)
  el <- .table(b$ellipses)
  w <- .table(b$weights)
  if (nrow(st) > 0L) st <- cbind(name = stimuli[st$stimulus], st, stringsAsFactors = FALSE)
  if (nrow(el) > 0L) el <- cbind(name = stimuli[el$stimulus], el, stringsAsFactors = FALSE)
  if (nrow(w) > 0L) w <- cbind(name = subjects[w$subject], w, stringsAsFactors = FALSE)
  list(seed = b$seed, resamples = b$resamples, fitted = b$fitted,
       stability = if (length(b$stability) == r) stats::setNames(b$stability, .dims(r)) else b$stability,
       stimuli = st, ellipses = el, weights = w)
}

.names_or_numbers <- function(given, n) {
  out <- as.character(seq_len(n))
  if (length(given) > 0L) {
    k <- seq_len(min(n, length(given)))
    ok <- !is.na(given[k]) & given[k] != ""
    out[k[ok]] <- given[k][ok]
  }
  out
}

# The verdict on the number of dimensions, its missing numbers NA.
.verdict <- function(v) {
  if (is.null(v)) return(NULL)
  for (k in c("cross_validation", "split_half", "core_consistency"))
    v[[k]] <- if (is.null(v[[k]])) NA_integer_ else as.integer(v[[k]])
  v$DIM <- as.integer(v$DIM)
  v
}

# The doubts about problem `problem`'s solutions: their messages, named by kind.
.problem_warnings <- function(w, problem) {
  if (is.null(w) || length(w$problem) == 0L) return(stats::setNames(character(), character()))
  keep <- as.integer(w$problem) == problem
  stats::setNames(as.character(w$message[keep]), as.character(w$kind[keep]))
}

.talvoren <- function(raw, problem, call, keep_text) {
  p <- raw$problems[[problem]]
  q <- p$parameters
  stimuli <- .names_or_numbers(raw$labels$stimuli, q$NSTIM)
  subjects <- .names_or_numbers(raw$labels$subjects, q$NSUB)
  passes <- lapply(p$passes, .pass, stimuli = stimuli, subjects = subjects)
  names(passes) <- vapply(passes, function(x) as.character(x$dim), "")
  first <- if (length(passes) > 0L) passes[[1L]] else NULL
  starts <- NULL
  if (!is.null(p$starts))
    starts <- list(deck_irn = p$starts$deck_irn, kept = p$starts$kept, near_best = p$starts$near_best,
                   runs = .table(p$starts$runs))
  split <- NULL
  if (!is.null(p$split_half)) {
    h <- p$split_half
    split <- list(seed = h$seed, first = subjects[h$first], second = subjects[h$second],
                  passes = lapply(h$passes, function(x) {
                    x$congruence <- if (length(x$congruence) == x$DIM) stats::setNames(x$congruence, .dims(x$DIM))
                                    else x$congruence
                    x
                  }))
    names(split$passes) <- vapply(h$passes, function(x) as.character(x$DIM), "")
  }
  title <- p$title
  if (!is.na(title)) title <- sub(" +$", "", title, useBytes = TRUE)
  fit <- list(
    call = call,
    outcome = raw$outcome,
    message = raw$message,
    title = title,
    kind = .kind_name(q$IRDATA),
    parameters = q,
    stimuli = stimuli,
    subjects = subjects,
    ndim = if (!is.null(first)) first$dim else NA_integer_,
    conf = first$conf,
    weights = first$weights,
    vaf = if (!is.null(first)) first$vaf else NA_real_,
    passes = passes,
    messages = p$messages,
    sums_of_squares = p$sums_of_squares,
    starts = starts,
    split_half = split,
    cross_validation = .cross_validation(p$cross_validation),
    verdict = .verdict(p$verdict),
    warnings = .problem_warnings(raw$warnings, problem),
    problem = problem,
    problems = length(raw$problems)
  )
  if (keep_text) {
    fit$report <- raw$report
    fit$punch <- raw$punch
  }
  structure(fit, class = "talvoren")
}

# ------------------------------------------------------------- deck runs

.labels_file <- function(path) {
  x <- utils::read.csv(path, colClasses = "character", strip.white = TRUE, na.strings = character())
  if (!identical(names(x)[1:3], c("kind", "number", "name")))
    stop(sprintf("the labels file \"%s\" must begin with the header kind,number,name", path), call. = FALSE)
  take <- function(kind) {
    rows <- x[x$kind == kind, , drop = FALSE]
    num <- suppressWarnings(as.integer(rows$number))
    if (anyNA(num) || any(num < 1L))
      stop(sprintf("the labels file \"%s\" has a %s number that is not a whole number from 1", path, kind),
           call. = FALSE)
    out <- rep(NA_character_, if (length(num)) max(num) else 0L)
    out[num] <- rows$name
    out
  }
  list(stimuli = take("stimulus"), subjects = take("subject"))
}

run_deck <- function(path, labels = NULL, starts = 1, bootstrap = 0, boot_seed = 1, split_half = FALSE,
                     cv = NULL, nonnegative = FALSE, capacity = 5000, threads = getOption("talvoren.threads", 1L), problem = 1) {
  call <- match.call()
  if (!is.character(path) || length(path) != 1L || is.na(path)) .bad("path must be the name of one deck file", call)
  if (!file.exists(path)) .bad(sprintf("cannot open the deck \"%s\": no such file", path), call)
  if (is.null(labels)) {
    beside <- paste0(path, ".labels.csv")
    labels <- if (file.exists(beside)) .labels_file(beside) else list()
  } else if (isFALSE(labels)) {
    labels <- list()
  } else if (is.character(labels) && length(labels) == 1L) {
    if (!file.exists(labels)) .bad(sprintf("cannot open the labels file \"%s\"", labels), call)
    labels <- .labels_file(labels)
  } else if (!is.list(labels)) {
    .bad("labels must be NULL, FALSE, the name of a labels file, or a list of stimuli and subjects", call)
  }
  starts <- .whole(starts, "starts", call = call)
  bootstrap <- .whole(bootstrap, "bootstrap", call = call)
  .boot_seed(boot_seed, call)
  split_half <- .flag(split_half, "split_half", call)
  cv <- .folds(cv, call)
  nonnegative <- .flag(nonnegative, "nonnegative", call)
  if (!is.null(capacity)) capacity <- .whole(capacity, "capacity", lo = 0, call = call)
  threads <- .whole(threads, "threads", lo = 1, hi = 1024, call = call)
  problem <- .whole(problem, "problem", lo = 1, call = call)
  raw <- tryCatch(
    .run_deck_cpp(normalizePath(path), starts, bootstrap, as.double(boot_seed), split_half, cv, nonnegative, threads,
                  capacity,
                  enc2utf8(as.character(labels$stimuli %||% character())),
                  enc2utf8(as.character(labels$subjects %||% character()))),
    error = function(e) .bad(conditionMessage(e), call))
  .finish(raw, call, what = "the deck", problem = problem, keep_text = TRUE)
}

# ------------------------------------------------------------ JSON results

.json_reals <- function(x, float = TRUE) {
  v <- vapply(x, function(e) if (is.null(e)) NA_real_ else as.double(e), 0)
  if (float) .as_float(v) else v
}

.json_ints <- function(x) vapply(x, function(e) if (is.null(e)) NA_integer_ else as.integer(e), 0L)

.json_matrix <- function(rows) {
  if (is.null(rows)) return(NULL)
  m <- matrix(NA_real_, length(rows), if (length(rows)) length(rows[[1L]]) else 0L)
  for (i in seq_along(rows)) m[i, ] <- .json_reals(rows[[i]])
  m
}

# A list of records as a list of columns; `float` names the float columns,
# `double` the double ones, `text` and `flag` the others; the rest are
# integers.
.json_columns <- function(records, fields, float = character(), double = character(), text = character(),
                          flag = character()) {
  out <- list()
  for (f in fields) {
    v <- lapply(records, `[[`, f)
    out[[f]] <- if (f %in% float) .json_reals(v)
                else if (f %in% double) .json_reals(v, float = FALSE)
                else if (f %in% text) vapply(v, function(e) if (is.null(e)) NA_character_ else as.character(e), "")
                else if (f %in% flag) vapply(v, function(e) if (is.null(e)) NA else as.logical(e), TRUE)
                else .json_ints(v)
  }
  out
}

.json_text <- function(t) if (is.null(t)) NA_character_ else t$text

.json_pass <- function(p) {
  s <- p$solution
  b <- p$bootstrap
  list(
    DIM = as.integer(p$DIM),
    initial = .json_matrix(p$initial_stimuli),
    history = .json_columns(p$history, c("iteration", "correlation", "vaf", "loss"),
                            float = c("correlation", "vaf", "loss")),
    termination = p$termination,
    final = if (!is.null(p$final)) lapply(p$final[c("correlation", "vaf", "loss")], function(v) .as_float(as.double(v))),
    solution = if (!is.null(s)) list(weights = .json_matrix(s$weights), stimuli = .json_matrix(s$stimuli),
                                     subject_products = .json_matrix(s$subject_products),
                                     stimulus_products = .json_matrix(s$stimulus_products),
                                     variance = .json_reals(s$variance)),
    subject_correlations = .json_reals(p$subject_correlations),
    triple_products = .json_columns(p$triple_products,
                                    c("first", "second", "stimulus_congruence", "weight_congruence", "product",
                                      "degenerate"),
                                    double = c("stimulus_congruence", "weight_congruence", "product"),
                                    flag = "degenerate"),
    core_consistency = if (is.null(p$core_consistency)) NA_real_ else as.double(p$core_consistency),
    bootstrap = if (!is.null(b)) list(
      seed = as.double(b$seed), resamples = as.integer(b$resamples), fitted = as.integer(b$fitted),
      stability = .json_reals(b$stability, float = FALSE),
      stimuli = .json_columns(b$stimuli, c("stimulus", "dimension", "lower", "upper"), double = c("lower", "upper")),
      ellipses = .json_columns(b$ellipses, c("stimulus", "first", "second", "mean_first", "mean_second", "var_first",
                                             "var_second", "covariance", "semi_major", "semi_minor", "angle"),
                               double = c("mean_first", "mean_second", "var_first", "var_second", "covariance",
                                          "semi_major", "semi_minor", "angle")),
      weights = .json_columns(b$weights, c("subject", "dimension", "resamples", "lower", "upper"),
                              double = c("lower", "upper"))),
    distance_fit = if (!is.null(f <- p$distance_fit)) list(
      stress = .as_float(as.double(f$stress)),
      correlation = if (is.null(f$correlation)) NA_real_ else .as_float(as.double(f$correlation)),
      subject_stress = .json_reals(f$subject_stress), subject_correlations = .json_reals(f$subject_correlations)),
    stress = if (!is.null(st <- p$stress)) list(
      transform = st$transform, ties = st$ties, iterations = as.integer(st$iterations), ending = st$ending,
      stress = .as_float(as.double(st$stress)), subject_stress = .json_reals(st$subject_stress),
      stimuli = .json_matrix(st$stimuli), weights = .json_matrix(st$weights),
      distances = .json_matrix(st$distances), disparities = .json_matrix(st$disparities)),
    stress_refused = if (is.null(p$stress_refused)) NA_character_ else p$stress_refused,
    weights_at_bound = if (!is.null(w <- p$weights_at_bound))
      matrix(c(.json_ints(lapply(w, `[[`, "subject")), .json_ints(lapply(w, `[[`, "dimension"))), ncol = 2L)
  )
}

.json_cross_validation <- function(c) {
  if (is.null(c)) return(NULL)
  d <- c$dimensions
  list(folds = as.integer(c$folds), seed = as.double(c$seed), transform = c$transform,
       DIM = .json_ints(lapply(d, `[[`, "DIM")), mean = .json_reals(lapply(d, `[[`, "mean")),
       standard_error = .json_reals(lapply(d, `[[`, "standard_error")),
       baseline = .json_reals(lapply(d, `[[`, "baseline")),
       fold_errors = .json_matrix(lapply(d, `[[`, "fold_errors")),
       chosen_dim = if (is.null(c$chosen_dim)) NA_integer_ else as.integer(c$chosen_dim),
       structure = as.logical(c$structure), refused = c$refused)
}

.json_problem <- function(p) {
  q <- p$parameters
  params <- lapply(q[c("MAXDIM", "MINDIM", "NSUB", "NSTIM", "ITMAX", "IRDATA", "IPUNCH", "IPLOT", "IRN")],
                   function(v) if (is.null(v)) NA_integer_ else as.integer(v))
  st <- p$starts
  h <- p$split_half
  list(
    parameters = params,
    title = .json_text(p$title),
    sums_of_squares = if (!is.null(p$sums_of_squares)) .json_reals(p$sums_of_squares),
    messages = as.character(unlist(p$messages)),
    passes = lapply(p$passes, .json_pass),
    cross_validation = .json_cross_validation(p$cross_validation),
    verdict = p$verdict,
    starts = if (!is.null(st)) list(
      deck_irn = as.integer(st$deck_irn), kept = as.integer(st$kept), near_best = as.integer(st$near_best),
      runs = .json_columns(st$runs, c("start", "irn", "deck_start", "vaf", "iterations", "message"),
                           float = "vaf", flag = "deck_start", text = "message")),
    split_half = if (!is.null(h)) list(
      seed = as.double(h$seed), first = .json_ints(h$first), second = .json_ints(h$second),
      passes = lapply(h$passes, function(x) list(
        DIM = as.integer(x$DIM),
        vaf_first = if (is.null(x$vaf_first)) NA_real_ else .as_float(as.double(x$vaf_first)),
        vaf_second = if (is.null(x$vaf_second)) NA_real_ else .as_float(as.double(x$vaf_second)),
        congruence = .json_reals(x$congruence, float = FALSE))))
  )
}

read_result <- function(json_path, problem = 1) {
  call <- match.call()
  if (!is.character(json_path) || length(json_path) != 1L || is.na(json_path))
    .bad("json_path must be the name of one JSON result file", call)
  if (!file.exists(json_path)) .bad(sprintf("cannot open the JSON result \"%s\": no such file", json_path), call)
  problem <- .whole(problem, "problem", lo = 1, call = call)
  doc <- tryCatch(jsonlite::fromJSON(json_path, simplifyVector = FALSE),
                  error = function(e) .bad(sprintf("the JSON result \"%s\" cannot be read: %s", json_path,
                                                   conditionMessage(e)), call))
  if (!is.list(doc) || !identical(doc$format, "talvoren-result"))
    .bad(sprintf("\"%s\" is not a TALVOREN result (its format is not \"talvoren-result\")", json_path), call)
  names_of <- function(v) vapply(v, function(e) if (is.null(e)) NA_character_ else as.character(e), "")
  raw <- list(
    outcome = doc$outcome$status,
    message = if (is.null(doc$outcome$message)) NA_character_ else doc$outcome$message,
    labels = list(stimuli = names_of(doc$labels$stimuli), subjects = names_of(doc$labels$subjects)),
    problems = lapply(doc$problems, .json_problem),
    warning = NA_character_,
    warnings = list(problem = vapply(doc$warnings, function(w) as.integer(w$problem), 0L),
                    kind = vapply(doc$warnings, function(w) as.character(w$kind), ""),
                    message = vapply(doc$warnings, function(w) as.character(w$message), ""))
  )
  if (length(raw$problems) < problem)
    .bad(sprintf("the JSON result has no problem %d: it holds %d", problem, length(raw$problems)), call)
  fit <- .talvoren(raw, problem, call, keep_text = FALSE)
  if (!identical(raw$outcome, "normal"))
    warning(sprintf("the run of this result ended %s: %s", raw$outcome, raw$message), call. = FALSE)
  fit
}
