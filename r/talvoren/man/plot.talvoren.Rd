\name{plot.talvoren}
\alias{plot.talvoren}
\title{Plot a fit: stimulus space, subject weights, fit by dimensions}
\description{
Base-graphics plots of a \code{"talvoren"} object.
}
\usage{
\method{plot}{talvoren}(x, plot.type = "confplot", dim = NULL, dims = c(1, 2),
     ellipses = TRUE, main = NULL, subject = NULL, which = NULL, ...)
}
\arguments{
\item{x}{a fit.}
\item{plot.type}{\code{"confplot"} (or \code{"conf"}): the stimuli in the
  plane of \code{dims}, each label placed where it overlaps no other,
  with the bootstrap's 95\% ellipses when the fit has them;
  \code{"weights"}: the subjects' weights, with a ray from the origin and
  the bootstrap's 95\% intervals, in their groups' colours when there are
  groups; \code{"scree"}: VAF and core consistency against the number of
  dimensions; \code{"Shepard"} (or \code{"shepard"}): the distances
  against the dissimilarities, every subject's cells (or those of
  \code{subject}), with each subject's fitted transformation, a step line
  for an ordinal stress fit and a line otherwise (for the scalar-product
  fit: the distances of the solution against the data given to
  \code{indscal()}, each subject's best ratio as its line);
  \code{"stressplot"}: stress-1 per subject; \code{"bubbleplot"}: the
  stimulus space with circles sized by the stress per stimulus (the
  stress fit); \code{"resplot"}: the residuals against the distances.
  Legends stand in the top margin, off the data.}
\item{dim}{the pass to plot, by its number of dimensions; the first
  pass by default.}
\item{dims}{the two dimensions drawn, horizontal first. A pass of one
  dimension is drawn as a dot chart.}
\item{ellipses}{draw the bootstrap's ellipses and intervals when there
  are any.}
\item{main}{the title.}
\item{subject}{for the Shepard diagram: subjects by name or number.}
\item{which}{the former name of \code{plot.type}.}
\item{\dots}{passed to the plotting function.}
}
\value{\code{x}, invisibly.}
\examples{
fit <- indscal(study, ndim = 3, min_ndim = 1, bootstrap = 40)
plot(fit, "conf", dim = 2)
plot(fit, "weights", dim = 2)
plot(fit, "scree")
plot(indscal(study, ndim = 2, fit = "stress", transform = "ordinal"), plot.type = "Shepard")
}
