# Writes data/study.R, the example study's matrices as a list of "dist"
# objects with names, from examples/study/deck.txt of the checkout (the
# cards hold each subject's lower triangle without diagonal in (8F8.3)).
# Run from r/talvoren: Rscript data-raw/study.R
cards <- readLines("../../examples/study/deck.txt")
first <- as.integer(substring(cards[1], c(1, 5, 9, 13), c(4, 8, 12, 16)))
nsub <- first[3]
n <- first[4]
data <- cards[5:(length(cards) - 1)]
fields <- unlist(lapply(data, function(card) {
  k <- seq_len(nchar(card) %/% 8)
  substring(card, 8 * k - 7, 8 * k)
}))
values <- as.numeric(fields)
stopifnot(length(values) == nsub * n * (n - 1) / 2)
stimuli <- paste0(rep(c("a", "b", "c", "d"), 3), rep(1:3, each = 4))
subjects <- paste0("S", seq_len(nsub))
per <- n * (n - 1) / 2
study <- lapply(seq_len(nsub), function(k) {
  m <- matrix(0, n, n)
  v <- values[(k - 1) * per + seq_len(per)]
  # By rows of the lower triangle, as on the cards.
  at <- 0
  for (i in 2:n) for (j in 1:(i - 1)) {
    at <- at + 1
    m[i, j] <- m[j, i] <- v[at]
  }
  dimnames(m) <- list(stimuli, stimuli)
  d <- as.dist(m)
  attr(d, "call") <- NULL
  d
})
names(study) <- subjects
out <- file("data/study.R", "w")
writeLines(c("# The example study (examples/study/deck.txt): eight subjects' dissimilarities",
             "# of twelve stimuli on a 4 x 3 grid. Made by data-raw/study.R."), out)
writeLines(paste0("study <- ", paste(deparse(study, control = c("keepNA", "keepInteger", "niceNames", "showAttributes"), width.cutoff = 100L), collapse = "\n")), out)
close(out)
