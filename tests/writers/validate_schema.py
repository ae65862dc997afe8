"""Validates the JSON result of every example and golden deck, and of a few
decks made here (an empty run, a title that is not UTF-8), against the
committed schema; the example decks and a few golden ones also with every
trust option (many starts, bootstrap, split halves). Usage:
validate_schema.py RESULT_JSON_DUMP SOURCE_DIR"""
import glob
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def refuse_constant(name):
    raise ValueError("non-standard JSON constant " + name)


TRUST = ["--starts", "3", "--bootstrap", "8", "--seed", "11", "--split-half"]
# Golden decks run with the trust options too: a stop in the first pass, a
# stop in the plots after a whole pass, a fatal error in the data, and an
# undefined subject correlation.
TRUST_GOLDEN = ["msg-r-cannot-be-inverted", "plot-error-exit", "fatal-letter-in-data", "subcor-undefined"]
PROBLEM_TRUST = ("starts", "split_half")
PASS_TRUST = ("triple_products", "core_consistency", "bootstrap", "distance_fit", "stress", "stress_refused")


def without_trust(doc):
    """The document as written before the trust diagnostics were added."""
    for problem in doc["problems"]:
        for key in PROBLEM_TRUST:
            problem.pop(key, None)
        for p in problem["passes"]:
            for key in PASS_TRUST:
                p.pop(key, None)


