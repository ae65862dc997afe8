\name{write_result}
\alias{write_result}
\title{Write the command line's result files}
\description{
Writes the run behind an object of \code{\link{indscal}} or
\code{\link{run_deck}} as the command line's result files, with the
library's writers: the JSON document (\code{--json}), the CSV tables
(\code{--csv}), the web report (\code{--html}) and its figures as SVG
files (\code{--figures}), the same bytes as the command line writes for
the same run (the JSON document and the web report without the
command line's provenance). The files hold every problem of the run, with
the names and groups of its labels.
}
\usage{
write_result(x, json = NULL, csv = NULL, html = NULL, figures = NULL)
}
\arguments{
\item{x}{an object of \code{\link{indscal}} or \code{\link{run_deck}}.}
\item{json}{the file of the JSON document, or \code{NULL}.}
\item{csv}{the folder of the CSV tables, or \code{NULL}.}
\item{html}{the file of the web report, or \code{NULL}.}
\item{figures}{the folder of the figures, or \code{NULL}.}
}
\details{
At least one file must be named. A file is written whole under a
temporary name and renamed into place, so a failure leaves an earlier
file as it was; a folder is replaced as a whole, and one that holds
anything but the tables (or the figures) is refused, never emptied. A
file that cannot be written is an error naming it. An object read by
\code{\link{read_result}}, or saved and read back (\code{saveRDS}, a saved
workspace), holds the numbers but not the run: fit it again to write its
files.
}
\value{
\code{x}, invisibly.
}
\seealso{\code{\link{read_result}}, which reads the JSON document back.}
\examples{
fit <- indscal(study, ndim = 2)
out <- tempfile()
write_result(fit, json = paste0(out, ".json"), csv = out)
list.files(out)
}
