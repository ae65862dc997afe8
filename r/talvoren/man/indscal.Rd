\name{indscal}
\alias{indscal}
\title{Fit the weighted Euclidean model to a set of data matrices}
\description{
Fits stimulus coordinates common to all subjects and each subject's
weights of the dimensions, by alternating least squares, first in
\code{ndim} dimensions and then in every smaller number down to
\code{min_ndim}, each pass starting from the solution of the one before.
}
\usage{
indscal(delta, ndim = 2, min_ndim = ndim,
        kind = c("dissimilarities", "similarities", "distances",
                 "correlations", "covariances",
                 "normalized_correlations", "normalized_covariances"),
        itmax = 50, seed = 123, start = NULL, starts = 1,
        rational_start = FALSE, bootstrap = 0, boot_seed = 1, split_half = FALSE, cv = NULL,
        nonnegative = FALSE, fit = c("als", "stress"),
        transform = c("ratio", "interval", "ordinal"),
        ties = c("primary", "secondary"),
        stress_criterion = 1e-8, stress_iterations = 200000L,
        threads = getOption("talvoren.threads", 1L), properties = NULL,
        target = NULL, permutations = 0, plot = TRUE)
}
\arguments{
\item{delta}{the data (\code{NA} off the diagonal is a missing cell:
  filled for the scalar-product fit, left out of the stress fit): a list of \code{"dist"} objects or of square
  symmetric numeric matrices, one per subject, or an n x n x K array.
  Stimulus names come from the \code{"Labels"} of the \code{dist}
  objects or the dimnames of the matrices or array; subject names from
  the names of the list or the third dimnames. Without names the stimuli
  and subjects are numbered. No value may be missing.}
\item{ndim}{dimensions of the first pass, 1 to 10.}
\item{min_ndim}{dimensions of the last pass, 1 to \code{ndim}.}
\item{kind}{what the matrices hold. \code{"dissimilarities"} get the
  additive constant, are double-centred and scaled to unit sum of
  squares; \code{"similarities"} have their sign reversed first;
  \code{"distances"} are treated as dissimilarities without the additive
  constant. \code{"correlations"} (diagonal taken as 1) and
  \code{"covariances"} are used as scalar products; their
  \code{normalized_} forms scale each matrix to unit sum of squares.
  The diagonal is data only for covariances.}
\item{itmax}{iteration limit of every pass, 0 to 9999; 0 only fits the
  weights to the start.}
\item{seed}{the random start's seed (the classic generator's IRN), 1 to
  9999. Not used with \code{start}.}
\item{start}{\code{NULL} or a stimuli x \code{ndim} matrix to start from.}
\item{starts}{starts of the first pass, 1 to 2048: the first is the
  one of \code{seed} (or \code{start}), the others random; the one of the
  highest VAF is kept.}
\item{rational_start}{also fit the first pass from the principal axes
  of the subjects' mean scalar products, as start 2 (\code{starts} below
  2 become 2), as the command line's \code{--rational-start}.}
\item{bootstrap}{resamples of the subjects at every pass (0: none): 95\%
  intervals of the coordinates and weights, ellipses of the stimuli,
  stability of the dimensions. Needs 2 subjects or more.}
\item{boot_seed}{seed of the resampling (bootstrap, split halves and the
  folds of \code{cv}); it never changes the fit itself.}
\item{split_half}{also fit two random halves of the subjects at every
  pass. Needs 4 subjects or more.}
\item{cv}{\code{NULL}, or the number of folds (2 or more) of a
  cross-validation over the cells (subject, pair): every pass is refitted
  by the stress fit with each fold left out, and predicts it.}
\item{nonnegative}{keep every subject weight at or above zero.}
\item{fit}{\code{"stress"} also refits every pass by majorization of
  stress, started from its scalar-product solution; the pass then holds
  \code{stress}, \code{stress_per_subject} and \code{dhat}.}
\item{transform}{the stress fit's transformation of each subject's
  dissimilarities: \code{"ratio"}, \code{"interval"} or \code{"ordinal"}
  (only their order counts).}
