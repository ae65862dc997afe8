#!/usr/bin/env python3
"""Makes deck.txt: a dissimilarity study with a planted structure.

Twelve stimuli lie on a 4 x 3 grid in two dimensions (with a little jitter);
eight subjects see the same space but weight its two dimensions differently,
from subjects who attend almost only to dimension 1 to subjects who attend
almost only to dimension 2. Each subject's dissimilarity of stimuli i and j
is their weighted Euclidean distance plus normal noise of 5 per cent of the
mean distance, rounded to three decimals. The deck asks for three and two
dimensions, dissimilarities with the additive constant (IRDATA 2), a random
start, plots, and the scalar products on the punch file.

Run it again to reproduce deck.txt exactly (the noise is seeded).
"""
import math
import random

rng = random.Random(1977)
stimuli = []
for row in range(3):
    for col in range(4):
        stimuli.append((col - 1.5 + rng.uniform(-0.15, 0.15), row - 1.0 + rng.uniform(-0.15, 0.15)))
weights = [(1.0, 0.05), (0.9, 0.2), (0.8, 0.4), (0.6, 0.6), (0.6, 0.6), (0.4, 0.8), (0.2, 0.9), (0.05, 1.0)]

n = len(stimuli)
cards = [
    "   3   2   %d  %d" % (len(weights), n),
    "  50   2   1   0 123",
    "PLANTED 2-D STUDY: 12 STIMULI ON A 4 X 3 GRID, 8 SUBJECTS WEIGHTING THEM",
    "(8F8.3)",
]
for w in weights:
    dist = {}
    for i in range(n):
        for j in range(i):
            d = math.sqrt(sum(w[t] * (stimuli[i][t] - stimuli[j][t]) ** 2 for t in range(2)))
            dist[i, j] = d
    mean = sum(dist.values()) / len(dist)
    for i in range(1, n):
        row = [max(0.0, dist[i, j] + rng.gauss(0.0, 0.05 * mean)) for j in range(i)]
        for k in range(0, len(row), 8):
            cards.append("".join("%8.3f" % v for v in row[k:k + 8]))
cards.append("   0   0   0   0")
with open("deck.txt", "w") as f:
    f.write("\n".join(cards) + "\n")
