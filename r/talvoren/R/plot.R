# plot(): the stimulus space (with the bootstrap's 95% ellipses when it was
# asked for), the subject space, the fit by number of dimensions, Shepard
# diagrams, stress per subject, the bubble plot and the residuals, in base
# graphics. Every number drawn is one of the object's; only the places of
# labels and legends are worked out here.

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

# Labels beside their points without overlapping one another or the points:
# each label takes the first free place of eight around its point (nearer
# ones first), in the order of the points; where none is free, the one that
# overlaps least. Returns the labels' centres, in user coordinates.
.label_places <- function(x, y, labels, cex = 0.8) {
  w <- graphics::strwidth(labels, cex = cex) * 1.1
  h <- graphics::strheight("Mg", cex = cex) * 1.3
  pw <- graphics::strwidth("o", cex = cex)
  ph <- h * 0.6
  dirs <- rbind(c(0, 1), c(0, -1), c(1, 0), c(-1, 0), c(1, 1), c(-1, 1), c(1, -1), c(-1, -1))
  boxes <- matrix(NA_real_, 0L, 4L)
  marks <- cbind(x - pw / 2, y - ph / 2, x + pw / 2, y + ph / 2)
  overlap <- function(b, with) {
    if (!nrow(with)) return(0)
    dx <- pmin(b[3L], with[, 3L]) - pmax(b[1L], with[, 1L])
    dy <- pmin(b[4L], with[, 4L]) - pmax(b[2L], with[, 2L])
    sum(pmax(dx, 0) * pmax(dy, 0))
  }
  out <- matrix(NA_real_, length(x), 2L)
  for (i in seq_along(x)) {
    best <- NULL
    best_cost <- Inf
    for (d in seq_len(nrow(dirs))) {
      cx <- x[i] + dirs[d, 1L] * (w[i] / 2 + pw * 0.6)
      cy <- y[i] + dirs[d, 2L] * (h / 2 + ph * 0.3)
      b <- c(cx - w[i] / 2, cy - h / 2, cx + w[i] / 2, cy + h / 2)
      cost <- overlap(b, boxes) + overlap(b, marks[-i, , drop = FALSE])
      if (cost < best_cost) {
        best <- c(cx, cy, b)
        best_cost <- cost
      }
      if (cost == 0) break
    }
    out[i, ] <- best[1:2]
    boxes <- rbind(boxes, best[3:6])
  }
  out
}

.draw_labels <- function(x, y, labels, cex = 0.8) {
  at <- .label_places(x, y, labels, cex)
  graphics::text(at[, 1L], at[, 2L], labels = labels, cex = cex)
  invisible(at)
}

# The subjects' colours: their groups' where the object has groups.
.group_colours <- function(x) {
  if (is.null(x$groups)) return(NULL)
  g <- x$groups
  levels <- unique(g[g != ""])
  palette <- c("#1b6ca8", "#d1495b", "#2e8540", "#8f5aa8", "#c77c02", "#00798c", "#7a5c3e", "#e35fa1")
  cols <- ifelse(g == "", "grey40", palette[(match(g, levels) - 1L) %% length(palette) + 1L])
  list(colours = cols, levels = c(levels, if (any(g == "")) "no group"),
       legend = c(palette[(seq_along(levels) - 1L) %% length(palette) + 1L], if (any(g == "")) "grey40"))
}

.plot_types <- c(confplot = "conf", conf = "conf", weights = "weights", scree = "scree", Shepard = "shepard",
                 shepard = "shepard", stressplot = "stressplot", bubbleplot = "bubbleplot", resplot = "resplot")

