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
    weights_at_bound = .at_bound(p$weights_at_bound, length(subjects), r, subjects),
    # The interpretation: every stimulus's share of the misfit in percent,
    # the private spaces (stimuli x dimensions x subjects), the fitted
    # properties, the permutation test and the target.
    stress_per_point = if (!is.null(p$stress_per_point)) stats::setNames(p$stress_per_point, stimuli),
    stress_fit_per_point = if (!is.null(p$stress$stress_per_point)) stats::setNames(p$stress$stress_per_point, stimuli),
    private_spaces = if (!is.null(a <- p$private_spaces)) `dimnames<-`(a, list(stimuli, .dims(r), subjects)),
    property_fits = .property_fits(p$property_fits, r),
    permutation = p$permutation,
    target = .target(p$target, r)
  )
  out
}

.property_fits <- function(f, r) {
  if (is.null(f) || length(f$name) == 0L) return(NULL)
  d <- data.frame(name = f$name, stimuli = as.integer(f$stimuli), correlation = f$correlation,
                  intercept = f$intercept, permutations = as.integer(f$permutations), p_value = f$p_value,
                  stringsAsFactors = FALSE)
  direction <- matrix(as.double(f$direction), nrow(d), r, dimnames = list(d$name, .dims(r)))
  weights <- matrix(as.double(f$weights), nrow(d), r, dimnames = list(d$name, .dims(r)))
  d$direction <- direction
  d$weights <- weights
  d
}

