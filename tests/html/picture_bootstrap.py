#!/usr/bin/env python3
"""Makes the user's guide's picture of a stimulus space with its bootstrap
ellipses, docs/web-report-bootstrap.png.

    tests/html/picture_bootstrap.py TALVOREN [OUT.png]

TALVOREN is the built program. It writes the web report of examples/csv
(with its labels file) with a bootstrap of 200 resamples; the picture is
that page's first stimulus-space figure, on a page of its own with the
report's style sheet, in headless Chromium, the browser of the browser test.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    program = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE, "docs", "web-report-bootstrap.png")
    browser = chromium.find()
    if browser is None:
        sys.exit("picture_bootstrap.py: no Chromium installed (Debian package chromium)")
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.html")
        deck = os.path.join(SOURCE, "examples/csv/deck.txt")
        subprocess.run([program, deck, "-o", os.path.join(work, "report.txt"), "--bootstrap", "200", "--seed", "1",
                        "--html", report, "--quiet"], check=True)
        text = open(report, encoding="utf-8").read()
        style = re.search(r"<style>.*?</style>", text, re.S).group(0)
        figure = re.search(r'<section class="pass".*?(<figure class="plot stimulus-space".*?</figure>)', text, re.S)
        page = os.path.join(work, "figure.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">' + style +
                    '</head><body><main style="padding:12px 16px">' + figure.group(1) + "</main></body></html>\n")
        chromium.screenshot(browser, work, page, out, 520, 520)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
