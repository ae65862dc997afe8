\name{study}
\alias{study}
\docType{data}
\title{A planted study: twelve stimuli on a grid, eight subjects}
\description{
The example study of the checkout (\file{examples/study/deck.txt}): the
dissimilarities of twelve stimuli judged by eight subjects, a list of
eight \code{"dist"} objects.
}
\usage{study}
\format{
A named list of 8 \code{"dist"} objects (subjects \code{S1} to
\code{S8}) of 12 stimuli each, named \code{a1} to \code{d3}: the letter
is the stimulus's column on a 4 x 3 grid, the digit its row.
}
\details{
The stimuli lie on the grid with a little jitter. The subjects weight the
grid's two dimensions differently, from \code{S1}, who attends almost
only to the columns (weights 1.0 and .05), to \code{S8}, who attends
almost only to the rows (.05 and 1.0); \code{S4} and \code{S5} have the
same weights. Each dissimilarity is the weighted Euclidean distance plus
normal noise of 5 per cent of the subject's mean distance, with three
decimals.
}
\examples{
fit <- indscal(study, ndim = 2)
plot(fit, "weights")
}
