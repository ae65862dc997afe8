#!/usr/bin/env python3
"""Checks the stored golden outputs against the record layouts of the program
and recomputes their numbers independently.

Usage: check_layouts.py [CASE_DIR ...]   (default: every folder beside this file)

Every case folder holds deck.txt and what the program made of it: report.txt,
punch.txt, console.txt, err.txt and status. For every case this script

  1. checks the byte level: CR LF after every record and nowhere else, the
     console dialogue, the one error line and the exit status;
  2. walks the deck card by card to know every problem (parameter cards,
     title, data format card, data rows, start format card, start rows);
  3. walks the report and the punch file record by record in the order of
     their sections and checks every record's carriage control, the columns,
     width and decimals of every field, the empty records after rows of
     exactly ten report values, eight punched scalar products or five
     punched solution values, the absence of trailing blanks, and that a run
     ends only where the end card, a report message or a fatal error allows;
  4. recomputes every number of every pass with a single-precision model of
     the program written from its description (conversion to scalar
     products, sums of squares, random generator, alternating least squares
     with its Cholesky inverse, fit measures, normalization, tables, subject
     correlations, the marks of the point search, the cells of every plotted
     point) and requires the printed and punched values to be the model's,
     digit for digit;
  5. checks in double precision what the numbers mean, independently of the
     single-precision details: the scalar products have unit sum of squares
     and zero row sums, the final weights are the least-squares weights for
     the stimulus matrix, the FINAL line is the fit of the printed solution,
     the stimulus columns have unit length, the tables are the cosines and
     shares they claim to be, the subject correlations are correlations.

It prints one line per case and exits 1 when any check fails. It is not run
by the tests: run it by hand after re-recording the golden files.
"""

import math
import os
import re
import struct
import sys
from decimal import ROUND_HALF_UP, Decimal, getcontext

HERE = os.path.dirname(os.path.abspath(__file__))
getcontext().prec = 200   # every float is edited from its exact value


class Fail(Exception):
    pass


class Stop(Exception):
    """The report ended where a failed run may end it."""


class Message(Exception):
    """A report message that ends the run."""


def need(cond, msg):
    if not cond:
        raise Fail(msg)


# ------------------------------------------------------------ number editing

def f_fmt(v, w, d):
    """v in Fw.d as the program edits it: rounded on the exact binary value,
    halves away from zero, no digit before the point, the sign kept when a
    negative value rounds to zero, asterisks when too wide."""
    if not math.isfinite(v):
        return "*" * w
    q = Decimal(v).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
    neg = math.copysign(1.0, v) < 0
    digits = format(abs(q), "f") + ("." if d == 0 else "")
    if digits.startswith("0.") and d > 0:
        digits = digits[1:]
    s = ("-" if neg else "") + digits
    return s.rjust(w) if len(s) <= w else "*" * w


def e_fmt(v, w=13, d=5):
    """v in Ew.d: a point, d significant digits, E and a signed exponent."""
    if v == 0:
        s = "." + "0" * d + "E+00"
        return ("-" + s if math.copysign(1.0, v) < 0 else s).rjust(w)
    x = Decimal(v)
    e = x.adjusted() + 1
    m = abs(x).scaleb(-e).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
    if m >= 1:
        m, e = Decimal(1).scaleb(-1).quantize(Decimal(1).scaleb(-d)), e + 1
    s = ("-" if v < 0 else "") + format(m, "f")[1:] + ("E%+03d" % e if abs(e) < 100 else "%+04d" % e)
    return s.rjust(w) if len(s) <= w else "*" * w


# ------------------------------------------------------------ fields

def col(s, a, b):
    """Columns a to b of a record, counting from 1 (the carriage control)."""
    return s[a - 1:b]


def int_field(s, a, b, what):
    f = col(s, a, b)
    need(len(f) == b - a + 1 and re.fullmatch(r" *-?\d+", f) is not None,
         "%s: columns %d-%d of %r are not a right-aligned integer" % (what, a, b, s))
    return int(f)


def real_text(f, w, d, what):
    """A field of Fw.d: the value (NaN for asterisks), checking its form."""
    need(len(f) == w, "%s: field %r is not %d columns" % (what, f, w))
    if f == "*" * w:
        return float("nan")
    need(re.fullmatch(r" *-?(\d*\.\d{%d}|0\.)" % d, f) is not None, "%s: %r is not F%d.%d" % (what, f, w, d))
    m = re.fullmatch(r" *-?(\d*)\..*", f)
    need(m.group(1) == "" or m.group(1)[0] != "0" or m.group(1) == "0" and d == 0,
         "%s: %r has a digit 0 before the point" % (what, f))
    v = float(f)
    return -0.0 if f.strip().startswith("-") and v == 0 else v


def real_field(s, a, w, d, what):
    return real_text(col(s, a, a + w - 1), w, d, what)


def reals(s, a, w, d, n, what):
    return [real_field(s, a + k * w, w, d, what) for k in range(n)]


def e_field(s, a, what):
    f = col(s, a, a + 12)
    need(re.fullmatch(r" *-?\.\d{5}E[+-]\d\d", f) is not None and len(f) == 13, "%s: %r is not E13.5" % (what, f))
    return f


def same(model, shown, w, d, what):
    """A printed F field against the model's value, digit for digit."""
    need(f_fmt(model, w, d) == f_fmt(shown, w, d), "%s: printed %s, the model gives %s (%.9g)"
         % (what, f_fmt(shown, w, d).strip(), f_fmt(model, w, d).strip(), model))


# ------------------------------------------------------------ the deck

def fortran_int(card, a, b):
    f = col(card.ljust(80), a, b).replace(" ", "")
    return int(f) if f else 0


def simple_format(card):
    """(nFw.d) or (nEw.d) with anything after it: (per card, width), else None."""
    m = re.match(r"\((\d*)([FE])(\d+)\.(\d+)\)", card.replace(" ", ""))
    return (int(m.group(1) or 1), int(m.group(3))) if m else None


class Deck:
    def __init__(self, path):
        self.cards = open(path, "rb").read().decode("latin-1").split("\n")
        if self.cards and self.cards[-1] == "":
            self.cards.pop()
        self.at = 0

    def next(self):
        if self.at >= len(self.cards):
            raise EOFError
        self.at += 1
        return self.cards[self.at - 1].rstrip("\r")

    def values(self, fmt, count):
        """One read of `count` reals, onto further cards as the format
        reverts; EOFError at the end of the deck or at a field that is not
        a plain number (the program stops there)."""
        per, w = fmt
        out = []
        while len(out) < count:
            card = self.next().ljust(per * w)
            for k in range(min(per, count - len(out))):
                f = card[k * w:(k + 1) * w].replace(" ", "")
                try:
                    out.append(float(f) if f else 0.0)
                except ValueError:
                    raise EOFError
        return out


class Problem:
    pass


