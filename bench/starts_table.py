#!/usr/bin/env python3
"""How often one random start, 20 random starts, and the rational start with
19 random ones find the best first-pass VAF of a deck.

Every deck is run once with --starts 200 --rational-start: start 2 is the
rational start, the others are random (start 1 too, unless the deck reads
its start from the cards, when it is left out). A start finds the best when
its VAF is within 1e-4 of the highest of all. With k of the m random starts
finding it, the chance that
  one random start finds it          is k / m,
  20 random starts (any of them) do  is 1 - C(m - k, 20) / C(m, 20),
  the rational start and 19 random   is 1 when the rational start finds it,
                                     else 1 - C(m - k, 19) / C(m, 19).
The decks: the examples, and random planted decks (seeded) of 6 to 16
stimuli, 4 to 12 subjects, 2 or 3 planted dimensions fitted in one more and
down to the planted number, dissimilarities with 2 to 10 per cent noise.

    python3 bench/starts_table.py build/talvoren [RANDOM_DECKS]
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def chances(talvoren, deck, starts=200):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "r.json")
        subprocess.run([talvoren, deck, "-o", os.devnull, "--quiet", "--starts", str(starts), "--rational-start",
                        "--json", out], check=False, stderr=subprocess.DEVNULL)
        with open(out) as f:
            doc = json.load(f)
    result = []
    for p in doc["problems"]:
        s = p["starts"]
        if not s:
            continue
        runs = [r for r in s["runs"] if r["vaf"] is not None]
        best = max(r["vaf"] for r in runs)
        hit = lambda r: best - r["vaf"] <= 1e-4
        rand = [r for r in runs if not r.get("rational") and not r["deck_start"]]
        rat = [r for r in runs if r.get("rational")]
        m, k = len(rand), sum(1 for r in rand if hit(r))
        miss = lambda n: math.comb(m - k, n) / math.comb(m, n)
        result.append((k / m, 1 - miss(20), 1.0 if rat and hit(rat[0]) else 1 - miss(19)))
    return result


def planted_deck(talvoren, rng, folder):
    nstim, nsub, dim = rng.randint(6, 16), rng.randint(4, 12), rng.choice([2, 3])
    noise = rng.uniform(0.02, 0.10)
    X = [[rng.gauss(0, 1) for _ in range(dim)] for _ in range(nstim)]
    files = []
    for k in range(nsub):
        w = [rng.uniform(0.1, 1.0) for _ in range(dim)]
        d = [[0.0] * nstim for _ in range(nstim)]
        dist = {(i, j): math.sqrt(sum(w[t] * (X[i][t] - X[j][t]) ** 2 for t in range(dim)))
                for i in range(nstim) for j in range(i)}
        mean = sum(dist.values()) / len(dist)
        for (i, j), v in dist.items():
            d[i][j] = d[j][i] = max(0.0, round(v + rng.gauss(0, noise * mean), 3))
        name = os.path.join(folder, "s%02d.csv" % (k + 1))
        with open(name, "w") as f:
            f.write("stim," + ",".join("x%d" % (i + 1) for i in range(nstim)) + "\n")
            for i in range(nstim):
                f.write("x%d," % (i + 1) + ",".join("%.3f" % v for v in d[i]) + "\n")
        files.append(name)
    deck = os.path.join(folder, "deck.txt")
    subprocess.run([talvoren, "make-deck", *files, "--dims", "%d:%d" % (dim + 1, dim), "-o", deck,
                    "--seed", str(rng.randint(1, 2000))], check=True, stdout=subprocess.DEVNULL)
    return deck


def main():
    talvoren = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    rows = []
    for sub in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        folder = os.path.join(ROOT, "examples", sub)
        for name in sorted(os.listdir(folder)):
            if name.startswith("deck") and name.endswith(".txt"):
                for c in chances(talvoren, os.path.join(folder, name)):
                    rows.append(("examples/%s/%s" % (sub, name), c))
    rng = random.Random(25)
    planted = []
    for n in range(count):
        with tempfile.TemporaryDirectory() as tmp:
            planted += chances(talvoren, planted_deck(talvoren, rng, tmp))
    print("| deck | 1 random start | 20 random starts | rational + 19 random |")
    print("| --- | ---: | ---: | ---: |")
    for name, c in rows:
        print("| `%s` | %.2f | %.2f | %.2f |" % ((name,) + c))
    if planted:
        mean = [sum(c[i] for c in planted) / len(planted) for i in range(3)]
        print("| %d random planted decks, mean | %.2f | %.2f | %.2f |" % ((len(planted),) + tuple(mean)))
        sure = [sum(1 for c in planted if c[i] > 0.999) for i in range(3)]
        print("| of them, found for certain (> .999) | %d | %d | %d |" % tuple(sure))


if __name__ == "__main__":
    main()
