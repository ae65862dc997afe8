\name{run_deck}
\alias{run_deck}
\title{Run a card deck as the command line does}
\description{
Runs every problem of a deck file and gives one problem's result with
the classic report and punch text, byte for byte as the command line
writes them.
}
\usage{
run_deck(path, labels = NULL, starts = 1, rational_start = FALSE,
         bootstrap = 0, boot_seed = 1, split_half = FALSE, cv = NULL,
         nonnegative = FALSE, fit = c("als", "stress"),
         transform = c("ratio", "interval", "ordinal"),
         ties = c("primary", "secondary"), stress_criterion = 1e-8,
         stress_iterations = 200000L, properties = NULL, target = NULL,
         permutations = 0, capacity = 5000,
         threads = getOption("talvoren.threads", 1L), problem = 1)
}
\arguments{
\item{path}{the deck file.}
\item{labels}{names of the stimuli and subjects: \code{NULL} takes the
  labels file beside the deck (\code{path} followed by
  \code{".labels.csv"}, lines \code{kind,number,name}) when there is
  one, as the command line does; \code{FALSE} none; the name of a labels
  file; or a list with \code{stimuli} and \code{subjects}.}
\item{starts, rational_start, bootstrap, boot_seed, split_half, cv, nonnegative, fit, transform, ties, stress_criterion, stress_iterations, permutations}{as in
  \code{\link{indscal}}, for every problem of the deck.}
\item{properties, target}{as in \code{\link{indscal}}, by stimulus
  number (row i is stimulus i) or with rows named by the labels' stimulus
  names; for every problem of the deck.}
\item{capacity}{size of the work array in reals (the program's 5000),
  or \code{NULL} for exactly what every problem needs.}
\item{threads}{threads the fitting may use; the bytes are the same.}
\item{problem}{which problem of the deck the object holds.}
}
\value{
An object of class \code{"talvoren"} (see \code{\link{indscal}}) with
\code{report} and \code{punch}: the text of both files, every record
ended by CR LF (a NUL byte of the deck's title, which an R string cannot
hold, is a blank there), and \code{problems}, the number of problems run. A
report message that stops the run is a warning; an error of the deck
stops with the program's message, and the condition holds the
\code{report}, \code{punch} and \code{result} written before it.
}
\seealso{\code{\link{read_result}}, \code{\link{indscal}}}
\examples{
deck <- tempfile(fileext = ".txt")
m <- as.matrix(study$S1)
cards <- c("   2   2   1  12", "  20   3  -1  -1 123", "ONE SUBJECT", "(11F7.3)")
for (i in 2:12) cards <- c(cards, paste(sprintf("\%7.3f", m[i, 1:(i - 1)]), collapse = ""))
writeLines(c(cards, "   0"), deck)
fit <- run_deck(deck)
fit$vaf
cat(substr(fit$report, 1, 400))
}