def read_deck(path):
    """The problems of the deck, as far as the program reads it."""
    deck = Deck(path)
    problems = []
    try:
        while True:
            c1 = deck.next()
            p = Problem()
            problems.append(p)
            p.MAXDIM, p.MINDIM, p.NSUB, p.NSTIM = (fortran_int(c1, 1 + 4 * k, 4 + 4 * k) for k in range(4))
            p.end = p.MAXDIM == 0
            p.data, p.start, p.fmtcard, p.title = [], None, None, None
            if p.end or p.MAXDIM > 10 or p.MINDIM > 10:
                break
            c2 = deck.next()
            p.ITMAX, p.IRDATA, p.IPUNCH, p.IPLOT, p.IRN = (fortran_int(c2, 1 + 4 * k, 4 + 4 * k) for k in range(5))
            nmax = max(p.NSUB, p.NSTIM)
            p.storage = ((p.NSTIM + 1) * p.NSTIM // 2 * p.NSUB + max(3 * nmax * p.MAXDIM, p.NSTIM * p.NSTIM)
                         + nmax * p.MAXDIM)
            if p.storage > 5000 or p.MINDIM <= p.MAXDIM and (p.MINDIM < 1 or p.NSUB < 1 or p.NSTIM < 2):
                break
            p.title = deck.next()[:80].ljust(80)
            if p.MINDIM > p.MAXDIM:
                continue
            p.fmtcard = deck.next()
            fmt = simple_format(p.fmtcard)
            if fmt is None:
                break
            kind = abs(p.IRDATA)
            for k in range(p.NSUB):
                S = [[0.0] * p.NSTIM for _ in range(p.NSTIM)]
                for i in range(1 if kind >= 5 else 2, p.NSTIM + 1):
                    n = i - 1 if kind <= 4 else i if kind == 5 else p.NSTIM
                    S[i - 1][:n] = deck.values(fmt, n)
                p.data.append(S)
            if p.IRN == 0:
                sf = simple_format(deck.next())
                if sf is None:
                    break
                p.start = [deck.values(sf, p.NSTIM) for _ in range(p.MAXDIM)]
    except EOFError:
        pass
    return problems


# ------------------------------------------------------------ the model
#
# Single precision as the program computes it, written from the description:
# every operation rounded to single precision in the order the description
# writes it, the Cholesky sums in double.

def f(x):
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def fsqrt(x):
    return f(math.sqrt(x)) if x >= 0 else math.nan


def sclprd32(S, n, konst):
    """The scalar products of the symmetric matrix S (lower triangle and
    diagonal returned by rows) and the sum of squares they were scaled by."""
    S = [r[:] for r in S]
    for i in range(n):
        S[i][i] = 0.0
    t = -100.0
    if konst:
        for i in range(n - 2):
            for j in range(i + 1, n - 1):
                for k in range(j + 1, n):
                    a, b, e = S[i][j], S[i][k], S[j][k]
                    for x in (f(f(b - e) - a), f(f(e - b) - a), f(f(a - e) - b)):
                        if x > t:
                            t = x
    q = 0.0
    for i in range(1, n):
        for j in range(i):
            if konst:
                S[i][j] = S[j][i] = f(t + S[i][j])
            q = f(q + f(S[i][j] * S[i][j]))
    g = f(f(q * 2.0) / f(n * n))
    v = []
    for i in range(n):
        s = 0.0
        for j in range(n):
            s = f(s + f(S[i][j] * S[i][j]))
        v.append(s)
    diag = off = 0.0
    out = []
    for i in range(n):
        row = []
        for j in range(i + 1):
            x = S[i][j]
            y = f(0.5 * f(f(f(f(v[j] + v[i]) / f(n)) - f(x * x)) - g))
            row.append(y)
            if i == j:
                diag = f(diag + f(y * y))
            else:
                off = f(off + f(y * y))
        out.append(row)
    total = f(f(off * 2.0) + diag)
    if not (total > 0 and math.isfinite(total)):
        return None, total
    fac = f(1.0 / fsqrt(total))
    return [[f(y * fac) for y in row] for row in out], total


def data32(p):
    """The data as the fitting sees them: per subject (lower triangle or
    None, why not), FSS and the sums of squares of kinds 4 and 5."""
    kind = abs(p.IRDATA)
    n = p.NSTIM
    out, subss = [], []
    for S in p.data:
        M = [[0.0] * n for _ in range(n)]
        for i in range(n):
            for j in range(i):
                v = f(S[i][j])
                M[i][j] = M[j][i] = -v if kind in (1, 6) else v
            M[i][i] = 1.0 if kind == 4 else f(S[i][i])
        if kind in (4, 5):
            tri = [M[i][:i + 1] for i in range(n)]
            D = O = 0.0
            for i in range(n):
                for j in range(i + 1):
                    if i == j:
                        D = f(D + f(tri[i][j] * tri[i][j]))
                    else:
                        O = f(O + f(tri[i][j] * tri[i][j]))
            ss = f(f(2.0 * O) + D)
            subss.append(ss)
            if not math.isfinite(ss):
                out.append((None, "large"))
                break
            if p.IRDATA <= 0:
                if ss == 0:
                    out.append((None, "zero"))
                    break
                fac = f(1.0 / fsqrt(ss))
                tri = [[f(v * fac) for v in r] for r in tri]
            out.append((tri, None))
        else:
            tri, total = sclprd32(M, n, kind != 3)
            out.append((tri, None if tri is not None else "zero" if total == 0 else "large"))
            if tri is None:
                break
    fss = float(p.NSUB)
    if kind in (4, 5) and p.IRDATA > 0:
        fss = 0.0
        for ss in subss:
            fss = f(fss + ss)
    return out, fss, subss


class Generator:
    """The program's random generator: one state for the whole run."""

    def __init__(self):
        self.state = 1

    def draw(self):
        for _ in range(15):
            self.state = (5 * self.state) % 8192
        return f(self.state / 8192.0)


def spdinv32(R, n):
    """Inverse of the symmetric matrix R by the Cholesky factor with the
    reciprocals of its diagonal; None when R is not positive definite."""
    L = [[0.0] * n for _ in range(n)]
    for k in range(n):
        for i in range(k + 1):
            s = R[k][i]
            for m in range(i):
                s -= L[k][m] * L[i][m]
            if i < k:
                L[k][i] = f(s * L[i][i])
            elif s <= 0:
                return None
            else:
                L[k][k] = f(1.0 / math.sqrt(s))
    inv = [[0.0] * n for _ in range(n)]
    for k in range(n):
        v = [0.0] * n
        v[k] = 1.0
        for i in range(n):
            s = v[i]
            for m in range(i):
                s -= L[i][m] * v[m]
            v[i] = f(s * L[i][i])
        for i in range(n - 1, -1, -1):
            s = v[i]
            for j in range(n - 1, i, -1):
                s -= L[j][i] * v[j]
            v[i] = f(s * L[i][i])
        for u in range(k + 1):
            inv[k][u] = inv[u][k] = v[u]
    return inv


