#!/usr/bin/env python3
"""Makes the guide's picture of a first run that warns, docs/web-report-warnings.png.

    tests/html/picture_first_run.py TALVOREN [OUT.png]

TALVOREN is the program the build makes (build/talvoren). The picture is the
top of the web report of the default run of examples/drinks, whose warnings
stand above the summary, in headless Chromium.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    program = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(SOURCE, "docs", "web-report-warnings.png")
    browser = chromium.find()
    if browser is None:
        sys.exit("picture_first_run.py: no Chromium installed (Debian package chromium)")
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "deck.txt")
        for name in ("deck.txt", "deck.txt.labels.csv"):
            with open(os.path.join(SOURCE, "examples/drinks", name), "rb") as f, \
                 open(os.path.join(work, name), "wb") as g:
                g.write(f.read())
        subprocess.run([program, "deck.txt", "-o", "report.txt", "--html", "report.html", "--quiet"],
                       check=True, cwd=work)
        chromium.screenshot(browser, work, os.path.join(work, "report.html"), out, 1200, 1000)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