.target <- function(t, r) {
  if (is.null(t)) return(NULL)
  list(stimuli = as.integer(t$stimuli),
       table = data.frame(dimension = seq_len(r), target_dimension = as.integer(t$dimension),
                          sign = as.integer(t$sign), congruence = as.double(t$congruence)),
       overall = as.double(t$overall))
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
  list(transform = s$transform, ties = s$ties, iterations = s$iterations, iteration_limit = s$iteration_limit,
       ending = s$ending, kept = s$kept, near_best = s$near_best, starts = s$starts,
       conf = .named(s$stimuli, stimuli, r), weights = .named(s$weights, subjects, r),
       dissimilarities = if (!is.null(s$dissimilarities)) .pairs_named(s$dissimilarities, stimuli, subjects),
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

# One subject's cells of the pairs (2,1), (3,1), (3,2) ... as a "dist".
.pairs_dist <- function(v, stimuli) {
  n <- length(stimuli)
  m <- matrix(0, n, n, dimnames = list(stimuli, stimuli))
  k <- 0L
  for (i in seq_len(n)[-1L]) for (j in seq_len(i - 1L)) {
    k <- k + 1L
    m[i, j] <- m[j, i] <- v[k]
  }
  stats::as.dist(m)
}

# The fields of smacof-style individual-differences fits, of the first
# pass: from its stress fit when the run made one (its solution, distances
# and disparities), otherwise from the scalar-product solution. gspace is
# the group stimulus space; cweights[[k]] = diag(sqrt(w_k)) for subject k's
# weights w_k on squared distances (NA for a negative weight), so that
# conf[[k]] = gspace %*% cweights[[k]] is its configuration and confdist[[k]]
# its distances; dhat the disparities and spp the stress per stimulus
# (percent, adding up to 100), both of the stress fit only; stress the
# stress-1 of the pass (the stress fit's, else the distance fit's); delta
# the data as "dist" objects where the object knows them.
.smacof_fields <- function(first, stimuli, subjects, delta) {
  if (is.null(first) || is.null(first$conf)) return(list())
  s <- first$stress_fit
  gspace <- if (!is.null(s)) s$conf else first$conf
  w <- if (!is.null(s)) s$weights else first$weights
  r <- ncol(gspace)
  cweights <- lapply(seq_len(nrow(w)), function(k) {
    v <- w[k, ]
    v[v < 0] <- NA_real_
    diag(sqrt(v), r, r)
  })
  cweights <- lapply(cweights, `dimnames<-`, list(.dims(r), .dims(r)))
  names(cweights) <- subjects
  conf <- lapply(cweights, function(cw) {
    m <- gspace %*% cw
    dimnames(m) <- dimnames(gspace)
    m
  })
  dists <- function(m) if (!is.null(m)) stats::setNames(lapply(seq_len(nrow(m)), function(k) .pairs_dist(m[k, ], stimuli)), subjects)
  confdist <- if (!is.null(s)) dists(s$distances) else lapply(conf, stats::dist)
  dhat <- if (!is.null(s)) dists(s$disparities)
  spp <- NULL
  if (!is.null(s)) {
    # Squared residuals of every pair, over the subjects, shared by its two stimuli.
    res <- colSums((s$disparities - s$distances)^2, na.rm = TRUE)
    per <- as.matrix(.pairs_dist(res, stimuli))
    spp <- 100 * rowSums(per) / sum(per)
  }
  if (is.null(delta) && !is.null(s$dissimilarities)) delta <- dists(s$dissimilarities)
  list(gspace = gspace, cweights = cweights, conf = conf, confdist = confdist, dhat = dhat, spp = spp,
       stress = if (!is.null(s)) first$stress else if (!is.null(first$distance_fit)) first$distance_fit$stress else NA_real_,
       delta = delta, niter = if (!is.null(s)) s$iterations else first$iterations)
}

.talvoren <- function(raw, problem, call, keep_text, delta = NULL) {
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
  if (length(raw$labels$groups) > 0L) {
    g <- raw$labels$groups[seq_len(length(subjects))]
    g[is.na(g)] <- ""
    fit$groups <- stats::setNames(g, subjects)
  }
  if (!is.null(delta)) {
    delta <- lapply(seq_len(dim(delta)[3L]), function(k) stats::as.dist(`dimnames<-`(delta[, , k], list(stimuli, stimuli))))
    names(delta) <- subjects
  }
  fit <- c(fit, .smacof_fields(first, stimuli, subjects, delta))
  if (keep_text) {
    fit$report <- raw$report
    fit$punch <- raw$punch
  }
  fit <- structure(fit, class = "talvoren")
  # The whole run, for write_result(); a JSON document read back has none.
  if (!is.null(raw$record)) attr(fit, "record") <- raw$record
  fit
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
  out <- list(stimuli = take("stimulus"), subjects = take("subject"))
  if (length(x) >= 4L && identical(names(x)[4L], "group")) {
    rows <- x[x$kind == "subject", , drop = FALSE]
    g <- rep("", length(out$subjects))
    g[as.integer(rows$number)] <- rows$group
    out$groups <- g
  }
  out
}

# A table by stimulus for a deck, whose stimuli are known by number (and
# by the labels' names): row i is stimulus i, or the rows are named by the
# labels' names. A problem's stimuli beyond its rows have every value missing.
.by_stimulus_number <- function(x, name, stimuli, call) {
  if (is.null(x)) return(NULL)
  if (is.data.frame(x)) {
    if (!all(vapply(x, is.numeric, TRUE))) .bad(sprintf("%s must hold numeric columns only", name), call)
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) < 1L || nrow(x) < 1L)
    .bad(sprintf("%s must be NULL or a numeric matrix or data frame with one row per stimulus", name), call)
  if (!is.null(rownames(x)) && length(stimuli) > 0L && all(rownames(x) %in% stimuli)) {
    m <- matrix(NA_real_, max(match(rownames(x), stimuli)), ncol(x), dimnames = list(NULL, colnames(x)))
    m[match(rownames(x), stimuli), ] <- x
    x <- m
  }
  if (is.null(colnames(x))) colnames(x) <- paste0(name, seq_len(ncol(x)))
  storage.mode(x) <- "double"
  x
}

run_deck <- function(path, labels = NULL, starts = 1, rational_start = FALSE, bootstrap = 0, boot_seed = 1,
                     split_half = FALSE, cv = NULL, nonnegative = FALSE, fit = c("als", "stress"),
                     transform = c("ratio", "interval", "ordinal"), ties = c("primary", "secondary"),
                     stress_criterion = 1e-8, stress_iterations = 200000L, properties = NULL, target = NULL,
                     permutations = 0, capacity = 5000, threads = getOption("talvoren.threads", 1L), problem = 1) {
  call <- match.call()
  fit <- .choice(fit, c("als", "stress"), "fit", call)
  transform <- .choice(transform, .names_cpp("transform"), "transform", call)
  ties <- .choice(ties, .names_cpp("ties"), "ties", call)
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
  rational_start <- .flag(rational_start, "rational_start", call)
  bootstrap <- .whole(bootstrap, "bootstrap", call = call)
  .boot_seed(boot_seed, call)
  split_half <- .flag(split_half, "split_half", call)
  cv <- .folds(cv, call)
  nonnegative <- .flag(nonnegative, "nonnegative", call)
  if (!is.numeric(stress_criterion) || length(stress_criterion) != 1L || !is.finite(stress_criterion) ||
      stress_criterion < 0)
    .bad(sprintf("stress_criterion must be one finite number 0 or more, not %s", .shown(stress_criterion)), call)
  stress_iterations <- .whole(stress_iterations, "stress_iterations", lo = 0, call = call)
  permutations <- .whole(permutations, "permutations", lo = 0, hi = 1000000, call = call)
  stimuli <- as.character(labels$stimuli %||% character())
  properties <- .by_stimulus_number(properties, "properties", stimuli, call)
  target <- .by_stimulus_number(target, "target", stimuli, call)
  if (!is.null(capacity)) capacity <- .whole(capacity, "capacity", lo = 0, call = call)
  threads <- .whole(threads, "threads", lo = 1, hi = 1024, call = call)
  problem <- .whole(problem, "problem", lo = 1, call = call)
  raw <- tryCatch(
    .run_deck_cpp(normalizePath(path), starts, rational_start, bootstrap, as.double(boot_seed), split_half, cv,
                  nonnegative, identical(fit, "stress"), transform, ties, as.double(stress_criterion),
                  stress_iterations, properties, enc2utf8(as.character(colnames(properties) %||% character())),
                  target, permutations, threads, capacity,
                  enc2utf8(as.character(labels$stimuli %||% character())),
                  enc2utf8(as.character(labels$subjects %||% character())),
                  enc2utf8(as.character(labels$groups %||% character()))),
    error = function(e) .bad(conditionMessage(e), call))
  raw$labels$groups <- labels$groups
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
      transform = st$transform, ties = st$ties, iterations = as.integer(st$iterations),
      iteration_limit = as.integer(st$iteration_limit), ending = st$ending,
      stress = as.double(st$stress), subject_stress = .json_reals(st$subject_stress, float = FALSE),
      kept = as.integer(st$kept), near_best = as.integer(st$near_best),
      starts = data.frame(start = .json_ints(lapply(st$starts, `[[`, "start")),
                          kind = vapply(st$starts, `[[`, "", "kind"),
                          iterations = .json_ints(lapply(st$starts, `[[`, "iterations")),
                          ending = vapply(st$starts, `[[`, "", "ending"),
                          stress = .json_reals(lapply(st$starts, `[[`, "stress"), float = FALSE),
                          stringsAsFactors = FALSE),
      stimuli = .json_matrix(st$stimuli), weights = .json_matrix(st$weights),
      dissimilarities = .json_matrix(st$dissimilarities),
      distances = .json_matrix(st$distances), disparities = .json_matrix(st$disparities),
      stress_per_point = if (!is.null(st$stress_per_point)) .json_reals(st$stress_per_point, float = FALSE)),
    stress_refused = if (is.null(p$stress_refused)) NA_character_ else p$stress_refused,
    weights_at_bound = if (!is.null(w <- p$weights_at_bound))
      matrix(c(.json_ints(lapply(w, `[[`, "subject")), .json_ints(lapply(w, `[[`, "dimension"))), ncol = 2L),
    stress_per_point = if (!is.null(p$stress_per_point)) .json_reals(p$stress_per_point, float = FALSE),
    private_spaces = .json_private(p$private_spaces, as.integer(p$DIM)),
    property_fits = .json_property_fits(p$property_fits, as.integer(p$DIM)),
    permutation = if (!is.null(t <- p$permutation)) list(
      statistic = t$statistic, seed = as.double(t$seed), permutations = as.integer(t$permutations),
      fitted = as.integer(t$fitted), observed = .json_reals(list(t$observed), float = FALSE),
      p_value = .json_reals(list(t$p_value), float = FALSE),
      quantiles = stats::setNames(.json_reals(lapply(t$quantiles, `[[`, "value"), float = FALSE),
                                  vapply(t$quantiles, function(q) format(q$probability), ""))),
    target = if (!is.null(t <- p$target)) list(
      stimuli = as.integer(t$stimuli), dimension = .json_ints(lapply(t$dimensions, `[[`, "target_dimension")),
      sign = .json_ints(lapply(t$dimensions, `[[`, "sign")),
      congruence = .json_reals(lapply(t$dimensions, `[[`, "congruence"), float = FALSE),
      overall = .json_reals(list(t$overall), float = FALSE))
  )
}