class Fit:
    """One pass of the fitting from the start B, C (lists of dimensions).
    Fills `events` with what the report and the punch file receive, in order:
    ("line", it, corr, vaf, loss), ("criterion", it), ("limit",),
    ("final", corr, vaf, loss), ("dump", it, W, B, C), ("message", text);
    and leaves W, B (the solution) and VAF."""

    def __init__(self, p, dim, Y, fss, B, C):
        self.p, self.dim, self.Y, self.fss = p, dim, Y, fss
        n, m = p.NSTIM, p.NSUB
        self.A = {1: [[0.0] * m for _ in range(dim)], 2: [r[:] for r in B], 3: [r[:] for r in C]}
        self.size = {1: m, 2: n, 3: n}
        self.events = []
        self.run()

    def y(self, k, i, j):
        return self.Y[k][i][j] if j <= i else self.Y[k][j][i]

    def update(self, w, it):
        A, dim, p = self.A, self.dim, self.p
        R = [[0.0] * dim for _ in range(dim)]
        for t in range(dim):
            for u in range(t + 1):
                prod = 1.0
                for v in (1, 2, 3):
                    if v != w:
                        s = 0.0
                        for i in range(self.size[v]):
                            s = f(s + f(A[v][t][i] * A[v][u][i]))
                        prod = f(prod * s)
                R[t][u] = R[u][t] = prod
        inv = spdinv32(R, dim)
        if inv is None:
            raise Message("0R CANNOT BE INVERTED")
        AA = [[0.0] * dim for _ in range(self.size[w])]
        if w == 1:
            for k in range(p.NSUB):
                for i in range(p.NSTIM):
                    for j in range(i + 1):
                        yy = self.Y[k][i][j]
                        for t in range(dim):
                            if i != j:
                                AA[k][t] = f(AA[k][t] + f(f(A[3][t][j] * A[2][t][i]) * yy))
                            AA[k][t] = f(AA[k][t] + f(f(A[3][t][i] * A[2][t][j]) * yy))
        else:
            o = 5 - w
            for i in range(p.NSTIM):
                for j in range(p.NSTIM):
                    for k in range(p.NSUB):
                        yy = self.y(k, i, j)
                        for t in range(dim):
                            AA[i][t] = f(AA[i][t] + f(f(A[o][t][j] * yy) * A[1][t][k]))
        for q in range(self.size[w]):
            for t in range(dim):
                s = 0.0
                for u in range(dim):
                    s = f(s + f(AA[q][u] * inv[t][u]))
                A[w][t][q] = s if it == 0 else f(f(A[w][t][q] * -0.5) + f(1.5 * s))

    def measures(self):
        A, p = self.A, self.p
        ssr = syh = 0.0
        for k in range(p.NSUB):
            for i in range(p.NSTIM):
                for j in range(i + 1):
                    yy = self.Y[k][i][j]
                    for a, b in ((j, i), (i, j)) if i != j else ((j, i),):
                        h = 0.0
                        for t in range(self.dim):
                            h = f(h + f(f(A[3][t][a] * A[2][t][b]) * A[1][t][k]))
                        d = f(yy - h)
                        ssr = f(ssr + f(d * d))
                        syh = f(syh + f(h * h))
        sxy = f(-0.5 * f(f(ssr - self.fss) - syh))
        den = f(self.fss * syh)
        if den == 0:
            raise Message("0ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED")
        c = f(sxy / fsqrt(den))
        v, l = f(c * c), f(ssr / f(p.NSUB))
        if not all(map(math.isfinite, (c, v, l))):
            raise Message("0FIT MEASURES ARE NOT FINITE - ITERATIONS ABANDONED")
        return c, v, l

    def run(self):
        p = self.p
        phase = 1 if p.ITMAX == 0 else 0
        limit, it, old = p.ITMAX, 0, 0.0
        try:
            while True:
                self.update(1, it)
                if it != 0 and phase == 0:
                    self.update(2, it)
                    self.update(3, it)
                c, v, l = self.measures()
                if phase != 0:
                    self.events.append(("final", c, v, l))
                    self.VAF = v
                    break
                self.events.append(("line", it, c, v, l))
                stop = False
                if it >= 2 and f(old - l) <= f(1.0e-6):
                    self.events.append(("criterion", it))
                    stop = True
                else:
                    old = l
                    if it >= limit:
                        self.events.append(("limit",))
                        stop = True
                if p.IPUNCH >= 2 and (stop or it > 0 and it % 10 == 0):
                    self.events.append(("dump", it) + tuple([r[:] for r in self.A[b]] for b in (1, 2, 3)))
                if stop:
                    self.A[2] = [r[:] for r in self.A[3]]
                    phase, limit, it = 2, 0, 0
                    continue
                it += 1
        except Message as m:
            self.events.append(("message", str(m)))


def shsort(key, n, tag, direction):
    """The Shell sort of the solution's dimensions, exactly as described."""
    if n <= 1:
        return
    g = 1
    while g <= n:
        g *= 2
    g -= 1
    while True:
        g //= 2
        if g == 0:
            return
        for j in range(1, n - g + 1):
            i = j
            while True:
                l = i + g
                out = key[i - 1] > key[l - 1] if direction > 0 else key[i - 1] < key[l - 1]
                if not out:
                    break
                key[i - 1], key[l - 1] = key[l - 1], key[i - 1]
                tag[i - 1], tag[l - 1] = tag[l - 1], tag[i - 1]
                i -= g
                if i < 1:
                    break


def fsum(vals):
    s = 0.0
    for v in vals:
        s = f(s + v)
    return s


def nrmsol32(W, X, vaf):
    """Normalization and the derived tables: returns W, X normalized and
    ordered, the subjects' cosines, the stimuli's sums of products and the
    proportions; or a message text."""
    dim = len(X)
    W = [r[:] for r in W]
    X = [r[:] for r in X]
    ssq = []
    for t in range(dim):
        s = fsum(f(x * x) for x in X[t])
        if s == 0:
            return "0SUM OF SQUARES OF STIMULUS DIMENSION%3d IS ZERO" % (t + 1)
        ssq.append(s)
        d = fsqrt(s)
        X[t] = [f(x / d) for x in X[t]]
    for t in range(dim):
        W[t] = [f(ssq[t] * w) for w in W[t]]
    wsq = [fsum(f(w * w) for w in W[t]) for t in range(dim)]
    order = list(range(1, dim + 1))
    shsort(wsq, dim, order, -1)
    W = [W[t - 1] for t in order]
    X = [X[t - 1] for t in order]
    sp = [[fsum(f(a * b) for a, b in zip(W[t], W[u])) for u in range(dim)] for t in range(dim)]
    ssq = [sp[t][t] for t in range(dim)]
    totw = fsum(ssq)
    if dim > 0 and totw == 0:
        return "0SUM OF SQUARES OF ALL SUBJECT WEIGHTS IS ZERO"
    for t in range(dim):
        if ssq[t] == 0:
            return "0SUM OF SQUARES OF SUBJECT WEIGHTS OF DIMENSION%3d IS ZERO" % order[t]
    cos = [[f(sp[t][u] / fsqrt(f(ssq[u] * ssq[t]))) for u in range(t + 1)] for t in range(dim)]
    share = [f(f(ssq[t] * vaf) / totw) for t in range(dim)]
    spx = [[fsum(f(a * b) for a, b in zip(X[t], X[u])) for u in range(t + 1)] for t in range(dim)]
    values = [v for r in W + X + cos + spx for v in r] + share
    if not all(map(math.isfinite, values)):
        return "0NORMALIZED SOLUTION EXCEEDS THE RANGE OF REAL NUMBERS"
    return W, X, cos, spx, share


