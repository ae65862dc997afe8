#!/usr/bin/env python3
"""The web report of an example deck in a real browser.

    browser_test.py RENDER_DECK SOURCE_DIR WORK_DIR

Runs the example study with a title card holding markup and a labels file
holding markup, writes its web report (RENDER_DECK), loads it in headless
Chromium and checks what the browser made of it:
  - every stimulus-space plot holds one mark and one bootstrap ellipse per
    stimulus (the run has a bootstrap), every
    subject-space plot one per subject, each pass plots every pair of
    dimensions, and the point labels are the names given;
  - the title and the names show as text: no script ran, no element came
    from them;
  - a screenshot is not blank and shows the plots' colour.
Exits 77 (skipped) when no Chromium is installed.
"""

import html.parser
import base64
import itertools
import math
import re
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
import png  # noqa: E402

TITLE = "<script>document.title='ran'</script><b>bold</b> & <i>it</i> &amp; 'q' \"dq\""
STIMULUS_NAMES = ["<i>north</i>", "Zo\u00eb & co", "tab\there"] + [f"S{k}" for k in range(4, 13)]
SUBJECT_NAMES = [f"<u>P{k}</u>" for k in range(1, 9)]


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Dom(html.parser.HTMLParser):
    """The parts of the DOM the test looks at."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []       # open elements: (tag, attributes)
        self.figures = []     # plots: {"class", "dim", "marks": [...], "labels": [...]}
        self.scripts = 0
        self.injected = []    # elements inside the title or a point label
        self.problem_title = None
        self.head_title = ""

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = a.get("class", "").split()
        if self.inside("p", "problem-title") or self.inside("text") or self.inside("title"):
            if not (tag in ("span", "tspan") and "ctl" in cls):
                self.injected.append(tag)
        if tag == "script":
            self.scripts += 1
        if tag == "figure" and ("stimulus-space" in cls or "subject-space" in cls):
            self.figures.append({"space": "stimulus" if "stimulus-space" in cls else "subject",
                                 "dim": int(a["data-dim"]), "axes": a["data-axes"], "marks": [], "labels": [],
                                 "ellipses": []})
        if tag == "ellipse" and self.figures and self.in_space():
            self.figures[-1]["ellipses"].append(int(a["data-stimulus"]))
        if tag == "circle" and self.figures and self.in_space():
            f = self.figures[-1]
            if f["space"] + "-mark" in cls:
                f["marks"].append(int(a["data-" + f["space"]]))
        if tag == "text" and self.figures and self.in_space() and self.inside("g", "pt-labels"):
            self.figures[-1]["labels"].append("")
        if tag == "p" and "problem-title" in cls:
            self.problem_title = ""
        if tag not in VOID:
            self.stack.append((tag, cls))

    def handle_endtag(self, tag):
        if any(t == tag for t, _ in self.stack):
            while self.stack.pop()[0] != tag:
                pass

    def in_space(self):
        """Inside a stimulus or subject space (not another figure's points)."""
        return self.inside("figure", "stimulus-space") or self.inside("figure", "subject-space")

    def inside(self, tag, cls=None):
        return any(t == tag and (cls is None or cls in c) for t, c in self.stack)

    def handle_data(self, data):
        if self.stack and self.stack[-1][0] == "title" and not self.inside("svg"):
            self.head_title += data
        if self.problem_title is not None and self.inside("p", "problem-title"):
            self.problem_title += data
        if self.inside("text") and self.inside("g", "pt-labels") and self.figures and self.in_space():
            self.figures[-1]["labels"][-1] += data


def main():
    render_deck, source, work = sys.argv[1:4]
    browser = chromium.find()
    if browser is None:
        print("SKIP: no Chromium installed (Debian package chromium)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # The study with the title card replaced.
    with open(os.path.join(source, "examples/study/deck.txt"), "rb") as f:
        cards = f.read().split(b"\n")
    cards[2] = TITLE.encode()
    deck = os.path.join(work, "deck.txt")
    with open(deck, "wb") as f:
        f.write(b"\n".join(cards))
    labels = os.path.join(work, "labels.csv")
    with open(labels, "w", encoding="utf-8", newline="") as f:
        f.write("kind,number,name\r\n")
        for kind, names in (("stimulus", STIMULUS_NAMES), ("subject", SUBJECT_NAMES)):
            for k, name in enumerate(names, 1):
                f.write(f'{kind},{k},"{name}"\r\n')

    page = os.path.join(work, "report.html")
    done = subprocess.run([render_deck, deck, page, labels, "20"], stdout=subprocess.PIPE, check=True, text=True)
    passes = [tuple(int(v) for v in line.split()[1:]) for line in done.stdout.splitlines() if line.startswith("pass ")]
    assert passes, "the run recorded no pass"

    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    dom = Dom()
    dom.feed(chromium.dom(browser, work, page))

    # One mark per stimulus (subject) in every plot, every pair of dimensions.
    for problem, dim, nstim, nsub in passes:
        for space, count, names in (("stimulus", nstim, STIMULUS_NAMES), ("subject", nsub, SUBJECT_NAMES)):
            plots = [f for f in dom.figures if f["space"] == space and f["dim"] == dim]
            pairs = [f"{a} {b}" for a, b in itertools.combinations(range(1, dim + 1), 2)]
            check(sorted(f["axes"] for f in plots) == sorted(pairs),
                  f"DIM {dim}: {space} plots of {[f['axes'] for f in plots]}, expected {pairs}")
            for f in plots:
                check(f["marks"] == list(range(1, count + 1)),
                      f"DIM {dim} {space} plot {f['axes']}: marks {f['marks']}, expected 1..{count}")
                ellipses = list(range(1, count + 1)) if space == "stimulus" else []
                check(f["ellipses"] == ellipses,
                      f"DIM {dim} {space} plot {f['axes']}: ellipses {f['ellipses']}, expected {ellipses}")
                shown = [n.replace("\t", "U+0009") for n in names[:count]]
                check(sorted(f["labels"]) == sorted(shown),
                      f"DIM {dim} {space} plot {f['axes']}: labels {f['labels']}")
    check(len(dom.figures) == sum(dim * (dim - 1) for _, dim, _, _ in passes),
          f"{len(dom.figures)} plots in all")

    # Markup from the deck and the labels shows as text.
    check(dom.scripts == 2, f"{dom.scripts} script elements in the DOM (the data block and the linked views' script expected)")
    check(dom.injected == [], f"elements made from deck text or labels: {dom.injected}")
    check(dom.problem_title == TITLE, f"the title shows as {dom.problem_title!r}")
    check(TITLE in dom.head_title, f"the page title is {dom.head_title!r}")

    # The screenshot is not blank, and the plots are drawn in their colour.
    shot = os.path.join(work, "report.png")
    chromium.screenshot(browser, work, page, shot, 1000, 1400)
    width, height, channels, rows = png.read(shot)
    pixels = [row[x:x + 3] for row in rows for x in range(0, width * channels, channels)]
    inked = sum(1 for p in pixels if min(p) < 200)
    colours = len(set(pixels))
    plotted = sum(1 for p in pixels if abs(p[0] - 0x3C) < 8 and abs(p[1] - 0x9A) < 8 and abs(p[2] - 0x4F) < 8)
    check(inked > 0.01 * len(pixels), f"the screenshot is blank: {inked} of {len(pixels)} pixels inked")
    check(colours > 50, f"the screenshot has {colours} colours")
    check(plotted > 200, f"{plotted} pixels in the colour of the 3-dimensional pass")

    # A figure saved by its download link renders alone as in the page.
    with open(page, encoding="utf-8") as f:
        html = f.read()
    head = html[:html.index("</head>")]
    figures = re.findall(r'<figure class="plot ([a-z-]+)"[^>]*>(<svg.*?</svg>).*?download="([^"]+)" '
                         r'href="data:image/svg\+xml;base64,([A-Za-z0-9+/=]*)"', html, re.S)
    check(len(figures) >= len(dom.figures), f"{len(figures)} figures with a download link")
    compared = 0
    for kind in ("stimulus-space", "subject-space", "scree", "variance", "subject-correlations"):
        chosen = [f for f in figures if f[0] == kind][:1]
        for _, svg, name, data in chosen:
            alone = base64.b64decode(data).decode("utf-8")
            check(alone == svg, f"{name}: the download differs from the figure in the page")
            width, height = (math.ceil(float(v)) for v in re.search(r'width="([0-9.]+)" height="([0-9.]+)"', svg).groups())
            standalone = os.path.join(work, name)
            with open(standalone, "w", encoding="utf-8") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + alone)
            inpage = os.path.join(work, name + ".html")
            with open(inpage, "w", encoding="utf-8") as f:
                f.write(head + '</head><body style="margin:0"><figure style="margin:0">' + svg + "</figure></body></html>")
            shots = []
            for source_file in (standalone, inpage):
                shot = source_file + ".png"
                chromium.screenshot(browser, work, source_file, shot, width, height)
                shots.append(png.read(shot))
            (w1, h1, c1, r1), (w2, h2, c2, r2) = shots
            # Antialiasing may differ by a few levels where the page places
            # the figure at a fraction of a pixel; a style or a font that
            # differs changes whole pixels.
            differ = sum(1 for y in range(min(h1, h2)) for x in range(min(w1, w2))
                         if max(abs(p - q) for p, q in zip(r1[y][x * c1:x * c1 + 3], r2[y][x * c2:x * c2 + 3])) > 64)
            inked = sum(1 for row in r1 for x in range(0, w1 * c1, c1) if min(row[x:x + 3]) < 200)
            white = sum(1 for row in r1 for x in range(0, w1 * c1, c1) if min(row[x:x + 3]) > 245)
            check((w1, h1) == (w2, h2), f"{name}: {w1}x{h1} alone, {w2}x{h2} in the page")
            check(differ <= 0.005 * w1 * h1, f"{name}: {differ} of {w1 * h1} pixels differ alone and in the page")
            check(inked > 0.01 * w1 * h1, f"{name}: the figure alone is blank")
            check(white > 0.5 * w1 * h1, f"{name}: the figure alone is not drawn on white ({white} white pixels)")
            compared += 1
    check(compared == 5, f"{compared} figures compared alone and in the page")

    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"browser test passed: {len(dom.figures)} plots, {inked} of {len(pixels)} pixels inked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