def trust_failures(deck, doc, trust):
    """The trust parts are present in every problem and pass, null exactly
    where they were not asked for (or not computed)."""
    out = []
    last = doc["problems"][-1]["passes"][-1] if doc["problems"] and doc["problems"][-1]["passes"] else None
    for problem in doc["problems"]:
        missing = [k for k in PROBLEM_TRUST if k not in problem]
        missing += [k for p in problem["passes"] for k in PASS_TRUST if k not in p]
        if missing:
            out.append("%s: keys left out: %s" % (deck, sorted(set(missing))))
            continue
        if not trust:
            if problem["starts"] is not None or problem["split_half"] is not None or \
                    any(p["bootstrap"] is not None for p in problem["passes"]):
                out.append("%s: a trust part not asked for is not null" % deck)
        for p in problem["passes"]:
            # A run stopped after its last pass's solution (in the plots)
            # never reached that pass's diagnostics.
            solved = p["solution"] is not None and not (p is last and doc["outcome"]["status"] != "normal")
            if solved and len(p["triple_products"]) != p["DIM"] * (p["DIM"] - 1) // 2:
                out.append("%s: pass %d: %d triple products" % (deck, p["pass"], len(p["triple_products"])))
            if trust and solved and problem["parameters"]["NSUB"] >= 2 and p["bootstrap"] is None:
                out.append("%s: pass %d: no bootstrap" % (deck, p["pass"]))
    return out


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
    seen_labels = set()
    with tempfile.TemporaryDirectory() as tmp:
        small = b"   1   1   2   3\n   5   3   0   0   1\nCaf\xe9 <b>\"x\"</b>\n(3F4.1)\n 1.0\n 2.0 3.0\n" \
                b" 1.5\n 2.5 3.5\n   0   0   0   0\n"
        made = {
            "empty.txt": b"   0   0   0   0\n",
            "latin1-title.txt": small,
            # Labels beside the deck: quotes and a backslash, a gap, UTF-8,
            # and a name that is not UTF-8.
            "labelled.txt": small,
            "labelled.txt.labels.csv": b"kind,number,name\r\nstimulus,1,\"say \"\"hi\"\" \\ now\"\r\n"
                                       b"stimulus,3,Z\xc3\xbcrich \xe2\x9c\x93\r\nsubject,2,\xff\r\n",
        }
        want_labels = {
            "labelled.txt": {"stimuli": ["say \"hi\" \\ now", None, "Z\u00fcrich \u2713"], "subjects": [None, "\ufffd"]},
            "csv/deck.txt": {"stimuli": ["lemon", "lime", "grapefruit", "cherry", "grape", "strawberry", "plum",
                                         "apple", "orange", "mango", "passion fruit", "watermelon"],
                             "subjects": ["ana", "ben", "chloe", "dev", "eli", "fay"]},
        }
        for name, data in made.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            if name.endswith(".txt"):
                decks.append(path)
        if len(decks) < 10:
            failures.append("too few decks found under " + source)
        runs = [(deck, []) for deck in decks]
        runs += [(deck, TRUST) for deck in sorted(glob.glob(os.path.join(source, "examples", "*", "deck*.txt")))]
        runs += [(os.path.join(source, "tests", "e2e", "golden", name, "deck.txt"), TRUST) for name in TRUST_GOLDEN]
        runs += [(deck, ["--stress", t]) for deck in sorted(glob.glob(os.path.join(source, "examples", "*", "deck*.txt")))
                 for t in ("ratio", "ordinal")]
        runs += [(deck, ["--cv", "3", "--nonnegative-weights"])
                 for deck in sorted(glob.glob(os.path.join(source, "examples", "*", "deck*.txt")))]
        cross_validated = 0
        with_trust = {"starts": 0, "bootstrap": 0, "split_half": 0}
        stress_fits = 0
        for i, (deck, options) in enumerate(runs):
            out = os.path.join(tmp, "result%d.json" % i)
            run = subprocess.run([dump] + options + [deck, out], capture_output=True, text=True)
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
            failures += trust_failures(deck, doc, bool(options) and options[0] not in ("--stress", "--cv"))
            if options and options[0] == "--cv":
                for problem in doc["problems"]:
                    cross_validated += problem.get("cross_validation") is not None
                    for p in problem["passes"]:
                        if p["solution"] is not None and p.get("weights_at_bound") is None:
                            failures.append("%s: pass %d: no weights_at_bound" % (deck, p["pass"]))
            asked = bool(options) and options[0] == "--stress"
            for problem in doc["problems"]:
                for p in problem["passes"]:
                    if p.get("distance_fit") is None and p.get("core_consistency") is not None:
                        failures.append("%s: pass %d: a solution without its distance fit" % (deck, p["pass"]))
                    if (p.get("stress") is not None or p.get("stress_refused") is not None) != \
                            (asked and p.get("distance_fit") is not None):
                        failures.append("%s: pass %d: stress fit present %s, asked %s" %
                                        (deck, p["pass"], p.get("stress") is not None, asked))
                    stress_fits += p.get("stress") is not None
            for problem in doc["problems"]:
                with_trust["starts"] += problem.get("starts") is not None
                with_trust["split_half"] += problem.get("split_half") is not None
                with_trust["bootstrap"] += any(p.get("bootstrap") is not None for p in problem["passes"])
            statuses.add(doc["outcome"]["status"])
            for name, labels in want_labels.items():
                if deck.replace(os.sep, "/").endswith("/" + name):
                    seen_labels.add(name)
                    if doc.get("labels") != labels:
                        failures.append("%s: labels %r, expected %r" % (deck, doc.get("labels"), labels))
            if not os.path.exists(deck + ".labels.csv") and doc.get("labels") != {"stimuli": [], "subjects": []}:
                failures.append("%s: labels without a labels file: %r" % (deck, doc.get("labels")))
            # Documents of this version written before the trust diagnostics
            # and before the labels were added.
            without_trust(doc)
            if not validator.is_valid(doc):
                failures.append("%s: not valid without the trust diagnostics" % deck)
            doc.pop("labels", None)
            if not validator.is_valid(doc):
                failures.append("%s: not valid without labels" % deck)
    for name in want_labels:
        if name not in seen_labels:
            failures.append("no deck " + name + " with its labels file")
    if cross_validated < 3:
        failures.append("only %d problems with a cross-validation" % cross_validated)
    if stress_fits < 3:
        failures.append("only %d passes with a stress fit" % stress_fits)
    for key, n in with_trust.items():
        if n < 3:
            failures.append("only %d problems with %s" % (n, key))
    # The decks cover every way a run ends.
    for status in ("normal", "stopped", "fatal"):
        if status not in statuses:
            failures.append("no deck ended with outcome " + status)
    for f in failures:
        print(f)
    print("%d decks checked (%d runs), %d failures" % (len(decks), len(runs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