def subcor32(p, Y, W, X):
    """The subject correlations: a value or None (UNDEFINED) per subject."""
    n, dim = p.NSTIM, len(X)
    N = float(n * n)
    out = []
    for i in range(p.NSUB):
        SF = SD = SFF = SDD = SFD = 0.0
        fs, es = set(), set()
        for j in range(n):
            for k in range(j + 1):
                q = 2.0 if k != j else 1.0
                fv = 0.0
                for t in range(dim):
                    fv = f(fv + f(f(X[t][j] * X[t][k]) * W[t][i]))
                e = Y[i][j][k]
                fs.add(fv)
                es.add(e)
                fe, ee, ff = f(fv * e), f(e * e), f(fv * fv)
                SFD, SDD, SFF = f(SFD + f(q * fe)), f(SDD + f(q * ee)), f(SFF + f(q * ff))
                SD, SF = f(SD + f(q * e)), f(SF + f(q * fv))
        den = (N * SFF - SF * SF) * (N * SDD - SD * SD)
        if len(fs) == 1 or len(es) == 1 or not den > 0:
            out.append(None)
        else:
            out.append(f((N * SFD - SF * SD) / math.sqrt(den)))
    return out


XTRIM = [0, 0, 0, 0, 0, 4, 2, 4, 1, 0]
YTRIM = [0, 0, 0, 0, 2, 4, 3, 4, 7, 2]
SYMBOLS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789"


def axis32(lo, hi):
    """The step of an axis and its rounded ends: (D, lo, hi, intervals), or
    None for an empty range, or "error" for the error exit."""
    for retry in range(2):
        R = f(hi - lo)
        if not R > 0:
            return None
        t = f(math.log10(f(R + f(0.0001))))
        E = int(t) - (1 if t < 0 else 0)
        P = 1.0
        for _ in range(abs(E)):
            P = f(P * 10.0)
        P = f(1.0 / P) if E < 0 else P
        Q = f(R / P)
        D = P if Q >= 5 else f(P / 2) if Q >= 2 else f(P / 5)
        hi = f(math.trunc(f(f(hi / D) + f(0.9999))) * D) if hi >= 0 else f(math.trunc(f(hi / D)) * D)
        lo = f(math.trunc(f(lo / D)) * D) if lo >= 0 else f(math.trunc(f(f(lo / D) - f(0.9999))) * D)
        n = math.trunc(f(f(f(hi - lo) / D) + f(0.00001)))
        if n > 10:
            continue
        return (D, lo, hi, n) if n > 0 else None
    return "error"


def plot32(X, Y, npt):
    """One plot page of a space: (kind, payload) with kind "empty" (the X or
    Y range), "error", or "plot" with the x labels, the step, the 53 rows of
    101 cells and the column Y after the marks of the point search."""
    amax = abs(X[0])
    for k in range(npt):
        amax = max(amax, abs(X[k]), abs(Y[k]))
    ax = axis32(-amax, amax)
    if ax is None:
        return "empty", "X"
    if ax == "error":
        return "error", None
    D, xmin, xmax, n = ax
    ay = axis32(-amax, amax)
    if ay is None:
        return "empty", "Y"
    if ay == "error" or 1 <= n <= 3:
        return "error", None
    xtrim = XTRIM[n - 1]
    xscale = f(f(xmax - xmin) / f(100 - xtrim))
    xoff = math.trunc(f(f(xtrim / 2.0) + f(0.1)))
    labels = [xmin]
    for _ in range(n):
        labels.append(f(labels[-1] + D))
    yscale = f(f(xmax - xmin) / f(52 - YTRIM[n - 1]))
    # points in the order of the search: by value, equal values from the
    # highest index down; every one but the last comes back as (v + 1) - 1
    order = sorted(range(npt), key=lambda k: (-Y[k], -k))
    rows = [[" "] * 101 for _ in range(53)]
    for k in order:
        v = Y[k]
        if not (xmin <= v <= xmax):
            continue
        line = math.trunc(f(f(f(xmax - v) / yscale) + f(1.50001)))
        x = X[k]
        if not (xmin <= x <= xmax):
            continue
        cell = math.trunc(f(f(f(f(x - xmin) / xscale) + f(xoff)) + f(1.5)))
        if 1 <= line <= 53 and 1 <= cell <= 101:
            rows[line - 1][cell - 1] = SYMBOLS[k % 35]
    marked = Y[:]
    for k in order[:-1]:
        marked[k] = f(f(Y[k] + 1.0) - 1.0)
    zero_cell = math.trunc(f(f(-xmin / xscale) + f(1.5))) + xoff
    zero_line = math.trunc(f(f(xmax / yscale) + f(1.5)))
    for L in range(53):
        r = rows[L]
        if r[zero_cell - 1] == " ":
            r[zero_cell - 1] = "I"
        if L + 1 == zero_line:
            rows[L] = ["-" if c == " " else c for c in r]
    return "plot", (labels, D, n, ["".join(r) for r in rows], marked, ay[2])


# ------------------------------------------------------------ double precision

def solve(R, b):
    n = len(b)
    A = [R[i][:] + [b[i]] for i in range(n)]
    for c in range(n):
        piv = max(range(c, n), key=lambda r: abs(A[r][c]))
        A[c], A[piv] = A[piv], A[c]
        need(abs(A[c][c]) > 1e-300, "singular normal equations")
        for r in range(n):
            if r != c:
                g = A[r][c] / A[c][c]
                A[r] = [A[r][k] - g * A[c][k] for k in range(n + 1)]
    return [A[i][n] / A[i][i] for i in range(n)]


def full(tri):
    n = len(tri)
    return [[tri[i][j] if j <= i else tri[j][i] for j in range(n)] for i in range(n)]


