#!/usr/bin/env python3
"""Makes the README's picture of the web report, docs/web-report.png.

    tests/html/picture.py RENDER_DECK [OUT.png]

RENDER_DECK is the tool the build makes (build/render_deck). The picture is
the top of the web report of examples/csv (with its labels file) in
headless Chromium, the browser of the browser test.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    render_deck = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE, "docs", "web-report.png")
    browser = chromium.find()
    if browser is None:
        sys.exit("picture.py: no Chromium installed (Debian package chromium)")
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "report.html")
        deck = os.path.join(SOURCE, "examples/csv/deck.txt")
        subprocess.run([render_deck, deck, page, deck + ".labels.csv"],
                       check=True, stdout=subprocess.DEVNULL)
        chromium.screenshot(browser, work, page, out, 1200, 1640)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