\item{ties}{ordinal only: \code{"primary"} lets tied dissimilarities take
  different disparities, \code{"secondary"} keeps them equal.}
\item{stress_criterion, stress_iterations}{the stress fit ends when raw
  stress falls by no more than \code{stress_criterion} times itself
  (compared in double precision), or after \code{stress_iterations} steps of
  a start; a fit stopped by the limit warns with the call to make. With
  \code{starts} above 1 every stress fit also runs from that many starts
  (the pass's solution, the classical scaling of the mean disparities,
  random ones) and keeps the best; \code{stress_fit$starts} lists them.}
\item{threads}{threads the fitting may use; the numbers are the same for
  every value.}
\item{properties}{\code{NULL}, or a numeric matrix or data frame with one
  row per stimulus (in the stimuli's order, or by row names that are their
  names) and one column per property, \code{NA} missing: every property is
  fitted into every stimulus space (\code{property_fits}).}
\item{target}{\code{NULL}, or a numeric matrix of hypothesised stimulus
  coordinates, one row per stimulus and one column per target dimension (at
  most 16): \code{target} gives the congruence of every fitted dimension
  with the target dimension matched to it, after matching dimensions and
  signs, and overall.}
\item{permutations}{0, or the number of permutations of the permutation
  test of every pass's fit (\code{permutation}) and of the properties'
  p-values, seeded by \code{boot_seed}.}
