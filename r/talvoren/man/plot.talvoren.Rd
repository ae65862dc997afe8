\name{plot.talvoren}
\alias{plot.talvoren}
\title{Plot a fit: stimulus space, subject weights, fit by dimensions}
\description{
Base-graphics plots of a \code{"talvoren"} object.
}
\usage{
\method{plot}{talvoren}(x, which = c("conf", "weights", "scree", "shepard"),
     dim = NULL, dims = c(1, 2), ellipses = TRUE, main = NULL, ...)
}
\arguments{
\item{x}{a fit.}
\item{which}{\code{"conf"}: the stimuli in the plane of \code{dims},
  labelled, with the bootstrap's 95\% ellipses when the fit has them;
  \code{"weights"}: the subjects' weights, with the bootstrap's 95\%
  intervals; \code{"scree"}: VAF and core consistency against the
  number of dimensions; \code{"shepard"} is kept for the stress fit and
  stops with a message.}
\item{dim}{the pass to plot, by its number of dimensions; the first
  pass by default.}
\item{dims}{the two dimensions drawn, horizontal first. A pass of one
  dimension is drawn as a dot chart.}
\item{ellipses}{draw the bootstrap's ellipses and intervals when there
  are any.}
\item{main}{the title.}
\item{\dots}{passed to the plotting function.}
}
\value{\code{x}, invisibly.}
\examples{
fit <- indscal(study, ndim = 3, min_ndim = 1, bootstrap = 40)
plot(fit, "conf", dim = 2)
plot(fit, "weights", dim = 2)
plot(fit, "scree")
}
