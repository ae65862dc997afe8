#!/usr/bin/env python3
"""Makes deck.txt: three problems on one circular stimulus set.

Twelve stimuli lie on the unit circle at the clock positions (stimulus i at
the angle 30 x (i - 1) degrees from dimension 1). Six subjects weight the two
dimensions differently, from (1.0, 0.1) to (0.1, 1.0), so each subject sees
the circle stretched into an ellipse along one axis; their weighted
Euclidean distance is
    d_k(i, j) = sqrt(w_k1 (x_i1 - x_j1)^2 + w_k2 (x_i2 - x_j2)^2).

Problem 1  similarities (IRDATA 1), lower triangle: the rating
           9 - 3 d_k(i, j) plus normal noise of 0.25, two decimals. The
           start is read from the deck (IRN 0): the circle turned by 30
           degrees and shrunk to radius 0.5, on a format card (6F5.2) and
           two cards per dimension.
Problem 2  the same cards with a random start (IRN 7), no plots, no punch.
Problem 3  full matrices of dissimilarities (IRDATA 7) from a second
           session: 2 d_k(i, j) plus noise of 0.15, every cell of the full
           matrix judged on its own, so the matrices are not symmetric and
           only their lower triangles count. Two passes, two and one
           dimensions; the scalar products are punched (IPUNCH 1).

Run it again to reproduce deck.txt exactly (the noise is seeded).
"""
import math
import random

rng = random.Random(1964)
n = 12
stimuli = [(math.cos(math.radians(30 * i)), math.sin(math.radians(30 * i))) for i in range(n)]
weights = [(1.0, 0.1), (0.9, 0.3), (0.7, 0.5), (0.5, 0.7), (0.3, 0.9), (0.1, 1.0)]


def distance(w, i, j):
    return math.sqrt(sum(w[t] * (stimuli[i][t] - stimuli[j][t]) ** 2 for t in range(2)))


similarity_cards = []
for w in weights:
    for i in range(1, n):
        row = [9.0 - 3.0 * distance(w, i, j) + rng.gauss(0.0, 0.25) for j in range(i)]
        similarity_cards.append("".join("%6.2f" % v for v in row))

start_cards = ["(6F5.2)            the circle turned by 30 degrees, radius 0.5"]
for t in range(2):
    values = [0.5 * (math.cos if t == 0 else math.sin)(math.radians(30 * i + 30)) for i in range(n)]
    for k in range(0, n, 6):
        start_cards.append("".join("%5.2f" % v for v in values[k:k + 6]))

full_cards = []
for w in weights:
    for i in range(n):
        row = [0.0 if i == j else max(0.0, 2.0 * distance(w, i, j) + rng.gauss(0.0, 0.15)) for j in range(n)]
        full_cards.append("".join("%6.2f" % v for v in row))

cards = (
    ["   2   2   6  12", " 100   1   0   0   0",
     "CLOCK CIRCLE, SIMILARITIES (IRDATA 1), START READ FROM THE DECK (IRN 0)",
     "(11F6.2)"] + similarity_cards + start_cards +
    ["   2   2   6  12", " 100   1  -1  -1   7",
     "CLOCK CIRCLE, THE SAME SIMILARITIES FROM A RANDOM START (IRN 7)",
     "(11F6.2)"] + similarity_cards +
    ["   2   1   6  12", " 100   7   1  -1 100",
     "CLOCK CIRCLE, SECOND SESSION: FULL DISSIMILARITY MATRICES (IRDATA 7)",
     "(12F6.2)"] + full_cards +
    ["   0   0   0   0"])
with open("deck.txt", "w") as f:
    f.write("\n".join(cards) + "\n")
