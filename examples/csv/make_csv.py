#!/usr/bin/env python3
"""Makes data/*.csv: one dissimilarity matrix per taster, as a spreadsheet
exports it, with the fruit names in the header row and the first column.

Twelve fruits lie in two dimensions, sweetness and size (the planted
coordinates below). Six tasters see the same space but weight its two
dimensions differently, from ana, who attends almost only to sweetness, to
fay, who attends almost only to size. Each dissimilarity is the taster's
weighted Euclidean distance plus normal noise of 5 per cent of the mean
distance, rounded to two decimals; the matrices are symmetric with a zero
diagonal.

Run it again to reproduce the files exactly (the noise is seeded).
"""
import csv
import math
import os
import random

FRUITS = [
    # name, sweetness, size
    ("lemon", -1.4, -0.3),
    ("lime", -1.5, -0.6),
    ("grapefruit", -0.9, 0.5),
    ("cherry", 0.6, -1.3),
    ("grape", 0.8, -1.4),
    ("strawberry", 0.5, -1.0),
    ("plum", 0.0, -0.8),
    ("apple", 0.1, -0.1),
    ("orange", -0.2, 0.2),
    ("mango", 1.3, 0.4),
    ("passion fruit", -0.5, -0.5),
    ("watermelon", 0.9, 1.8),
]
TASTERS = [("ana", (1.0, 0.1)), ("ben", (0.9, 0.3)), ("chloe", (0.7, 0.6)),
           ("dev", (0.6, 0.7)), ("eli", (0.3, 0.9)), ("fay", (0.1, 1.0))]

rng = random.Random(2026)
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, "data"), exist_ok=True)
n = len(FRUITS)
for name, w in TASTERS:
    dist = {}
    for i in range(n):
        for j in range(i):
            dist[i, j] = math.sqrt(sum(w[t] * (FRUITS[i][t + 1] - FRUITS[j][t + 1]) ** 2 for t in range(2)))
    mean = sum(dist.values()) / len(dist)
    m = [[0.0] * n for _ in range(n)]
    for (i, j), d in sorted(dist.items()):
        m[i][j] = m[j][i] = max(0.0, round(d + rng.gauss(0.0, 0.05 * mean), 2))
    with open(os.path.join(here, "data", name + ".csv"), "w", newline="") as f:
        out = csv.writer(f, lineterminator="\r\n")
        out.writerow(["fruit"] + [fr[0] for fr in FRUITS])
        for i in range(n):
            out.writerow([FRUITS[i][0]] + ["%.2f" % v for v in m[i]])