\item{plot}{\code{TRUE} (the default, as in the deck that make-deck
  writes and in Python) runs the plots' point-order search after every
  pass, which marks the coordinates the next pass starts from, so it
  changes the numbers of the passes after the first (in about their 7th
  digit); \code{FALSE} leaves it out, as a deck with IPLOT below 0.}
}
\details{
The numbers are those of the command line run on the equivalent deck
(the parameter cards of these arguments, the plots on as in a deck of
make-deck, no punch). The
fitting is in single precision; every real of the result is a float
stored exactly as a double.

A long fit can be interrupted with the usual interrupt key: it is asked
for between iterations of every pass (of the first start, when there are
several); the other starts, the bootstrap resamples and the split halves
run to their end first.

A report message of the fit (such as \dQuote{R CANNOT BE INVERTED})
ends it with a warning, keeping the passes finished before it. A bad
argument stops with an error of class \code{"talvoren_error"} that
names it.
}
\value{
An object of class \code{"talvoren"}: a list with
\item{passes}{one entry per pass, named by its number of dimensions,
  each a list with \code{conf} (stimuli x dimensions), \code{weights}
  (subjects x dimensions), \code{vaf}, \code{correlation}, \code{loss}
  (the final fit), \code{history} (a data frame of the iterations),
  \code{termination}, \code{iterations}, \code{subject_correlations},
  \code{variance} (proportion of VAF per dimension),
  \code{subject_products}, \code{stimulus_products}, \code{initial},
  \code{triple_products} and \code{core_consistency} (diagnostics of
  degenerate dimensions), and \code{bootstrap} when asked for (seed,
  resamples, fitted, stability, and the tables stimuli, ellipses and
  weights). \code{distance_fit} tells how the solution's distances agree
  with the data as dissimilarities: stress-1 after each subject's best
  ratio scaling, and the correlation, overall and per subject. The stress
  fit's \code{stress}, \code{stress_per_subject}, \code{dhat} (the
  disparities, subjects x pairs) and \code{stress_fit} (its solution) are
  \code{NULL} unless a run asked for that fit, as \code{read_result()}
  reads it from the command line's result. Every pass has \code{stress_per_point}
  (each stimulus's share of the misfit in percent, summing to 100; the
  stress fit's own in \code{stress_fit_per_point}) and
  \code{private_spaces} (stimuli x dimensions x subjects: the coordinates
  times the square roots of each subject's weights); with the arguments
  above, \code{property_fits} (a data frame of name, stimuli, correlation,
  intercept, permutations, p_value and the matrices direction and
  weights), \code{permutation} (statistic, seed, permutations, fitted,
  observed, p_value, quantiles) and \code{target} (stimuli, a table of the
  matched target dimension, sign and congruence, and overall). With \code{nonnegative},
  \code{weights_at_bound} (subjects x dimensions) is \code{TRUE} where a
  weight is held at zero.}
\item{gspace}{the group stimulus space of the first pass (stimuli x
  dimensions); the stress fit's when the fit made one.}
\item{cweights}{per subject, the diagonal matrix of the square roots of
  its weights (weights on squared distances; \code{NA} for a negative
  weight), so that \code{conf[[k]] = gspace \%*\% cweights[[k]]}.}
\item{conf}{per subject, its individual configuration. (It was the group
  space, which is now \code{gspace}; a pass's own \code{passes[[d]]$conf}
  still is.)}
\item{confdist}{per subject, the distances of its configuration
  (\code{"dist"} objects).}
\item{dhat, spp}{with the stress fit: the disparities per subject
  (\code{"dist"}) and the stress per stimulus, in percent of the whole
  (adding up to 100); \code{NULL} otherwise.}
\item{stress}{stress-1 of the first pass: the stress fit's, else that of
  the solution's distances against the data.}
\item{delta}{the data, one \code{"dist"} per subject: those given to
  \code{indscal()}; from \code{run_deck()} and \code{read_result()} only
  with the stress fit, else \code{NULL}.}
\item{ndim, niter}{the first pass's number of dimensions and iterations
  (the stress fit's with it).}
\item{weights, vaf}{the first pass's weights (subjects x dimensions) and
  VAF.}
\item{groups}{the subjects' groups, when the labels file of
  \code{run_deck()} or the JSON result of \code{read_result()} gives them
  (\code{""}: no group).}
\item{stimuli, subjects}{the names.}
\item{starts}{with \code{starts > 1}: the kept start, how many came
  within 1e-4 VAF of it, and a table of every start.}
\item{split_half}{with \code{split_half}: the halves and, per pass,
  both halves' VAF and the congruences of their dimensions.}
\item{cross_validation}{with \code{cv}: \code{folds}, \code{seed},
  \code{transform}, a \code{table} of the prediction error of the
  left-out cells (in standard deviations of each subject's data, one scale
  for every number of dimensions) per number of dimensions (\code{mean},
  \code{standard_error}, and \code{baseline}, that of equal distances),
  \code{fold_errors} (dimensions x folds), \code{chosen_dim} (the fewest
  dimensions that beat equal distances within one standard error of the
  best), \code{structure} (\code{FALSE} when none beats equal distances)
  and \code{refused}.}
\item{verdict}{with \code{cv} or \code{split_half}: the number of
  dimensions the evidence supports, \code{DIM}, the evidence that carries
  it (\code{basis}), whether the evidence agrees (\code{agree}), what
  each evidence gives (\code{cross_validation}, \code{split_half},
  \code{core_consistency}; \code{NA} when not computed) and \code{text},
  the verdict in one sentence.}
\item{warnings}{the doubts about the solutions (named by kind:
  \code{vaf_order}, \code{degenerate}, \code{starts_disagree},
  \code{overfit}, \code{dims_exceed_stimuli}), the lines the command line
  warns with; each is also given as an R warning.}
\item{kind, parameters, title, outcome, message, messages, call}{how the
  fit was asked for and how it ended.}
}
\seealso{\code{\link{plot.talvoren}}, \code{\link{summary.talvoren}},
  \code{\link{run_deck}}, \code{\link{study}}}
\examples{
fit <- indscal(study, ndim = 3, min_ndim = 2)
summary(fit)
fit$gspace[1:4, ]
fit$conf[[1]][1:4, ]  # subject 1's configuration
coef(fit, dim = 2)

# Names from dimnames, trust results on request
trusted <- indscal(study, ndim = 2, starts = 5, bootstrap = 50, split_half = TRUE)
summary(trusted)
head(as.data.frame(trusted, table = "ellipses"))
}
