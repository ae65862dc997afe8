#!/usr/bin/env python3
"""Makes data/*.csv: one dissimilarity matrix per subject, as a spreadsheet
exports it, with the drink names in the header row and the first column.

Eight drinks lie in two dimensions, sweetness and strength (the planted
coordinates below). Six subjects see the same space but weight its two
dimensions differently. Each dissimilarity is the subject's weighted
Euclidean distance plus normal noise of 3 per cent of the mean distance,
rounded to two decimals; the matrices are symmetric with a zero diagonal.

Run it again to reproduce the files exactly (the noise is seeded):
    python3 make_csv.py [SEED]
"""
import csv
import math
import os
import random
import sys

DRINKS = [
    # name, sweetness, strength
    ("water", -1.2, -1.1),
    ("tea", -0.9, -0.2),
    ("coffee", -1.1, 1.0),
    ("espresso", -0.6, 1.6),
    ("cola", 1.3, -0.3),
    ("lemonade", 0.9, -0.9),
    ("hot chocolate", 1.1, 0.7),
    ("iced tea", 0.4, -0.5),
]
SUBJECTS = [("s1", (1.0, 0.2)), ("s2", (0.8, 0.4)), ("s3", (0.6, 0.6)),
            ("s4", (0.5, 0.8)), ("s5", (0.3, 0.9)), ("s6", (0.2, 1.0))]

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
rng = random.Random(seed)
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, "data"), exist_ok=True)
n = len(DRINKS)
for name, w in SUBJECTS:
    dist = {}
    for i in range(n):
        for j in range(i):
            dist[i, j] = math.sqrt(sum(w[t] * (DRINKS[i][t + 1] - DRINKS[j][t + 1]) ** 2 for t in range(2)))
    mean = sum(dist.values()) / len(dist)
    m = [[0.0] * n for _ in range(n)]
    for (i, j), d in sorted(dist.items()):
        m[i][j] = m[j][i] = max(0.0, round(d + rng.gauss(0.0, 0.03 * mean), 2))
    with open(os.path.join(here, "data", name + ".csv"), "w", newline="") as f:
        out = csv.writer(f, lineterminator="\r\n")
        out.writerow(["drink"] + [dr[0] for dr in DRINKS])
        for i in range(n):
            out.writerow([DRINKS[i][0]] + ["%.2f" % v for v in m[i]])
