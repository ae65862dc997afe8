#!/usr/bin/env python3
"""Writes a large deck: 100 subjects, 200 stimuli, 10 down to 1 dimensions.

The work array of this problem holds about 2.05 million reals, far more than
the classic 5000, so it runs only with `--capacity auto` (or a capacity at
least that large):

    python3 examples/large/make_deck.py large.txt
    talvoren large.txt --capacity auto -o large-report.txt

The 200 stimuli are points drawn from a normal distribution in 10
dimensions, whose spreads fall from 1.0 to 0.1; each subject weights the 10
dimensions by its own random weights. A subject's value for stimuli i and j
is their weighted Euclidean distance (the weights are those of the
squared differences) plus normal noise of 3 per cent of the
mean distance, written with three decimals, as distances (IRDATA 3). The
deck asks for a random start, no punched output and no plots.

The generator is seeded: the same arguments write the same bytes. The deck
is about 16 MB, so it is written by this script and not kept with the
examples.

Options: --itmax N (iteration limit, default 50), --seed N (default 2026),
--subjects N and --stimuli N (defaults 100 and 200), --dims MAX (default 10).
"""
import argparse
import math
import random


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("deck", help="the deck to write")
    ap.add_argument("--itmax", type=int, default=50)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--subjects", type=int, default=100)
    ap.add_argument("--stimuli", type=int, default=200)
    ap.add_argument("--dims", type=int, default=10)
    a = ap.parse_args()
    if not (1 <= a.dims <= 10 and 1 <= a.subjects <= 9999 and 2 <= a.stimuli <= 9999 and 0 <= a.itmax <= 9999):
        ap.error("dims 1 to 10, subjects 1 to 9999, stimuli 2 to 9999, itmax 0 to 9999")

    rng = random.Random(a.seed)
    dims, nsub, n = a.dims, a.subjects, a.stimuli
    spread = [1.0 - 0.9 * t / max(1, dims - 1) for t in range(dims)]
    points = [[rng.gauss(0.0, spread[t]) for t in range(dims)] for _ in range(n)]

    cards = [
        "%4d%4d%4d%4d" % (dims, 1, nsub, n),
        "%4d%4d%4d%4d%4d" % (a.itmax, 3, -1, -1, 1977),
        "GENERATED: %d SUBJECTS, %d STIMULI, %d DIMENSIONS (SEED %d)" % (nsub, n, dims, a.seed),
        "(10F8.3)",
    ]
    for _ in range(nsub):
        # The weighted distance is the plain distance of the points with
        # every coordinate scaled by the square root of its weight.
        w = [math.sqrt(rng.uniform(0.2, 1.0)) for _ in range(dims)]
        seen = [[w[t] * p[t] for t in range(dims)] for p in points]
        rows = [[math.dist(seen[i], q) for q in seen[:i]] for i in range(1, n)]
        sd = 0.03 * sum(map(sum, rows)) / (n * (n - 1) / 2)
        gauss = rng.gauss
        for row in rows:
            row = [max(0.0, d + gauss(0.0, sd)) for d in row]
            for k in range(0, len(row), 10):
                chunk = row[k:k + 10]
                cards.append("%8.3f" * len(chunk) % tuple(chunk))
    cards.append("   0   0   0   0")
    with open(a.deck, "w", newline="\n") as f:
        f.write("\n".join(cards) + "\n")


if __name__ == "__main__":
    main()
