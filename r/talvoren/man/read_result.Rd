\name{read_result}
\alias{read_result}
\title{Read the command line's JSON result}
\description{
Reads the JSON document that the command line writes with \code{--json}
into the object that \code{\link{run_deck}} gives for the same deck,
with the same numbers: the single-precision reals of the document are
read back to the floats they were written from.
}
\usage{
read_result(json_path, problem = 1)
}
\arguments{
\item{json_path}{the JSON result file.}
\item{problem}{which problem of the run the object holds.}
}
\value{
An object of class \code{"talvoren"} (see \code{\link{indscal}}),
without the report and punch text. A result of a run that did not end
normally gives a warning.
}
\seealso{\code{\link{run_deck}}}
\examples{
\dontrun{
# talvoren examples/study/deck.txt --json study.json
fit <- read_result("study.json")
plot(fit, "conf")
}
}
