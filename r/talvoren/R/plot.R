# plot(): the stimulus space (with the bootstrap's 95% ellipses when it was
# asked for), the subject space, and the fit by number of dimensions, in
# base graphics. Every number drawn is one of the object's.

.ellipse_points <- function(e, n = 72L) {
  t <- seq(0, 2 * pi, length.out = n)
  ca <- cos(e$angle)
  sa <- sin(e$angle)
  cbind(e$mean_first + e$semi_major * cos(t) * ca - e$semi_minor * sin(t) * sa,
        e$mean_second + e$semi_major * cos(t) * sa + e$semi_minor * sin(t) * ca)
}

.check_dims <- function(dims, r) {
  if (!is.numeric(dims) || length(dims) != 2L || anyNA(dims) || any(dims != round(dims)) || dims[1L] == dims[2L] ||
      any(dims < 1) || any(dims > r))
    stop(sprintf("dims must be two different dimensions from 1 to %d", r), call. = FALSE)
  as.integer(dims)
}

plot.talvoren <- function(x, which = c("conf", "weights", "scree", "shepard"), dim = NULL, dims = c(1, 2),
                          ellipses = TRUE, main = NULL, ...) {
  which <- match.arg(which)
  if (which == "shepard")
    stop("the Shepard diagram needs the stress fit, which this version of the package does not have", call. = FALSE)
  if (which == "scree") return(invisible(.plot_scree(x, main, ...)))
  p <- .pass_of(x, dim)
  if (is.null(p$conf)) stop(sprintf("the pass of %d dimensions has no solution", p$dim), call. = FALSE)
  m <- if (which == "conf") p$conf else p$weights
  if (p$dim == 1L) {
    if (is.null(main)) main <- if (which == "conf") "Stimulus space" else "Subject weights"
    graphics::dotchart(m[, 1L], labels = rownames(m), main = main, xlab = "D1", ...)
    return(invisible(x))
  }
  dims <- .check_dims(dims, p$dim)
  xy <- m[, dims, drop = FALSE]
  lim <- function(v) range(v, if (which == "weights") 0)
  xl <- lim(xy[, 1L])
  yl <- lim(xy[, 2L])
  drawn <- NULL
  if (which == "conf" && isTRUE(ellipses) && !is.null(p$bootstrap) && nrow(p$bootstrap$ellipses) > 0L) {
    e <- p$bootstrap$ellipses
    e <- e[e$first == min(dims) & e$second == max(dims), , drop = FALSE]
    drawn <- lapply(seq_len(nrow(e)), function(i) {
      pts <- .ellipse_points(e[i, ])
      if (dims[1L] > dims[2L]) pts[, 2:1] else pts
    })
    all <- do.call(rbind, drawn)
    xl <- range(xl, all[, 1L])
    yl <- range(yl, all[, 2L])
  }
  if (is.null(main)) main <- if (which == "conf") sprintf("Stimulus space (%d dimensions)", p$dim)
                             else sprintf("Subject weights (%d dimensions)", p$dim)
  graphics::plot(xy, xlim = xl, ylim = yl, asp = if (which == "conf") 1 else NA, pch = 19, cex = 0.6,
                 xlab = colnames(m)[dims[1L]], ylab = colnames(m)[dims[2L]], main = main, ...)
  graphics::abline(h = 0, v = 0, col = "grey80")
  for (pts in drawn) graphics::polygon(pts, border = "steelblue", col = grDevices::adjustcolor("steelblue", 0.15))
  if (which == "weights") {
    graphics::segments(0, 0, xy[, 1L], xy[, 2L], col = "grey60")
    b <- p$bootstrap$weights
    if (!is.null(b) && nrow(b) > 0L && isTRUE(ellipses)) {
      for (k in seq_len(nrow(xy))) {
        lo <- b$lower[b$subject == k][dims]
        hi <- b$upper[b$subject == k][dims]
        if (!anyNA(c(lo, hi))) {
          graphics::segments(lo[1L], xy[k, 2L], hi[1L], xy[k, 2L], col = "steelblue")
          graphics::segments(xy[k, 1L], lo[2L], xy[k, 1L], hi[2L], col = "steelblue")
        }
      }
    }
  }
  graphics::text(xy, labels = rownames(m), pos = 3, cex = 0.8)
  invisible(x)
}

.plot_scree <- function(x, main, ...) {
  d <- as.data.frame(x, table = "fit")
  d <- d[order(d$DIM), , drop = FALSE]
  if (is.null(main)) main <- "Fit by number of dimensions"
  op <- graphics::par(mar = c(5, 4, 4, 5) + 0.1)
  on.exit(graphics::par(op))
  graphics::plot(d$DIM, d$vaf, type = "b", pch = 19, xaxt = "n", xlab = "Dimensions", ylab = "VAF",
                 ylim = range(d$vaf, na.rm = TRUE) + c(-0.01, 0.01), main = main, ...)
  graphics::axis(1, at = d$DIM)
  cc <- d$core_consistency
  if (any(!is.na(cc))) {
    graphics::par(new = TRUE)
    graphics::plot(d$DIM, pmax(pmin(cc, 100), -100), type = "b", pch = 17, lty = 2, col = "firebrick", axes = FALSE,
                   xlab = "", ylab = "", ylim = c(max(-100, min(0, cc, na.rm = TRUE)), 100))
    graphics::axis(4, col.axis = "firebrick")
    graphics::mtext("Core consistency (%)", side = 4, line = 3, col = "firebrick")
    graphics::legend("top", c("VAF", "core consistency"), pch = c(19, 17), lty = 1:2, horiz = TRUE,
                     col = c("black", "firebrick"), bty = "n")
  }
  x
}
