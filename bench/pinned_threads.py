#!/usr/bin/env python3
"""The default thread count of a pinned run on a busy machine, against --threads set to the processors it may use.

Starts one busy loop on each processor of --busy (each held there with taskset), then runs the program held to the
processors of --pin, by turns with the default thread count, with --threads set to their number and with
--threads 1 (what a run that found no free processor does), --repeat times each, on a deck of dissimilarities (IRDATA 3, one pass of DIM dimensions, ITMAX iterations, random start). Prints
the load average and the processes running before and after, the machine, and for each the median, the quartiles
and the extremes of the wall time, the median of its processor time over its wall time ("processors busy": how
many threads it kept running), and the ratio of the medians. The busy loops are ended at the end (also on an
error or an interrupt).

usage: pinned_threads.py [--size 100x200x10] [--itmax 50] [--mindim M] [--busy 8-14] [--pin 0-7] [--repeat 15] [--deck DECK]
                         TALVOREN ...
With --deck, that deck is run instead (e.g. one of bench/big_deck: big_deck 500 500 5 5 deck.txt 3). Several
builds are run by turns on the same deck.
"""
import argparse
import os
import random
import resource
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


def write_deck(path, nsub, nstim, dim, mindim, itmax, seed=40):
    rng = random.Random(seed)
    pts = [[rng.gauss(0, 1) for _ in range(dim)] for _ in range(nstim)]
    with open(path, "w") as f:
        f.write("%4d%4d%4d%4d\n" % (dim, mindim, nsub, nstim))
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
    ap.add_argument("exes", nargs="+", help="talvoren executables")
    ap.add_argument("--deck", default="")
    ap.add_argument("--size", default="100x200x10")
    ap.add_argument("--itmax", type=int, default=50)
    ap.add_argument("--mindim", type=int, default=0, help="the last pass's dimensions (default: DIM, one pass)")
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
        deck = a.deck
        if not deck:
            deck = os.path.join(tmp, "deck.txt")
            write_deck(deck, nsub, nstim, dim, a.mindim or dim, a.itmax)
        state("before the busy loops")
        try:
            for c in processors(a.busy):
                busy.append(subprocess.Popen(["taskset", "-c", str(c), sys.executable, "-c", "while True: pass"]))
            time.sleep(1.0)
            state("busy loops started")
            runs = {}
            for exe in a.exes:
                runs[(exe, "default")] = []
                runs[(exe, "--threads %d" % len(pin))] = []
                runs[(exe, "--threads 1")] = []
            busy_share = {key: [] for key in runs}
            for rep in range(a.repeat):
                order = list(runs) if rep % 2 == 0 else list(reversed(list(runs)))
                for key in order:
                    exe, label = key
                    cmd = ["taskset", "-c", a.pin, exe, deck, "-o", os.path.join(tmp, "r"), "-p",
                           os.path.join(tmp, "p"), "--capacity", "auto", "--quiet"]
                    if label != "default":
                        cmd += label.split()
                    c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
                    t0 = time.perf_counter()
                    subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL)
                    wall = time.perf_counter() - t0
                    c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cpu = (c1.ru_utime - c0.ru_utime) + (c1.ru_stime - c0.ru_stime)
                    runs[key].append(1000 * wall)
                    busy_share[key].append(cpu / wall)
            state("at the end, busy loops still running")
        finally:
            for p in busy:
                p.kill()
            for p in busy:
                p.wait()
    print()
    what = os.path.basename(a.deck) if a.deck else "%s, dimensions %d to %d, ITMAX %d" % (
        a.size.replace("x", " x "), dim, a.mindim or dim, a.itmax)
    print("%s, %d runs each, by turns, wall ms:" % (what, a.repeat))
    print()
    print("| build | threads | median | quartiles | fastest | slowest | processors busy |")
    print("|---|---|---|---|---|---|---|")
    med = {}
    for (exe, label), t in runs.items():
        q = statistics.quantiles(t, n=4)
        med[(exe, label)] = statistics.median(t)
        print("| %s | %s | %.1f | %.1f to %.1f | %.1f | %.1f | %.2f |" % (
            exe, label, med[(exe, label)], q[0], q[2], min(t), max(t), statistics.median(busy_share[(exe, label)])))
    print()
    for exe in a.exes:
        print("%s: default / --threads %d, medians: %.3f" % (exe, len(pin), med[(exe, "default")] /
                                                              med[(exe, "--threads %d" % len(pin))]))


if __name__ == "__main__":
    main()