def meaning(p, Y, fss, W, X, final, subjects, cos, spx, share, least_squares):
    """What the numbers of a pass claim, in double precision from the
    printed solution (its model values): unit stimulus columns, ordered
    weights, cosines, shares adding to VAF, least-squares final weights, the
    FINAL line and centred subject correlations."""
    dim, n = len(X), p.NSTIM
    Yf = [full(t) for t in Y]
    for t in range(dim):
        need(abs(sum(x * x for x in X[t]) - 1) < 1e-5, "stimulus dimension %d is not of unit length" % (t + 1))
    wsq = [sum(w * w for w in W[t]) for t in range(dim)]
    need(all(wsq[t] >= wsq[t + 1] * (1 - 1e-6) for t in range(dim - 1)), "weights not ordered: %r" % wsq)
    for t in range(dim):
        for u in range(t + 1):
            c = sum(a * b for a, b in zip(W[t], W[u])) / math.sqrt(wsq[t] * wsq[u])
            need(abs(c - cos[t][u]) < 1e-5, "subjects' cosine (%d,%d)" % (t + 1, u + 1))
            need(abs(sum(a * b for a, b in zip(X[t], X[u])) - spx[t][u]) < 1e-5, "stimuli's cosine (%d,%d)" % (t + 1, u + 1))
        need(abs(final[1] * wsq[t] / sum(wsq) - share[t]) < 1e-5, "share of dimension %d" % (t + 1))
    need(abs(sum(share) - final[1]) < 1e-5, "the shares do not add up to VAF")
    if least_squares:
        R = [[sum(X[t][i] * X[u][i] for i in range(n)) ** 2 for u in range(dim)] for t in range(dim)]
        for k in range(p.NSUB):
            b = [sum(X[t][i] * Yf[k][i][j] * X[t][j] for i in range(n) for j in range(n)) for t in range(dim)]
            ls = solve(R, b)
            big = max(abs(v) for v in ls) or 1.0
            for t in range(dim):
                need(abs(ls[t] - W[t][k]) <= 2e-5 * big, "weight (%d,%d) %.6g is not the least-squares weight %.6g" % (k + 1, t + 1, W[t][k], ls[t]))
        ssr = syh = 0.0
        for k in range(p.NSUB):
            for i in range(n):
                for j in range(n):
                    h = sum(W[t][k] * X[t][i] * X[t][j] for t in range(dim))
                    ssr += (Yf[k][i][j] - h) ** 2
                    syh += h * h
        corr = 0.5 * (fss + syh - ssr) / math.sqrt(fss * syh)
        slack = 2e-6 + 1e-6 * (fss + syh + ssr) / math.sqrt(fss * syh)
        need(abs(corr - final[0]) <= slack, "FINAL CORR %.6f is not the fit of the solution, %.7f" % (final[0], corr))
        need(abs(ssr / p.NSUB - final[2]) <= 2e-6 + 1e-6 * (fss + ssr) / p.NSUB, "FINAL LOSS %.6f is not the fit of the solution" % final[2])
    for k in range(p.NSUB):
        fv = [sum(W[t][k] * X[t][i] * X[t][j] for t in range(dim)) for i in range(n) for j in range(n)]
        ev = [Yf[k][i][j] for i in range(n) for j in range(n)]
        N = n * n
        vf = N * sum(a * a for a in fv) - sum(fv) ** 2
        ve = N * sum(a * a for a in ev) - sum(ev) ** 2
        if subjects[k] is None:
            need(max(ev) == min(ev) or max(fv) - min(fv) < 1e-30, "subject %d UNDEFINED with varying values" % (k + 1))
            continue
        r = (N * sum(a * b for a, b in zip(fv, ev)) - sum(fv) * sum(ev)) / math.sqrt(vf * ve)
        need(abs(r - subjects[k]) < 2e-5, "subject %d correlation %.6f, its definition gives %.6f" % (k + 1, subjects[k], r))


def products_meaning(tri):
    """Converted data have unit sum of squares and zero row sums."""
    F = full(tri)
    need(abs(sum(v * v for r in F for v in r) - 1) < 1e-5, "scalar products without unit sum of squares")
    need(all(abs(sum(r)) < 1e-5 for r in F), "scalar products with rows that do not sum to zero")


# ------------------------------------------------------------ records

def records(path, what):
    raw = open(path, "rb").read()
    if raw == b"":
        return []
    need(raw.endswith(b"\r\n"), "%s does not end with CR LF" % what)
    body = raw[:-2].split(b"\r\n")
    for k, r in enumerate(body):
        need(b"\r" not in r and b"\n" not in r, "%s record %d holds a stray CR or LF" % (what, k + 1))
    return [r.decode("latin-1") for r in body]


class Walk:
    def __init__(self, recs, what):
        self.r, self.k, self.what = recs, 0, what

    def where(self):
        return "%s record %d" % (self.what, self.k + 1)

    def peek(self):
        return self.r[self.k] if self.k < len(self.r) else None

    def take(self):
        if self.k >= len(self.r):
            raise Stop(self.where())
        self.k += 1
        return self.r[self.k - 1]

    def exact(self, text):
        s = self.take()
        need(s == text, "%s: expected %r, got %r" % (self.where(), text, s))

    def done(self):
        return self.k >= len(self.r)


def message(w, text):
    """The report message that ends the run here."""
    w.exact(text)
    if text.startswith("0REQUEST") or "MUST BE AT LEAST" in text:
        w.exact(" ***CHECK DECK SETUP***")
    raise Message(text)


DIALOGUE = ("TALVOREN at TBR, ASSUMING A CO-PROCESSOR\r\n\r\n"
            "\r\nSpecify path, filename, and extension of ASCII"
            "\r\nINPUT data file, with no embedded blanks in name and no more"
            "\r\nthan a TOTAL of 72 characters, followed by a carriage return.\r\n\r\n"
            "\r\nSpecify path, filename, and extension of ASCII"
            "\r\nOUTPUT (PRINTABLE) file, with no embedded blanks in name and"
            "\r\nno more than a TOTAL of 72 characters, followed by a carriage"
            "\r\nreturn.\r\n\r\n"
            "\r\nSpecify path, filename, and extension of ASCII"
            "\r\nOUTPUT (\"punch\") file, with no embedded blanks in name and"
            "\r\nno more than a TOTAL of 72 characters, followed by a carriage"
            "\r\nreturn.  Give a legitimate filename even if you are not"
            "\r\nusing a value of IPUNCH that yields output.\r\n")

RULERS = {
    4: "*.************************.************************.************************.************************.*",
    5: "*.*******************.*******************.*******************.*******************.*******************.*",
    6: "***.***************.***************.***************.***************.***************.***************.***",
    7: "**.*************.*************.*************.*************.*************.*************.*************.**",
    8: "***.***********.***********.***********.***********.***********.***********.***********.***********.***",
    9: "*.**********.**********.**********.**********.**********.**********.**********.**********.**********.**",
    10: "*.*********.*********.*********.*********.*********.*********.*********.*********.*********.*********.*",
}
# x label lines: blanks after the carriage control, field widths, decimals
LABELS = {4: (0, [20] + [25] * 4, 4), 5: (0, [20] * 6, 4), 6: (6, [16] * 7, 4), 7: (7, [14] * 8, 4),
          8: (10, [12] * 9, 4), 9: (8, [11] * 10, 3), 10: (9, [10] * 11, 3)}


# ------------------------------------------------------------ report layouts

