#!/usr/bin/env python3
"""Every kind of standalone figure drawn alike by two SVG renderers.

    figures_render_test.py TALVOREN SOURCE_DIR WORK_DIR

Runs the example of the CSV decks (down to one dimension, its subjects in
two groups) with the stress fit, the bootstrap and the cross-validation,
writes every figure of the web report as its own SVG file (--figures), and
renders every kind of figure with rsvg-convert (librsvg, what most
conversions to PNG and PDF use) and with headless Chromium. The two
pictures of a figure must agree:
  - pixel for pixel, after a blur of one pixel that absorbs antialiasing and
    the two renderers' glyph placement, on all but a small share of the
    pixels;
  - in their colours: the histograms of the coloured (not grey) pixels,
    which tell a point drawn in its colour from one drawn black;
and neither may be blank. A figure whose colours come from a CSS variable
(the form the figures once had) must fail the same comparison, so that the
test is known to see what it is for.
Exits 77 (skipped) when rsvg-convert, Chromium or PIL is missing.
"""

import math
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

try:
    import numpy
    from PIL import Image, ImageFilter
except ImportError:  # pragma: no cover
    numpy = None

# Figure kinds and the file that shows each (the first in name order).
KINDS = {
    "scree": r"problem-1-scree\.svg",
    "core-consistency": r"problem-1-core-consistency\.svg",
    "history": r"problem-1-history\.svg",
    "cross-validation": r"problem-1-cross-validation\.svg",
    "stimulus-space": r"problem-1-dim-2-stimulus-space-dims-1-2\.svg",
    "stimulus-space, one dimension": r"problem-1-dim-1-stimulus-space-dims-1\.svg",
    "subject-space": r"problem-1-dim-2-subject-space-dims-1-2\.svg",
    "subject-space, one dimension": r"problem-1-dim-1-subject-space-dims-1\.svg",
    "variance": r"problem-1-dim-2-variance\.svg",
    "subject-correlations": r"problem-1-dim-2-subject-correlations\.svg",
    "stress-subjects": r"problem-1-dim-2-stress-subjects\.svg",
    "stress-space": r"problem-1-dim-2-stress-space-dims-1-2\.svg",
    "shepard": r"problem-1-dim-2-shepard-subject-1\.svg",
    "shepard-pooled": r"problem-1-dim-2-shepard-pooled\.svg",
}

BLUR_DIFFER = 48      # a blurred pixel differs when a channel differs by more
MAX_DIFFERING = 0.01  # share of the pixels that may differ (measured: none)
MAX_COLOUR_GAP = 0.25  # half the L1 distance of the colour histograms, as a share


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def size_of(svg_path):
    text = open(svg_path, encoding="utf-8").read()
    m = re.search(r'<svg [^>]*width="([0-9.]+)" height="([0-9.]+)"', text)
    return math.ceil(float(m.group(1))), math.ceil(float(m.group(2)))


def render_rsvg(svg, png):
    subprocess.run(["rsvg-convert", "--background-color", "white", "-f", "png", "-o", png, svg], check=True,
                   timeout=60)


def render_chromium(browser, work, svg, png):
    width, height = size_of(svg)
    chromium.screenshot(browser, work, svg, png, width, height)


def pixels(png, width, height):
    image = Image.open(png).convert("RGB")
    canvas = Image.new("RGB", (width, height), "white")
    canvas.paste(image.crop((0, 0, min(width, image.width), min(height, image.height))))
    return canvas


