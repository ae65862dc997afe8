\name{talvoren-package}
\alias{talvoren-package}
\alias{talvoren}
\docType{package}
\title{Individual-differences scaling by the weighted Euclidean model}
\description{
Fits the weighted Euclidean model of individual-differences
multidimensional scaling to a set of symmetric data matrices (one per
subject) by alternating least squares, for every number of dimensions
from \code{ndim} down to \code{min_ndim}. The numbers are those of the
TALVOREN library and of its command line, bit for bit.

\code{\link{indscal}} fits matrices held in R; \code{\link{run_deck}}
runs a card deck as the command line does; \code{\link{read_result}}
reads the command line's JSON result. All three give an object of class
\code{"talvoren"} with \code{print}, \code{summary}, \code{plot},
\code{coef} and \code{as.data.frame} methods; \code{\link{write_result}}
writes the run of one as the command line's result files.
}
\details{
The package is built from the TALVOREN checkout that holds it: after
\code{tools/setup --r}, \code{R CMD INSTALL r/talvoren} builds the C++
library with CMake and links it into the package.

Set \code{options(talvoren.threads = N)} to let the fitting use N threads;
the numbers are the same for every N.
}
\seealso{\code{\link{indscal}}, \code{\link{plot.talvoren}}, \code{\link{study}}}
\examples{
fit <- indscal(study, ndim = 2)
fit
}