def values_rows(w, count, first, cont, width, dec, per, empty_after, what):
    """One row of a layout whose first record holds `first` columns of
    heading then up to `per` values, and whose further records `cont` columns
    of blanks then up to `per` values; a row of exactly `per` values is
    followed by the record `empty_after`. Returns (first record, values)."""
    head = w.take()
    vals, line, at = [], head, first
    while True:
        k = min(per, count - len(vals))
        need(len(line) == at + width * k, "%s: %r is not %d values of %d columns after column %d" % (what, line, k, width, at))
        vals += reals(line, at + 1, width, dec, k, what)
        if len(vals) == count:
            break
        line, at = w.take(), cont
        need(line[:cont] == " " * cont, "%s: continuation %r does not begin with %d blanks" % (what, line, cont))
    if count == per:
        w.exact(empty_after)
    return head, vals


def matrix_table(w, heading, rows, count_of):
    """A heading and rows t = 1.. of (I3,3X,10F7.3/(6X,10F7.3))."""
    w.exact(heading)
    out = []
    for t in range(1, rows + 1):
        head, v = values_rows(w, count_of(t), 6, 6, 7, 3, 10, "", heading[1:])
        need(int_field(head, 1, 3, heading) == t and col(head, 4, 6) == "   ", "%s: row %d begins %r" % (heading, t, head[:6]))
        out.append(v)
    return out


def page_header(w, p, dim, later, irn):
    if later:
        w.exact("1")
    w.exact("0" + " " * 23 + "SYMMETRIC MORVATH")
    w.exact("0" + p.title)
    w.exact("0" + "*" * 50)
    w.exact(" PARAMETERS")
    w.exact("  DIM  IRDATA  ITMAX IPUNCH  IPLOT    IRN")
    s = w.take()
    need(len(s) == 41 and s[0] == " " and col(s, 33, 34) == "  ", "parameter line %r" % s)
    got = [int_field(s, a, b, "parameter line") for a, b in ((2, 4), (5, 11), (12, 18), (19, 25), (26, 32), (35, 41))]
    need(got == [dim, p.IRDATA, p.ITMAX, p.IPUNCH, p.IPLOT, irn], "parameter line %r, expected %r" % (s, [dim, p.IRDATA, p.ITMAX, p.IPUNCH, p.IPLOT, irn]))
    s = w.take()
    need(len(s) == 42 and col(s, 1, 18) == " NO. OF MATRICES =" and col(s, 23, 38) == "  NO. OF STIM. ="
         and int_field(s, 19, 22, "sizes") == p.NSUB and int_field(s, 39, 42, "sizes") == p.NSTIM, "sizes line %r" % s)
    w.exact("0" + "*" * 50)


def history(w, fit, itmax):
    """The history of computation against the model's events."""
    events = [e for e in fit.events if e[0] != "dump"]
    head = True
    for e in events:
        if e[0] == "message":
            message(w, e[1])
        if head:
            w.exact("0" + " " * 23 + "HISTORY OF COMPUTATION")
            s = w.take()
            need(len(s) == 69 and col(s, 1, 1) == " " and col(s, 2, 10) == "ITERATION" and col(s, 19, 38) == "CORRELATIONS BETWEEN"
                 and col(s, 46, 48) == "VAF" and col(s, 66, 69) == "LOSS" and re.sub(r"[A-Z]+", "", s).strip() == "",
                 "history heading %r" % s)
            s = w.take()
            need(len(s) == 72 and col(s, 1, 19) == " " * 19 and col(s, 20, 35) == "Y(DATA) AND YHAT" and col(s, 36, 43) == " " * 8
                 and col(s, 44, 49) == "(R**2)" and col(s, 50, 61) == " " * 12 and col(s, 62, 72) == "(Y-YHAT)**2", "history units %r" % s)
            head = False
        if e[0] == "line":
            s = w.take()
            need(len(s) == 70 and col(s, 8, 10) == "   ", "iteration line %r" % s)
            need(int_field(s, 1, 7, "iteration line") == e[1], "iteration line %r, expected iteration %d" % (s, e[1]))
            for k, name in enumerate(("CORR", "VAF", "LOSS")):
                same(e[2 + k], real_field(s, 11 + 20 * k, 20, 6, "iteration line"), 20, 6, "iteration %d %s" % (e[1], name))
        elif e[0] == "criterion":
            s = w.take()
            need(len(s) == 34 and col(s, 1, 31) == "0REACHED CRITERION ON ITERATION" and int_field(s, 32, 34, "criterion") == e[1],
                 "criterion record %r, expected iteration %d" % (s, e[1]))
        elif e[0] == "limit":
            w.exact("REACHED MAXIMUM ITERATIONS")
        elif e[0] == "final":
            s = w.take()
            need(len(s) == 70 and col(s, 1, 10) == "    FINAL ", "FINAL line %r" % s)
            for k, name in enumerate(("CORR", "VAF", "LOSS")):
                same(e[1 + k], real_field(s, 11 + 20 * k, 20, 6, "FINAL line"), 20, 6, "FINAL %s" % name)
    lines = [e for e in events if e[0] == "line"]
    need(itmax != 0 or not lines, "ITMAX 0 prints no iteration line")
    need(itmax == 0 or not lines or lines[-1][1] <= max(itmax, 0), "more iterations than ITMAX")


def start_matrix(w, dim, nstim, model):
    w.exact("0INITIAL STIMULUS MATRIX")
    for t in range(1, dim + 1):
        head, v = values_rows(w, nstim, 4, 4, 7, 3, 10, " ", "start row")
        need(head[0] == " " and int_field(head, 2, 4, "start row") == t, "start row %d begins %r" % (t, head[:4]))
        for i in range(nstim):
            same(model[t - 1][i], v[i], 7, 3, "start (%d,%d)" % (t, i + 1))


def solution(w, p, sol):
    W, X, cos, spx, share = sol
    dim = len(X)
    w.exact("0" + " " * 23 + "NORMALIZED SOLUTION")
    for heading, M, count in (("0SUBJECTS WEIGHT MATRIX", W, p.NSUB), ("0STIMULUS MATRIX", X, p.NSTIM),
                              ("0NORMALIZED SUM OF PRODUCTS (SUBJECTS)", cos, None), ("0SUM OF PRODUCTS (STIMULI)", spx, None)):
        shown = matrix_table(w, heading, dim, lambda t: count if count else t)
        for t in range(dim):
            for k, v in enumerate(shown[t]):
                same(M[t][k], v, 7, 3, "%s (%d,%d)" % (heading[1:], t + 1, k + 1))
    w.exact("0APPROXIMATE PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR BY EACH DIMENSION")
    s = w.take()
    need(s == "      " + "".join("%4d   " % t for t in range(1, dim + 1)), "dimension numbers %r" % s)
    s = w.take()
    need(len(s) == 6 + 7 * dim and s[:6] == " " * 6, "proportions %r" % s)
    for t, v in enumerate(reals(s, 7, 7, 3, dim, "proportions")):
        same(share[t], v, 7, 3, "proportion of dimension %d" % (t + 1))


