#!/usr/bin/env python3
"""The default thread count of a pinned run on a busy machine, against --threads set to the processors it may use.

Starts one busy loop on each processor of --busy (each held there with taskset), then runs the program held to the
processors of --pin, by turns with the default thread count and with --threads set to their number, --repeat times
each, on a deck of dissimilarities (IRDATA 3, one pass of DIM dimensions, ITMAX iterations, random start). Prints
the load average and the processes running before and after, the machine, and for each the median, the quartiles
and the extremes of the wall time, and the ratio of the medians. The busy loops are ended at the end (also on an
error or an interrupt).

usage: pinned_threads.py [--size 100x200x10] [--itmax 50] [--busy 8-14] [--pin 0-7] [--repeat 15] TALVOREN
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time


def processors(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out.extend(range(int(a), int(b or a) + 1))
    return out


def write_deck(path, nsub, nstim, dim, itmax, seed=40):
    rng = random.Random(seed)
    pts = [[rng.gauss(0, 1) for _ in range(dim)] for _ in range(nstim)]
    with open(path, "w") as f:
        f.write("%4d%4d%4d%4d\n" % (dim, dim, nsub, nstim))
        f.write("%4d%4d%4d%4d%4d\n" % (itmax, 3, 0, 0, 1))
        f.write("DISTANCES %d X %d X %d\n" % (nsub, nstim, dim))
        f.write("(10F8.3)\n")
        for _ in range(nsub):
            w = [0.2 + 0.8 * rng.random() for _ in range(dim)]
            for i in range(1, nstim):
                row = []
                for j in range(i):
                    d = sum(w[t] * (pts[i][t] - pts[j][t]) ** 2 for t in range(dim)) ** 0.5
                    row.append(d * (1.0 + 0.03 * rng.gauss(0, 1)))
                for c in range(0, len(row), 10):
                    f.write("".join("%8.3f" % v for v in row[c:c + 10]) + "\n")
        f.write("   0\n")


def procs_running():
    for line in open("/proc/stat"):
        if line.startswith("procs_running"):
            return int(line.split()[1])
    return -1


def state(when):
    print("%s: load average %s, procs_running %d" % (when, open("/proc/loadavg").read().strip(), procs_running()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--size", default="100x200x10")
    ap.add_argument("--itmax", type=int, default=50)
    ap.add_argument("--busy", default="8-14")
    ap.add_argument("--pin", default="0-7")
    ap.add_argument("--repeat", type=int, default=15)
    a = ap.parse_args()
    nsub, nstim, dim = map(int, a.size.split("x"))
    pin = processors(a.pin)
    model = [l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")]
    print("machine: %s, %d processors; busy loops on %s, runs held to %s" % (model[0] if model else "?",
                                                                            os.cpu_count(), a.busy, a.pin))
    busy = []
    with tempfile.TemporaryDirectory() as tmp:
        deck = os.path.join(tmp, "deck.txt")
        write_deck(deck, nsub, nstim, dim, a.itmax)
        state("before the busy loops")
        try:
            for c in processors(a.busy):
                busy.append(subprocess.Popen(["taskset", "-c", str(c), sys.executable, "-c", "while True: pass"]))
            time.sleep(1.0)
            state("busy loops started")
            runs = {"default": [], "--threads %d" % len(pin): []}
            for rep in range(a.repeat):
                order = list(runs) if rep % 2 == 0 else list(reversed(list(runs)))
                for label in order:
                    cmd = ["taskset", "-c", a.pin, a.exe, deck, "-o", os.path.join(tmp, "r"), "-p",
                           os.path.join(tmp, "p"), "--capacity", "auto", "--quiet"]
                    if label != "default":
                        cmd += ["--threads", str(len(pin))]
                    t0 = time.perf_counter()
                    subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL)
                    runs[label].append(1000 * (time.perf_counter() - t0))
            state("at the end, busy loops still running")
        finally:
            for p in busy:
                p.kill()
            for p in busy:
                p.wait()
    print()
    print("%s, ITMAX %d, %d runs each, wall ms:" % (a.size.replace("x", " x "), a.itmax, a.repeat))
    print()
    print("| threads | median | quartiles | fastest | slowest |")
    print("|---|---|---|---|---|")
    med = {}
    for label, t in runs.items():
        q = statistics.quantiles(t, n=4)
        med[label] = statistics.median(t)
        print("| %s | %.1f | %.1f to %.1f | %.1f | %.1f |" % (label, med[label], q[0], q[2], min(t), max(t)))
    labels = list(runs)
    print()
    print("default / %s: %.3f" % (labels[1], med[labels[0]] / med[labels[1]]))


if __name__ == "__main__":
    main()