def colour_histogram(rgb):
    """Counts of the coloured pixels (channels apart by 40 or more) by hue
    bins of 30 degrees and two lightness bins."""
    a = rgb.astype(numpy.int32)
    hi, lo = a.max(axis=2), a.min(axis=2)
    coloured = hi - lo >= 40
    r, g, b = (a[..., k][coloured] for k in range(3))
    hue = numpy.degrees(numpy.arctan2(math.sqrt(3) * (g - b), 2 * r - g - b)) % 360
    light = (hi[coloured] + lo[coloured]) >= 255
    return numpy.bincount((hue // 30).astype(numpy.int64) * 2 + light, minlength=24)


def compare(a_img, b_img):
    """(share of differing pixels, colour histogram gap, inked shares)."""
    a = numpy.asarray(a_img.filter(ImageFilter.BoxBlur(1)), dtype=numpy.int32)
    b = numpy.asarray(b_img.filter(ImageFilter.BoxBlur(1)), dtype=numpy.int32)
    differing = float((numpy.abs(a - b).max(axis=2) > BLUR_DIFFER).mean())
    ha, hb = colour_histogram(numpy.asarray(a_img)), colour_histogram(numpy.asarray(b_img))
    total = ha.sum() + hb.sum()
    gap = float(numpy.abs(ha - hb).sum() / total) if total else 0.0
    inked = [float((numpy.asarray(x).min(axis=2) < 200).mean()) for x in (a_img, b_img)]
    coloured = [int(h.sum()) for h in (ha, hb)]
    return differing, gap, inked, coloured


def both(browser, work, svg):
    width, height = size_of(svg)
    shots = []
    for name, render in (("rsvg", lambda s, p: render_rsvg(s, p)),
                         ("chromium", lambda s, p: render_chromium(browser, work, s, p))):
        png = svg + "." + name + ".png"
        render(svg, png)
        shots.append(pixels(png, width, height))
    return compare(*shots)


def css_variable_form(text):
    """The figure as it was once written: its colours through a CSS variable
    of a style sheet, which Chromium resolves and librsvg does not."""
    colours = sorted(set(re.findall(r'fill="(#[0-9a-f]{6})" stroke="#fff"', text)))
    if not colours:
        return None
    c = colours[0]
    text = text.replace(f'fill="{c}" stroke="#fff"', 'data-v="1" stroke="#fff"')
    text = text.replace("<svg ", f'<svg style="--c:{c}" ', 1)
    end = text.index(">", text.index("<svg ")) + 1
    return text[:end] + "<style>[data-v]{fill:var(--c)}</style>" + text[end:]


def main():
    talvoren, source, work = (os.path.abspath(a) for a in sys.argv[1:4])
    browser = chromium.find()
    if numpy is None or browser is None or shutil.which("rsvg-convert") is None:
        print("skipped: needs rsvg-convert (librsvg2-bin), Chromium (chromium) and PIL (python3-pil)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    example = os.path.join(source, "examples", "csv")
    deck = open(os.path.join(example, "deck.txt"), encoding="utf-8").read().split("\n")
    # Parameters: MAXDIM 3, MINDIM 1, so that one pass has one dimension.
    if not deck[0].startswith("   3   2"):
        fail("the example's parameter card changed: " + deck[0])
    deck[0] = "   3   1" + deck[0][8:]
    with open(os.path.join(work, "deck.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(deck))
    labels = open(os.path.join(example, "deck.txt.labels.csv"), encoding="utf-8").read().splitlines()
    grouped = [labels[0].rstrip("\r") + ",group"]
    for line in labels[1:]:
        line = line.rstrip("\r")
        kind, number = line.split(",")[:2]
        grouped.append(line + "," + (("young" if int(number) % 2 else "old") if kind == "subject" else ""))
    with open(os.path.join(work, "labels.csv"), "w", encoding="utf-8") as f:
        f.write("\n".join(grouped) + "\n")
    figs = os.path.join(work, "figs")
    done = subprocess.run([talvoren, "deck.txt", "-o", "report.txt", "--quiet", "--labels", "labels.csv",
                           "--figures", "figs", "--fit", "stress", "--transform", "ordinal", "--bootstrap", "20",
                           "--cv", "3"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        fail(f"talvoren failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    names = sorted(os.listdir(figs))
    failures = []
    for kind, pattern in KINDS.items():
        chosen = [n for n in names if re.fullmatch(pattern, n)]
        if not chosen:
            failures.append(f"{kind}: no figure {pattern} among {len(names)}")
            continue
        svg = os.path.join(figs, chosen[0])
        text = open(svg, encoding="utf-8").read()
        for css in ("<style", " style=", "var(--"):
            if css in text:
                failures.append(f"{chosen[0]}: holds {css}")
        differing, gap, inked, coloured = both(browser, work, svg)
        print(f"{chosen[0]}: {differing:.2%} of the pixels differ, colour gap {gap:.3f}, "
              f"inked {inked[0]:.1%} / {inked[1]:.1%}, coloured pixels {coloured[0]} / {coloured[1]}")
        if min(inked) < 0.01:
            failures.append(f"{chosen[0]}: blank in one renderer (inked {inked})")
        if differing > MAX_DIFFERING:
            failures.append(f"{chosen[0]}: {differing:.2%} of the pixels differ between rsvg-convert and Chromium")
        if gap > MAX_COLOUR_GAP:
            failures.append(f"{chosen[0]}: the colours differ between rsvg-convert and Chromium (gap {gap:.3f})")
        if kind in ("stimulus-space", "subject-space", "shepard", "shepard-pooled", "variance") and min(coloured) < 50:
            failures.append(f"{chosen[0]}: its marks are not coloured in one renderer ({coloured})")
    # The comparison sees a figure drawn through a CSS variable.
    stimulus = [n for n in names if re.fullmatch(KINDS["stimulus-space"], n)]
    if stimulus:
        old = css_variable_form(open(os.path.join(figs, stimulus[0]), encoding="utf-8").read())
        path = os.path.join(work, "css-variable.svg")
        with open(path, "w", encoding="utf-8") as f:
            f.write(old)
        differing, gap, _, coloured = both(browser, work, path)
        print(f"css-variable.svg: {differing:.2%} differ, colour gap {gap:.3f}, coloured {coloured[0]} / {coloured[1]}")
        if gap <= MAX_COLOUR_GAP and differing <= MAX_DIFFERING:
            failures.append("a figure coloured through a CSS variable passes the comparison: the test sees nothing")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
