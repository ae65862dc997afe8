\name{summary.talvoren}
\alias{summary.talvoren}
\alias{print.summary.talvoren}
\alias{print.talvoren}
\alias{coef.talvoren}
\alias{as.data.frame.talvoren}
\title{Summaries and tables of a fit}
\description{
\code{summary} gives the fit by number of dimensions; \code{coef} one
pass's weights or coordinates; \code{as.data.frame} long tables with one
number a row, as the command line's CSV tables.
}
\usage{
\method{print}{talvoren}(x, digits = 4L, ...)
\method{summary}{talvoren}(object, ...)
\method{print}{summary.talvoren}(x, digits = 4L, ...)
\method{coef}{talvoren}(object, which = c("weights", "conf"), dim = NULL, ...)
\method{as.data.frame}{talvoren}(x, row.names = NULL, optional = FALSE,
  table = c("stimuli", "weights", "fit", "history", "correlations", "variance",
            "bootstrap_stimuli", "bootstrap_weights", "ellipses", "stability",
            "triple_products", "starts", "split_half"), ...)
}
\arguments{
\item{x, object}{a fit.}
\item{digits}{digits shown.}
\item{which}{\code{"weights"} (subjects x dimensions) or \code{"conf"}
  (stimuli x dimensions).}
\item{dim}{the pass, by its number of dimensions; the first by default.}
\item{table}{which table: \code{"stimuli"} and \code{"weights"} (one
  row per coordinate or weight, with names), \code{"fit"} (one row per
  pass: VAF, correlation, loss, iterations, how the iterations ended,
  core consistency, and with the trust options the mean bootstrap
  stability and the split halves' VAF), \code{"history"},
  \code{"correlations"} (of every subject), \code{"variance"}, and the
  trust tables.}
\item{row.names, optional, \dots}{not used.}
}
\details{
The summary's table is \code{as.data.frame(object, table = "fit")}. A
core consistency far below 100 at a number of dimensions marks
dimensions that do not hold up. With several starts the summary says how
many reached the kept start's VAF, and when only one did, that more
starts may find a better solution.
}
\examples{
fit <- indscal(study, ndim = 3, min_ndim = 1)
summary(fit)
head(as.data.frame(fit, table = "weights"))
coef(fit, "conf", dim = 2)
}