.json_private <- function(s, r) {
  if (is.null(s)) return(NULL)
  nsub <- length(s)
  nstim <- if (nsub) length(s[[1L]]) else 0L
  a <- array(NA_real_, c(nstim, r, nsub))
  for (k in seq_len(nsub))
    for (i in seq_len(nstim)) a[i, , k] <- .json_reals(s[[k]][[i]], float = FALSE)
  a
}

.json_property_fits <- function(f, r) {
  rows <- function(field) {
    m <- matrix(NA_real_, length(f), r)
    for (c in seq_along(f)) if (!is.null(f[[c]][[field]])) m[c, ] <- .json_reals(f[[c]][[field]], float = FALSE)
    m
  }
  list(name = vapply(f, function(e) e$name, ""), stimuli = .json_ints(lapply(f, `[[`, "stimuli")),
       correlation = .json_reals(lapply(f, `[[`, "correlation"), float = FALSE),
       intercept = .json_reals(lapply(f, `[[`, "intercept"), float = FALSE),
       permutations = .json_ints(lapply(f, `[[`, "permutations")),
       p_value = .json_reals(lapply(f, `[[`, "p_value"), float = FALSE),
       direction = rows("direction"), weights = rows("weights"))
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
    labels = list(stimuli = names_of(doc$labels$stimuli), subjects = names_of(doc$labels$subjects),
                  groups = names_of(doc$labels$groups)),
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
