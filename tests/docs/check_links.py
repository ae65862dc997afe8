#!/usr/bin/env python3
"""Checks the links of the repository's Markdown documents: every relative
link names a file that exists, and every #anchor a heading of that file
(GitHub's rule for heading anchors). Usage: check_links.py SOURCE_DIR"""
import pathlib
import re
import sys


def strip_code(text):
    """The text without fenced blocks, indented blocks and code spans."""
    text = re.sub(r"^```.*?^```[^\n]*$", "", text, flags=re.M | re.S)
    text = re.sub(r"^(?: {4}|\t).*$", "", text, flags=re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    """The anchors of a Markdown file's headings, duplicates numbered."""
    seen = {}
    out = set()
    for line in strip_code(path.read_text(encoding="utf-8")).splitlines():
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).replace("`", "").lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


def check(root):
    docs = [root / "README.md", root / "CHANGELOG.md", root / "CONTRIBUTING.md"]
    docs += sorted((root / "docs").glob("*.md")) + sorted((root / "examples").glob("**/*.md"))
    faults = []
    cache = {}
    for doc in (d for d in docs if d.exists()):
        text = strip_code(doc.read_text(encoding="utf-8"))
        for m in re.finditer(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", text):
            target = m.group(1)
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            dest = (doc.parent / file_part).resolve() if file_part else doc.resolve()
            where = f"{doc.relative_to(root)}: ({target})"
            if not dest.exists():
                faults.append(f"{where}: no file {file_part}")
                continue
            if anchor:
                if dest.suffix != ".md":
                    faults.append(f"{where}: an anchor into a file that is not Markdown")
                    continue
                if dest not in cache:
                    cache[dest] = anchors(dest)
                if anchor not in cache[dest]:
                    faults.append(f"{where}: no heading #{anchor} in {dest.relative_to(root)}")
    return faults


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = check(root)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)