def subject_lines(w, model):
    w.exact("0CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS")
    w.exact("0")
    for i, r in enumerate(model, 1):
        s = w.take()
        need(len(s) == 17 and int_field(s, 1, 4, "subject line") == i and col(s, 5, 7) == "   ", "subject line %r" % s)
        if r is None:
            need(col(s, 8, 17) == " UNDEFINED", "subject %d: %r, the model has no correlation" % (i, s))
        else:
            same(r, real_field(s, 8, 10, 6, "subject correlation"), 10, 6, "subject %d correlation" % i)


def plot_page(w, space, i, j, title, X, Y, npt):
    """One plot page, its layout and its contents against the model.
    Returns the y column after the marks of the point search."""
    w.exact("1%s SPACE   DIMENSION%2d (Y-AXIS) VS. DIMENSION%3d (X-AXIS)" % (space, i, j))
    w.exact(" " + " " * 29 + title)
    kind, got = plot32(X, Y, npt)
    if kind == "empty":
        w.exact("0PLOT LEFT OUT - THE %s RANGE IS EMPTY." % got)
        return Y
    if kind == "error":
        message(w, "0ERROR EXIT FROM PLOT.")
    labels, D, n, body, marked, ymax = got
    top = w.take()
    ruler = w.take()
    need(len(ruler) == 118 and ruler[:15] == " " * 15 and ruler[15:] == RULERS[n], "ruler %r for %d intervals" % (ruler, n))
    ticks = [16 + k for k, c in enumerate(RULERS[n]) if c == "."]
    lead, widths, dec = LABELS[n]
    need(top[0] == "0" and top[1:1 + lead] == " " * lead and len(top) == 1 + lead + sum(widths), "x label line %r" % top)
    at = 2 + lead
    for k, wd in enumerate(widths):
        field = col(top, at, at + wd - 1)
        v = real_text(field, wd, dec, "x label")
        need(at + field.index(".") == ticks[k], "x label %r: its point in column %d, the tick in %d" % (field, at + field.index("."), ticks[k]))
        same(labels[k], v, wd, dec, "x label %d" % (k + 1))
        at += wd
    lpi = 52 // n
    ylab = ymax
    for L in range(1, 54):
        s = w.take()
        if (L - 1) % lpi == 0:
            need(len(s) == 131 and s[0] == " " and col(s, 14, 15) == "  " and s[15] == "." and s[117] == ".", "labelled line %d %r" % (L, s))
            a, b = real_field(s, 2, 12, 4, "y label"), real_field(s, 119, 13, 4, "y label")
            same(ylab, a, 12, 4, "left y label of line %d" % L)
            same(ylab, b, 13, 4, "right y label of line %d" % L)
            ylab = f(ylab - D)
        else:
            need(len(s) == 118 and s[:15] == " " * 15 and s[15] == "*" and s[117] == "*", "plain line %d %r" % (L, s))
        need(s[16:117] == body[L - 1], "plot line %d:\n  printed %r\n  model   %r" % (L, s[16:117], body[L - 1]))
    w.exact(ruler)
    w.exact(top)
    return marked


# ------------------------------------------------------------ punch layouts

def punched_products(w, k, tri):
    """The punched rows of subject k: (2I3,8F8.4/(F14.4,7F8.4))."""
    for i in range(1, len(tri) + 1):
        s = w.take()
        need(int_field(s, 1, 3, "punched row") == k and int_field(s, 4, 6, "punched row") == i, "punched row %r" % s)
        vals, line, first = [], s, True
        while True:
            m = min(8, i - len(vals))
            if first:
                need(len(line) == 6 + 8 * m, "punched card %r" % line)
                vals += reals(line, 7, 8, 4, m, "punched scalar product")
            else:
                need(len(line) == 14 + 8 * (m - 1), "punched continuation %r" % line)
                vals += [real_field(line, 1, 14, 4, "punched scalar product")] + reals(line, 15, 8, 4, m - 1, "punched scalar product")
            if len(vals) == i:
                break
            line, first = w.take(), False
        if i == 8:
            w.exact("")
        for j in range(i):
            same(tri[i - 1][j], vals[j], 8, 4, "punched scalar product (%d,%d) of subject %d" % (i, j + 1, k))


def punched_dump(w, it, blocks, p):
    w.exact(" UNNORMALIZED MATRICES AFTER ITERATION%4d" % it)
    for b, count in ((1, p.NSUB), (2, p.NSTIM), (3, p.NSTIM)):
        for t, vals in enumerate(blocks[b - 1], 1):
            head, v = values_rows(w, count, 7, 7, 7, 3, 10, "", "dump row")
            need(int_field(head, 1, 3, "dump row") == b and head[3] == " " and int_field(head, 5, 7, "dump row") == t, "dump row %r" % head[:7])
            for q in range(count):
                same(vals[q], v[q], 7, 3, "dump after iteration %d, block %d dimension %d value %d" % (it, b, t, q + 1))


def punched_solution(w, p, W, X):
    w.exact("(2X,5E13.5)     NORMALIZED SOLUTION")
    for b, M in ((1, W), (2, X)):
        for t, vals in enumerate(M, 1):
            s = w.take()
            need(s[:2] == ("%d%d" % (t, b) if t < 10 else "*%d" % b), "punched solution row %r" % s)
            line, q = s, 0
            while True:
                m = min(5, len(vals) - q)
                need(len(line) == 2 + 13 * m and (q == 0 or line[:2] == "  "), "punched solution card %r" % line)
                for r in range(m):
                    shown = e_field(line, 3 + 13 * r, "punched solution")
                    need(shown == e_fmt(vals[q]), "punched solution (%d,%d,%d): %r, the model gives %r" % (b, t, q + 1, shown, e_fmt(vals[q])))
                    q += 1
                if q == len(vals):
                    break
                line = w.take()
            if len(vals) == 5:
                w.exact("")


# ------------------------------------------------------------ one case

