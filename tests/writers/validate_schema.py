"""Validates the JSON result of every example and golden deck, and of a few
decks made here (an empty run, a title that is not UTF-8), against the
committed schema. Usage: validate_schema.py RESULT_JSON_DUMP SOURCE_DIR"""
import glob
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def refuse_constant(name):
    raise ValueError("non-standard JSON constant " + name)


def main():
    dump, source = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "docs", "result.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    decks = sorted(glob.glob(os.path.join(source, "examples", "*", "deck*.txt")))
    decks += sorted(glob.glob(os.path.join(source, "tests", "e2e", "golden", "*", "deck.txt")))
    failures = []
    statuses = set()
    with tempfile.TemporaryDirectory() as tmp:
        made = {
            "empty.txt": b"   0   0   0   0\n",
            "latin1-title.txt": b"   1   1   2   3\n   5   3   0   0   1\nCaf\xe9 <b>\"x\"</b>\n(3F4.1)\n 1.0\n 2.0 3.0\n"
                                b" 1.5\n 2.5 3.5\n   0   0   0   0\n",
        }
        for name, data in made.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            decks.append(path)
        if len(decks) < 10:
            failures.append("too few decks found under " + source)
        for i, deck in enumerate(decks):
            out = os.path.join(tmp, "result%d.json" % i)
            run = subprocess.run([dump, deck, out], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append("%s: the dump failed: %s" % (deck, run.stderr.strip()))
                continue
            with open(out, "rb") as f:
                raw = f.read()
            try:
                doc = json.loads(raw.decode("utf-8"), parse_constant=refuse_constant)
            except ValueError as e:
                failures.append("%s: not strict UTF-8 JSON: %s" % (deck, e))
                continue
            errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
            for e in errors[:3]:
                failures.append("%s: %s at %s" % (deck, e.message, "/".join(map(str, e.path))))
            statuses.add(doc["outcome"]["status"])
    # The decks cover every way a run ends.
    for status in ("normal", "stopped", "fatal"):
        if status not in statuses:
            failures.append("no deck ended with outcome " + status)
    for f in failures:
        print(f)
    print("%d decks checked, %d failures" % (len(decks), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
