#!/usr/bin/env python3
"""From a deck of dissimilarities to the fitting: builds side by side, with the numpy peer, in one run.

Writes decks of dissimilarities (IRDATA 2, so the additive constant is estimated; ten F8.3 fields a card; one pass
of 2 dimensions, ITMAX 1, random start) at the sizes asked, and times, by turns, every build given (the whole run:
deck in, the constant, the scalar products, one iteration, the report out) and the numpy peer of the same step
(shared/peers/deck_numpy.py: parse, constant, centring), best of N. Prints the load average before and after, the
machine's processor and the peer's BLAS kernel and threads (threadpoolctl when it is installed, else OpenBLAS's own
answers through ctypes, else numpy's configuration).

With --pin CPUS every build and the peer run held to those processors (taskset), so that on a shared machine
neither is moved between processors.

usage: first_iteration.py [--sizes 100x200,20x500] [--repeat 5] [--threads 1] [--peer PATH] [--python PY]
                          [--pin CPUS] LABEL=TALVOREN ...
"""
import argparse
import ctypes
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def write_deck(path, nsub, nstim, seed=40):
    rng = random.Random(seed)
    pts = [[rng.gauss(0, 1) for _ in range(3)] for _ in range(nstim)]
    with open(path, "w") as f:
        f.write("%4d%4d%4d%4d\n" % (2, 2, nsub, nstim))
        f.write("%4d%4d%4d%4d%4d\n" % (1, 2, 0, 0, 1))
        f.write("DISSIMILARITIES %d X %d\n" % (nsub, nstim))
        f.write("(10F8.3)\n")
        for _ in range(nsub):
            w = [0.2 + 0.8 * rng.random() for _ in range(3)]
            for i in range(1, nstim):
                row = []
                for j in range(i):
                    d = sum(w[t] * (pts[i][t] - pts[j][t]) ** 2 for t in range(3)) ** 0.5
                    row.append(d * (1.0 + 0.05 * rng.gauss(0, 1)) + 0.5)
                for c in range(0, len(row), 10):
                    f.write("".join("%8.3f" % v for v in row[c:c + 10]) + "\n")
        f.write("   0\n")


def peer_env():
    env = dict(os.environ)
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    return env


BLAS_PROBE = r"""
import ctypes, numpy
try:
    import threadpoolctl
    for p in threadpoolctl.threadpool_info():
        print("threadpoolctl: %s %s, kernel %s, %s threads" % (p.get('internal_api'), p.get('version'),
              p.get('architecture'), p.get('num_threads')))
except ImportError:
    lib = None
    for line in open('/proc/self/maps'):
        if 'openblas' in line and '.so' in line:
            lib = line.split()[-1]
            break
    if lib:
        b = ctypes.CDLL(lib)
        b.openblas_get_corename.restype = ctypes.c_char_p
        b.openblas_get_config.restype = ctypes.c_char_p
        print("OpenBLAS (ctypes, no threadpoolctl): %s, kernel %s, %d threads" % (
            b.openblas_get_config().decode(), b.openblas_get_corename().decode(), b.openblas_get_num_threads()))
    else:
        numpy.show_config()
print("numpy", numpy.__version__)
"""


def find_peer(named):
    if named:
        return named
    d = HERE
    for _ in range(5):
        c = os.path.join(d, "shared", "peers", "deck_numpy.py")
        if os.path.exists(c):
            return c
        d = os.path.dirname(d)
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="+", help="LABEL=path of a talvoren executable")
    ap.add_argument("--sizes", default="100x200,20x500")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--threads", default="1")
    ap.add_argument("--peer", default="")
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--pin", default="", help="processors to hold every run to (taskset -c)")
    a = ap.parse_args()
    held = ["taskset", "-c", a.pin] if a.pin else []
    builds = [b.split("=", 1) for b in a.builds]
    peer = find_peer(a.peer)
    print("load average at the start:", open("/proc/loadavg").read().strip())
    if a.pin:
        print("every run held to processors", a.pin)
    model = [l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")]
    flags = open("/proc/cpuinfo").read()
    print("machine: %s, %d processors, %s" % (model[0] if model else "?", os.cpu_count(),
                                                "AVX-512F" if " avx512f" in flags else "AVX2" if " avx2" in flags
                                                else "no AVX2"))
    if peer:
        subprocess.run([a.python, "-c", BLAS_PROBE], env=peer_env())
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for size in a.sizes.split(","):
            nsub, nstim = map(int, size.split("x"))
            deck = os.path.join(tmp, "deck-%s.txt" % size)
            write_deck(deck, nsub, nstim)
            best = {label: float("inf") for label, _ in builds}
            for _ in range(a.repeat):
                for label, exe in builds:
                    t0 = time.perf_counter()
                    subprocess.run(held + [exe, deck, "-o", os.path.join(tmp, "r"), "-p", os.path.join(tmp, "p"),
                                    "--threads", a.threads, "--capacity", "auto", "--quiet"],
                                   check=True, stderr=subprocess.DEVNULL)
                    best[label] = min(best[label], time.perf_counter() - t0)
            numpy_s = float("nan")
            if peer:
                out = subprocess.run(held + [a.python, peer, deck, str(nsub), str(nstim)], env=peer_env(),
                                     capture_output=True, text=True, check=True)
                numpy_s = float(out.stdout.split()[-1])
            rows.append((size, best, numpy_s, os.path.getsize(deck)))
    print("load average at the end:", open("/proc/loadavg").read().strip())
    labels = [l for l, _ in builds]
    print()
    print("| NSUB x NSTIM | deck MB | " + " | ".join("%s, ms" % l for l in labels) + " | numpy, ms | " +
          " | ".join("numpy / %s" % l for l in labels) + " |")
    print("|---" * (3 + 2 * len(labels)) + "|")
    for size, best, numpy_s, nbytes in rows:
        print("| %s | %.1f | " % (size.replace("x", " x "), nbytes / 1e6) +
              " | ".join("%.1f" % (1000 * best[l]) for l in labels) + " | %.1f | " % (1000 * numpy_s) +
              " | ".join("%.1fx" % (numpy_s / best[l]) for l in labels) + " |")


if __name__ == "__main__":
    main()