def check_case(case):
    problems = read_deck(os.path.join(case, "deck.txt"))
    status = open(os.path.join(case, "status")).read()
    need(status in ("0\n", "1\n"), "status %r" % status)
    status = int(status)
    err = open(os.path.join(case, "err.txt"), "rb").read().decode("latin-1")
    console = open(os.path.join(case, "console.txt"), "rb").read().decode("latin-1")
    if status == 0:
        need(err == "" and console == DIALOGUE + "Stop - Program terminated.\r\n", "console or error text of a normal stop")
    else:
        need(re.fullmatch(r"talvoren: [^\n]+\n", err) is not None and console == DIALOGUE, "console or error text of a failed run")
    rep = Walk(records(os.path.join(case, "report.txt"), "report"), "report")
    pch = Walk(records(os.path.join(case, "punch.txt"), "punch"), "punch")
    # Records may end in blanks only where text is written as it stands: the
    # title in the page header and on the plot pages, the dimension numbers
    # of the variance table, and the one-blank record after a start row of
    # ten values.
    for name, recs in (("report", rep.r), ("punch", pch.r)):
        for k, r in enumerate(recs):
            if r.endswith(" "):
                need(name == "report" and (len(r) == 81 and r[0] == "0" or len(r) == 110 and r[:30] == " " * 30 or r == " "
                                           or re.fullmatch(r" {6}( {3}\d   )+", r) is not None),
                     "%s record %d %r ends in blanks" % (name, k + 1, r))
    gen = Generator()
    seen = {"plots": 0, "passes": 0}
    how = None
    try:
        for p in problems:
            if p.end:
                how = "end card"
                break
            if p.MAXDIM > 10 or p.MINDIM > 10:
                message(rep, "0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS")
            if p.storage > 5000:
                message(rep, "0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***")
            if p.MINDIM <= p.MAXDIM:
                for bad, text in ((p.MINDIM < 1, "MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1"),
                                  (p.NSUB < 1, "NUMBER OF MATRICES MUST BE AT LEAST 1"), (p.NSTIM < 2, "NUMBER OF STIMULI MUST BE AT LEAST 2")):
                    if bad:
                        message(rep, "0" + text)
            irn = p.IRN
            punch_products = p.IPUNCH > 0 and p.IPUNCH % 2 == 1
            kind = abs(p.IRDATA)
            for dim in range(p.MAXDIM, p.MINDIM - 1, -1):
                later = dim != p.MAXDIM
                page_header(rep, p, dim, later, irn)
                seen["passes"] += 1
                if not later:
                    # the data
                    if punch_products:
                        pch.exact("(6X,8F8.4)     SCALAR PRODUCT MATRICES")
                    if p.fmtcard is None:
                        raise Stop(rep.where())
                    if p.fmtcard[:2] == "MY":
                        message(rep, "0***  DATA FORMAT MY CALLS FOR A MATRIX ROUTINE UMATRX - NONE IN THIS PROGRAM")
                    if "I" in p.fmtcard.split(")")[0]:
                        message(rep, "***  FORMAT FOR INPUT DATA IS IMPROPER - MUST BE E OR F FORMAT")
                    need(simple_format(p.fmtcard) is not None, "a data format card this script does not read")
                    if kind in (4, 5) and len(p.data) < p.NSUB:
                        raise Stop("the data end inside a matrix")
                    subjects, fss, subss = data32(p)
                    for k, (tri, why) in enumerate(subjects, 1):
                        if kind in (4, 5):
                            if why is not None:
                                message(rep, "0SUM OF SQUARES OF SUBJECT%5d EXCEEDS THE RANGE OF REAL NUMBERS" % k if why == "large"
                                        else "0MATRIX OF SUBJECT%5d IS ALL ZERO - CANNOT BE NORMALIZED" % k)
                            continue
                        if why is not None:
                            message(rep, "0***  SCALAR PRODUCTS OF SUBJECT%4d %s - MATRIX CANNOT BE SCALED"
                                    % (k, "ARE ALL ZERO" if why == "zero" else "EXCEED SINGLE PRECISION"))
                        products_meaning(tri)
                        if punch_products:
                            punched_products(pch, k, tri)
                    if len(p.data) < p.NSUB:
                        raise Stop("the data end inside a matrix")
                    Y = [tri for tri, _ in subjects]
                    if kind in (4, 5) and p.IRDATA > 0:
                        rep.exact("0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES")
                        for i in range(1, p.NSUB + 1, 10):
                            m = min(10, p.NSUB - i + 1)
                            s = rep.take()
                            need(s[0] == " " and len(s) == 4 + 7 * m and int_field(s, 2, 4, "sums of squares") == i, "sums of squares %r" % s)
                            for q, v in enumerate(reals(s, 5, 7, 2, m, "sums of squares")):
                                k = i - 1 + q
                                same(subss[k], v, 7, 2, "sum of squares of subject %d" % (k + 1))
                                F = [[1.0 if a == b and kind == 4 else x for b, x in enumerate(r)] for a, r in enumerate(full(p.data[k]))]
                                need(not math.isfinite(v) or abs(v - sum(x * x for r in F for x in r)) < 0.006, "sum of squares of subject %d is not that of its matrix" % (k + 1))
                    # the start
                    if p.IRN == 0:
                        if p.start is None or len(p.start) < p.MAXDIM:
                            need(rep.done(), "the start ends early, yet the report goes on")
                            raise Stop("the start ends early")
                        B = C = [[f(v) for v in r] for r in p.start]
                    else:
                        if irn < 100:
                            irn *= 11
                        for _ in range(max(irn, 0)):
                            gen.draw()
                        B = [[f(gen.draw() - 0.5) for _ in range(p.NSTIM)] for _ in range(dim)]
                        C = [[f(gen.draw() - 0.5) for _ in range(p.NSTIM)] for _ in range(dim)]
                else:
                    B = C = [r[:] for r in X[:dim]]
                start_matrix(rep, dim, p.NSTIM, B)
                fit = Fit(p, dim, Y, fss, B, C)
                history(rep, fit, p.ITMAX)
                for e in fit.events:
                    if e[0] == "dump":
                        punched_dump(pch, e[1], e[2:], p)
                sol = nrmsol32(fit.A[1], fit.A[2], fit.VAF)
                if isinstance(sol, str):
                    message(rep, sol)
                solution(rep, p, sol)
                W, X = sol[0], sol[1]
                if p.IPUNCH >= 0:
                    punched_solution(pch, p, W, X)
                subjects_r = subcor32(p, Y, W, X)
                subject_lines(rep, subjects_r)
                final = [e for e in fit.events if e[0] == "final"][0][1:]
                meaning(p, Y, fss, W, X, final, subjects_r, sol[2], sol[3], sol[4], least_squares=not (p.ITMAX == 0 and p.IRN != 0 and not later))
                if p.IPLOT >= 0:
                    for space, M, npt in (("WEIGHTS", W, p.NSUB), ("STIMULUS", X, p.NSTIM)):
                        for i in range(2, dim + 1):
                            for j in range(1, i):
                                M[i - 1] = plot_page(rep, space, i, j, p.title, M[j - 1], M[i - 1], npt)
                                seen["plots"] += 1
        if how is None:
            raise Stop("the deck ran out")
    except Message as m:
        need(rep.done(), "records after the message %r" % str(m))
        need(status == 0, "a report message with exit status 1")
        how = str(m).strip()
    except Stop as s:
        need(status == 1, "the report ends early at %s with status 0" % s)
        how = "fatal: " + err.strip()[10:70]
    if how == "end card":
        need(rep.done(), "records after the last pass: %r" % rep.peek())
        need(status == 0, "status %d after the end card" % status)
    if not how.startswith("fatal"):
        need(pch.done(), "punch records left over: %r" % pch.peek())
    return "%d passes, %d plot pages; %s" % (seen["passes"], seen["plots"], how)


def main(argv):
    cases = argv[1:] or sorted(os.path.join(HERE, d) for d in os.listdir(HERE) if os.path.isdir(os.path.join(HERE, d)))
    bad = 0
    for case in cases:
        name = os.path.basename(case.rstrip("/"))
        try:
            print("ok    %-34s %s" % (name, check_case(case)))
        except Fail as e:
            bad += 1
            print("FAIL  %-34s %s" % (name, e))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
