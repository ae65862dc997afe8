#!/usr/bin/env python3
"""Makes the three decks of this folder from one simulated two-factor study.

Nine test variables load on two factors: variable i has the loadings
0.85 x (cos a_i, sin a_i) with the angles a_i = 0, 10, 20, 35, 45, 55, 70,
80 and 90 degrees, so variables 1 to 3 measure mostly factor 1, variables 7
to 9 mostly factor 2 and variables 4 to 6 both. Six groups of examinees
(the subjects) share these loadings but not the weight of each factor: the
factor variances of group k are (w1, w2) from the table WEIGHTS below, from
a group in which factor 1 dominates to one in which factor 2 dominates.
Group k also has its own scale: every score of the group is multiplied by
sqrt(SCALES[k]), as if the groups had been tested with instruments of
different units.

Model for one examinee of group k, variable i:
    z_i = sqrt(c_k) x (sum over t of sqrt(w_kt) x L_it x f_t + u_ki x e_i)
with independent standard normal f_1, f_2, e_1, ..., e_9 and the unique part
u_ki chosen so that the variance of z_i is c_k: the population covariance
matrix of group k is then c_k x (L W_k L' + diag(1 - communality)), and its
correlation matrix has the off-diagonal part L W_k L', the weighted
Euclidean model itself.

Each group is a sample of 400 examinees; the decks hold the sample
matrices, rounded to three decimals:
    deck-correlations.txt  IRDATA 4, correlations, lower triangle without
                           diagonal, three and two dimensions
    deck-covariances.txt   IRDATA 5, covariances, lower triangle with
                           diagonal, two dimensions, unnormalized matrices
                           dumped to the punch file
    deck-normalized.txt    IRDATA -5, the same covariances, every matrix
                           scaled to unit sum of squares first; two and one
                           dimensions

Run it again to reproduce the decks exactly (the samples are seeded).
"""
import math
import random

ANGLES = [0, 10, 20, 35, 45, 55, 70, 80, 90]
LENGTH = 0.85
WEIGHTS = [(1.0, 0.15), (0.85, 0.35), (0.7, 0.55), (0.55, 0.7), (0.35, 0.85), (0.15, 1.0)]
SCALES = [4.0, 2.0, 1.0, 1.0, 0.5, 0.25]
SAMPLE = 400

rng = random.Random(1970)
L = [(LENGTH * math.cos(math.radians(a)), LENGTH * math.sin(math.radians(a))) for a in ANGLES]
n = len(L)


def sample_covariance(w, c):
    unique = [math.sqrt(1.0 - sum(w[t] * L[i][t] ** 2 for t in range(2))) for i in range(n)]
    rows = []
    for _ in range(SAMPLE):
        f = [rng.gauss(0.0, 1.0) for _ in range(2)]
        z = []
        for i in range(n):
            v = sum(math.sqrt(w[t]) * L[i][t] * f[t] for t in range(2)) + unique[i] * rng.gauss(0.0, 1.0)
            z.append(math.sqrt(c) * v)
        rows.append(z)
    mean = [sum(r[i] for r in rows) / SAMPLE for i in range(n)]
    return [[sum((r[i] - mean[i]) * (r[j] - mean[j]) for r in rows) / (SAMPLE - 1) for j in range(n)]
            for i in range(n)]


covariances = [sample_covariance(w, c) for w, c in zip(WEIGHTS, SCALES)]
correlations = [[[cov[i][j] / math.sqrt(cov[i][i] * cov[j][j]) for j in range(n)] for i in range(n)]
                for cov in covariances]


def deck(card1, card2, title, fmt, width, matrices, diagonal):
    cards = [card1, card2, title, fmt]
    for m in matrices:
        for i in range(0 if diagonal else 1, n):
            row = m[i][:i + 1] if diagonal else m[i][:i]
            cards.append("".join("%*.3f" % (width, v) for v in row))
    return cards


def write(name, problems):
    cards = [c for p in problems for c in p] + ["   0   0   0   0"]
    with open(name, "w") as f:
        f.write("\n".join(cards) + "\n")


write("deck-correlations.txt", [deck(
    "   3   2   6   9", " 100   4   0   0 321",
    "TWO-FACTOR CORRELATIONS: 9 TESTS, 6 GROUPS WEIGHTING THE FACTORS (IRDATA 4)",
    "(8F7.3)                  correlations, lower triangle without diagonal",
    7, correlations, False)])
write("deck-covariances.txt", [deck(
    "   2   2   6   9", " 100   5   2  -1 321",
    "TWO-FACTOR COVARIANCES: GROUP SCALES 4, 2, 1, 1, .5, .25 (IRDATA 5)",
    "(9F7.3)                  covariances, lower triangle with diagonal",
    7, covariances, True)])
write("deck-normalized.txt", [deck(
    "   2   1   6   9", " 100  -5   0   0 321",
    "THE SAME COVARIANCES, EVERY MATRIX SCALED TO UNIT SUM OF SQUARES (IRDATA -5)",
    "(9F7.3)",
    7, covariances, True)])