plot.talvoren <- function(x, plot.type = "confplot", dim = NULL, dims = c(1, 2), ellipses = TRUE, main = NULL,
                          subject = NULL, which = NULL, ...) {
  if (!is.null(which)) plot.type <- which
  if (!is.character(plot.type) || length(plot.type) != 1L || !(plot.type %in% names(.plot_types)))
    stop(sprintf("plot.type must be one of %s, not %s", paste0("\"", names(.plot_types), "\"", collapse = ", "),
                 if (is.character(plot.type)) paste0("\"", plot.type[1L], "\"") else class(plot.type)[1L]),
         call. = FALSE)
  kind <- .plot_types[[plot.type]]
  if (kind == "scree") return(invisible(.plot_scree(x, main, ...)))
  p <- .pass_of(x, dim)
  switch(kind,
    shepard = return(invisible(.plot_shepard(x, p, subject, main, ...))),
    stressplot = return(invisible(.plot_stress(x, p, main, ...))),
    bubbleplot = return(invisible(.plot_bubble(x, p, dims, main, ...))),
    resplot = return(invisible(.plot_residuals(x, p, main, ...))))
  if (is.null(p$conf)) stop(sprintf("the pass of %d dimensions has no solution", p$dim), call. = FALSE)
  which <- kind
  m <- if (which == "conf") p$conf else p$weights
  groups <- if (which == "weights") .group_colours(x)
  if (p$dim == 1L) {
    if (is.null(main)) main <- if (which == "conf") "Stimulus space" else "Subject weights"
    graphics::dotchart(m[, 1L], labels = rownames(m), main = main, xlab = "D1",
                       color = if (!is.null(groups)) groups$colours else "black", ...)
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
  # Room for the labels beside the outermost points.
  xl <- xl + c(-1, 1) * 0.08 * diff(xl)
  yl <- yl + c(-1, 1) * 0.08 * diff(yl)
  if (is.null(main)) main <- if (which == "conf") sprintf("Stimulus space (%d dimensions)", p$dim)
                             else sprintf("Subject weights (%d dimensions)", p$dim)
  cols <- if (!is.null(groups)) groups$colours else "black"
  graphics::plot(xy, xlim = xl, ylim = yl, asp = if (which == "conf") 1 else NA, pch = 19, cex = 0.7, col = cols,
                 xlab = colnames(m)[dims[1L]], ylab = colnames(m)[dims[2L]], main = main, ...)
  graphics::abline(h = 0, v = 0, col = "grey80")
  for (pts in drawn) graphics::polygon(pts, border = "steelblue", col = grDevices::adjustcolor("steelblue", 0.15))
  if (which == "weights") {
    graphics::segments(0, 0, xy[, 1L], xy[, 2L], col = if (!is.null(groups)) cols else "grey60")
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
  .draw_labels(xy[, 1L], xy[, 2L], rownames(m))
  if (!is.null(groups)) .legend_outside(groups$levels, col = groups$legend, pch = 19)
  invisible(x)
}

# A legend in the top margin, above the plot region, so that it never
# covers the data.
.legend_outside <- function(legend, ...) {
  usr <- graphics::par("usr")
  graphics::legend(x = mean(usr[1:2]), y = usr[4L], legend = legend, xjust = 0.5, yjust = 0, horiz = TRUE,
                   bty = "n", xpd = NA, cex = 0.8, ...)
}

.plot_scree <- function(x, main, ...) {
  d <- as.data.frame(x, table = "fit")
  d <- d[order(d$DIM), , drop = FALSE]
  if (is.null(main)) main <- "Fit by number of dimensions"
  op <- graphics::par(mar = c(5, 4, 5, 5) + 0.1)
  on.exit(graphics::par(op))
  graphics::plot(d$DIM, d$vaf, type = "b", pch = 19, xaxt = "n", xlab = "Dimensions", ylab = "VAF",
                 ylim = range(d$vaf, na.rm = TRUE) + c(-0.01, 0.01), ...)
  graphics::title(main, line = 3)
  graphics::axis(1, at = d$DIM)
  cc <- d$core_consistency
  if (any(!is.na(cc))) {
    graphics::par(new = TRUE)
    graphics::plot(d$DIM, pmax(pmin(cc, 100), -100), type = "b", pch = 17, lty = 2, col = "firebrick", axes = FALSE,
                   xlab = "", ylab = "", ylim = c(max(-100, min(0, cc, na.rm = TRUE)), 100))
    graphics::axis(4, col.axis = "firebrick")
    graphics::mtext("Core consistency (%)", side = 4, line = 3, col = "firebrick")
    .legend_outside(c("VAF", "core consistency"), pch = c(19, 17), lty = 1:2, col = c("black", "firebrick"))
  }
  x
}

# The cells of a pass for the Shepard diagram and the residuals: the
# subjects' dissimilarities, distances and, with the stress fit, disparities
# (subjects x pairs), and whether they are the stress fit's.
.cells <- function(x, p) {
  s <- p$stress_fit
  if (!is.null(s) && !is.null(s$dissimilarities))
    return(list(delta = s$dissimilarities, distances = s$distances, dhat = s$disparities, transform = s$transform,
                stress = TRUE))
  if (is.null(p$conf)) stop(sprintf("the pass of %d dimensions has no solution", p$dim), call. = FALSE)
  if (is.null(x$delta))
    stop(sprintf(paste0("the Shepard diagram of %d dimensions needs the data: fit with indscal(), or with ",
                        "fit = \"stress\" (run_deck() and read_result() know the data only from the stress fit)"),
                 p$dim), call. = FALSE)
  # The scalar-product fit: the model distances of the pass's solution
  # against the data, with each subject's best ratio as its transformation.
  n <- length(x$stimuli)
  pairs <- n * (n - 1L) / 2L
  delta <- t(vapply(x$delta, function(d) .pair_order(as.matrix(d)), numeric(pairs)))
  dist <- t(vapply(seq_len(nrow(p$weights)), function(k) {
    w <- p$weights[k, ]
    w[w < 0] <- NA_real_
    .pair_order(as.matrix(stats::dist(p$conf %*% diag(sqrt(w), length(w)))))
  }, numeric(pairs)))
  ratio <- vapply(seq_len(nrow(delta)), function(k) {
    ok <- is.finite(delta[k, ]) & is.finite(dist[k, ])
    sum(delta[k, ok] * dist[k, ok]) / sum(delta[k, ok]^2)
  }, 0)
  list(delta = delta, distances = dist, dhat = delta * ratio, transform = "ratio", stress = FALSE)
}

# A matrix's cells in the pairs' order (2,1), (3,1), (3,2) ...
.pair_order <- function(m) {
  n <- nrow(m)
  unlist(lapply(seq_len(n)[-1L], function(i) m[i, seq_len(i - 1L)]))
}

# The Shepard diagram: distances against dissimilarities, every present
# cell of the subjects shown (all of them, or `subject`), and each subject's
# fitted transformation (the disparities) as a step line (ordinal) or a
# line.
.plot_shepard <- function(x, p, subject, main, ...) {
  cells <- .cells(x, p)
  rows <- seq_len(nrow(cells$delta))
  if (!is.null(subject)) {
    rows <- if (is.character(subject)) match(subject, x$subjects) else as.integer(subject)
    if (anyNA(rows) || any(rows < 1L) || any(rows > nrow(cells$delta)))
      stop(sprintf("subject must name or number subjects from 1 to %d", nrow(cells$delta)), call. = FALSE)
  }
  groups <- .group_colours(x)
  cols <- if (!is.null(groups)) groups$colours else rep("grey25", nrow(cells$delta))
  if (is.null(main))
    main <- sprintf("Shepard diagram (%d dimensions, %s%s)", p$dim, cells$transform,
                    if (cells$stress) sprintf(", stress-1 %s", format(p$stress, digits = 4L)) else ", the ALS solution")
  ok <- is.finite(cells$delta[rows, , drop = FALSE]) & is.finite(cells$distances[rows, , drop = FALSE])
  graphics::plot(range(cells$delta[rows, ][ok], 0), range(cells$distances[rows, ][ok], cells$dhat[rows, ][ok], 0), type = "n",
                 xlab = "Dissimilarity", ylab = "Distance", main = main, ...)
  for (k in rows) {
    graphics::points(cells$delta[k, ], cells$distances[k, ], pch = 19, cex = 0.6, col = grDevices::adjustcolor(cols[k], 0.8))
  }
  for (k in rows) {
    o <- order(cells$delta[k, ])
    o <- o[is.finite(cells$delta[k, o]) & is.finite(cells$dhat[k, o])]
    graphics::lines(cells$delta[k, o], cells$dhat[k, o], type = if (cells$transform == "ordinal") "s" else "l",
                    col = grDevices::adjustcolor("black", if (length(rows) > 1L) 0.5 else 1), lwd = 1.2)
  }
  if (!is.null(groups)) .legend_outside(groups$levels, col = groups$legend, pch = 19)
  x
}

# Stress-1 per subject, as bars (the stress fit's, else the distance fit's).
.plot_stress <- function(x, p, main, ...) {
  v <- p$stress_per_subject %||% p$distance_fit$subject_stress
  if (is.null(v)) stop(sprintf("the pass of %d dimensions has no stress per subject", p$dim), call. = FALSE)
  if (is.null(main)) main <- sprintf("Stress-1 per subject (%d dimensions%s)", p$dim,
                                     if (!is.null(p$stress_per_subject)) ", stress fit" else "")
  o <- order(v, decreasing = TRUE)
  groups <- .group_colours(x)
  graphics::barplot(v[o], names.arg = names(v)[o], ylab = "Stress-1", main = main, las = 2,
                    col = if (!is.null(groups)) groups$colours[o] else "grey60", border = NA, ...)
  x
}

# The stimulus space with a circle around each stimulus whose area is its
# share of the stress (the stress fit's stress per point).
.plot_bubble <- function(x, p, dims, main, ...) {
  if (!identical(p$dim, x$ndim) || is.null(x$spp))
    stop(sprintf(paste0("the bubble plot shows the stress per stimulus of the stress fit of the first pass; ",
                        "fit with fit = \"stress\"%s"), if (!identical(p$dim, x$ndim)) " (and dim = NULL)" else ""),
         call. = FALSE)
  g <- x$gspace
  if (ncol(g) == 1L) g <- cbind(g, D2 = 0)
  dims <- if (ncol(x$gspace) == 1L) 1:2 else .check_dims(dims, ncol(g))
  xy <- g[, dims, drop = FALSE]
  if (is.null(main)) main <- sprintf("Bubble plot: stress per stimulus (%d dimensions)", p$dim)
  r <- sqrt(x$spp / max(x$spp)) * 0.08 * max(diff(range(xy[, 1L])), diff(range(xy[, 2L])))
  graphics::plot(xy, asp = 1, pch = 19, cex = 0.5, xlim = range(xy[, 1L] + c(-r, r)), ylim = range(xy[, 2L] + c(-r, r)),
                 xlab = colnames(g)[dims[1L]], ylab = colnames(g)[dims[2L]], main = main, ...)
  graphics::symbols(xy[, 1L], xy[, 2L], circles = r, inches = FALSE, add = TRUE, fg = "firebrick",
                    bg = grDevices::adjustcolor("firebrick", 0.2))
  .draw_labels(xy[, 1L], xy[, 2L], sprintf("%s (%.1f%%)", rownames(g), x$spp))
  x
}

# The residuals: disparities minus distances against the distances.
.plot_residuals <- function(x, p, main, ...) {
  cells <- .cells(x, p)
  if (is.null(main)) main <- sprintf("Residuals (%d dimensions%s)", p$dim, if (cells$stress) ", stress fit" else "")
  groups <- .group_colours(x)
  cols <- if (!is.null(groups)) rep(groups$colours, ncol(cells$distances)) else "grey25"
  graphics::plot(as.vector(cells$distances), as.vector(cells$dhat - cells$distances), pch = 19, cex = 0.6,
                 col = grDevices::adjustcolor(cols, 0.8), xlab = "Distance",
                 ylab = if (cells$stress) "Disparity - distance" else "Ratio-scaled dissimilarity - distance",
                 main = main, ...)
  graphics::abline(h = 0, col = "steelblue")
  x
}
