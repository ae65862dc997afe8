#!/usr/bin/env python3
"""Every option that changes a number, through the four front ends: the
command line (--json), the library (parity_fit), Python and R, on one small
example. The command line, the library and Python write the same JSON
document of the problem (one writer of one result): those must be equal as
text. R's object is compared on the numbers each option changes (final VAF,
solution, stress-1, starts, split halves, cross-validation, bootstrap
intervals), each to the same bits: floats as float32, doubles exactly. A
setting whose numbers equal an earlier one's is a fault: its option did not
reach the run.

  parity_test.py TALVOREN_EXE PARITY_FIT PYTHON_DIR R_LIBRARY WORK_DIR

Exit 77 (skipped) when the Python module or R with the package is absent.
"""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import warnings

exe, parity_fit, python_dir, r_library, work = sys.argv[1:6]
work = pathlib.Path(work)
work.mkdir(parents=True, exist_ok=True)
try:
    sys.path.insert(0, python_dir)
    import numpy as np
    import talvoren
except ImportError as e:
    print(f"the Python module cannot be imported ({e}): skipped")
    sys.exit(77)
rscript = shutil.which("Rscript")
if rscript is None or not (pathlib.Path(r_library) / "talvoren").is_dir():
    print(f"R or its package talvoren (in {r_library}) is absent: skipped")
    sys.exit(77)

# The example: 6 subjects weighting a planted 2-D configuration of 7
# stimuli, with a small fixed perturbation; values of 2 decimals, so that
# some are tied (the ordinal fit's ties change its numbers).
NSUB, NSTIM = 6, 7
x = np.array([[np.cos(2.1 * i), np.sin(1.3 * i + 0.4)] for i in range(NSTIM)])
m = np.zeros((NSUB, NSTIM, NSTIM))
for k in range(NSUB):
    w = np.array([0.4 + 0.1 * k, 1.2 - 0.13 * k])
    for i in range(NSTIM):
        for j in range(i):
            d = np.sqrt(np.sum(w * (x[i] - x[j]) ** 2)) + 0.03 * np.sin(7.0 * i + 3.0 * j + k)
            m[k, i, j] = m[k, j, i] = round(d, 2)
m = m.astype(np.float32)

matrices = work / "matrices.txt"
matrices.write_text(f"{NSUB} {NSTIM}\n" + "\n".join("%.9g" % v for v in m.ravel()) + "\n")


def deck(dims, max_iter, seed, plot):
    """The equivalent deck: dissimilarities (7), every value in 9
    significant digits, which read back as the same float32."""
    cards = ["%4d%4d%4d%4d" % (dims[0], dims[1], NSUB, NSTIM),
             "%4d%4d%4d%4d%4d" % (max_iter, 7, -1, 0 if plot else -1, seed), "",
             "(5E16.8)"]
    for k in range(NSUB):
        for i in range(NSTIM):
            row = [float(v) for v in m[k, i, :]]
            for p in range(0, len(row), 5):
                cards.append("".join("%16.8E" % v for v in row[p:p + 5]))
    cards.append("   0")
    return "\n".join(cards) + "\n"


# The settings: each an option (or a few that go together) away from the
# defaults, the problem's own (dims, iterations, the random start's seed)
# and the threads among them.
BASE = {"dims": (2, 1), "max_iter": 20, "seed": 7, "plot": True}
CASES = [
    ("defaults", {}),
    ("starts", {"starts": 4}),
    ("rational start", {"rational_start": True}),
    ("rational start with starts", {"rational_start": True, "starts": 3}),
    ("bootstrap", {"bootstrap": 6, "resample_seed": 3}),
    ("bootstrap, another resampling seed", {"bootstrap": 6, "resample_seed": 4}),
    ("split halves", {"split_half": True, "resample_seed": 9}),
    ("stress fit, ratio", {"fit": "stress"}),
    ("stress fit, interval", {"fit": "stress", "transform": "interval"}),
    ("stress fit, ordinal", {"fit": "stress", "transform": "ordinal"}),
    ("stress fit, ordinal secondary", {"fit": "stress", "transform": "ordinal", "ties": "secondary"}),
    ("stress fit, criterion", {"fit": "stress", "stress_criterion": 1e-4}),
    ("stress fit, iteration limit", {"fit": "stress", "stress_iterations": 7}),
    ("stress fit from many starts", {"fit": "stress", "starts": 3, "resample_seed": 5}),
    ("cross-validation", {"cv": 3, "resample_seed": 4}),
    ("cross-validation, ordinal", {"cv": 3, "resample_seed": 4, "transform": "ordinal"}),
    ("nonnegative weights", {"nonnegative_weights": True}),
    ("dims", {"dims": (3, 2)}),
    ("iteration limit", {"max_iter": 6}),
    ("random start's seed", {"seed": 41}),
    # The plots' point-order search changes the later passes' start (here
    # from 3 dimensions down).
    ("three dimensions down to one", {"dims": (3, 1)}),
    ("three dimensions down to one, plots off", {"dims": (3, 1), "plot": False}),
    ("threads", {"threads": 3, "starts": 3, "bootstrap": 4}),
]


def settings(case):
    s = dict(BASE)
    s.update(case)
    return s


def command_line(s, out):
    path = work / "deck.txt"
    path.write_text(deck(s["dims"], s["max_iter"], s["seed"], s["plot"]))
    args = [exe, str(path), "--quiet", "-o", os.devnull, "--json", str(out), "--threads", str(s.get("threads", 1))]
    for key, flag in [("starts", "--starts"), ("bootstrap", "--bootstrap"), ("resample_seed", "--seed"),
                      ("cv", "--cv"), ("transform", "--transform"), ("ties", "--ties"),
                      ("stress_criterion", "--stress-criterion"), ("stress_iterations", "--stress-iterations"),
                      ("fit", "--fit")]:
        if key in s:
            args += [flag, str(s[key])]
    for key, flag in [("rational_start", "--rational-start"), ("split_half", "--split-half"),
                      ("nonnegative_weights", "--nonnegative-weights")]:
        if s.get(key):
            args.append(flag)
    run = subprocess.run(args, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return json.loads(out.read_text())


def library(s):
    args = [parity_fit, str(matrices), f"max_dim={s['dims'][0]}", f"min_dim={s['dims'][1]}",
            f"max_iter={s['max_iter']}", f"seed={s['seed']}", f"plot={0 if s['plot'] else -1}"]
    for key in ["threads", "starts", "bootstrap", "resample_seed", "cv", "fit", "transform", "ties",
                "stress_criterion", "stress_iterations"]:
        if key in s:
            args.append(f"{key}={s[key]}")
    for key in ["rational_start", "split_half", "nonnegative_weights"]:
        if s.get(key):
            args.append(f"{key}=1")
    run = subprocess.run(args, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def python(s, out):
    kw = {k: v for k, v in s.items() if k not in ("dims", "max_iter", "seed")}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the stress fit's limit, asked for
        f = talvoren.fit(m, "dissimilarities", s["dims"], s["max_iter"], s["seed"], **kw)
    f.write_json(str(out))
    return json.loads(out.read_text())


R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
library(talvoren, lib.loc = args[1])
spec <- jsonlite::fromJSON(args[2])
v <- scan(args[3], quiet = TRUE)
nsub <- v[1]; nstim <- v[2]
# Subject k's (i, j) of the file at [i, j, k].
a <- aperm(array(v[-(1:2)], c(nstim, nstim, nsub)), c(2, 1, 3))
opt <- function(name, default) if (is.null(spec[[name]])) default else spec[[name]]
fit <- suppressWarnings(indscal(a, ndim = spec$dims[1], min_ndim = spec$dims[2], itmax = spec$max_iter,
  seed = spec$seed, starts = opt("starts", 1), rational_start = opt("rational_start", FALSE),
  bootstrap = opt("bootstrap", 0), boot_seed = opt("resample_seed", 1), split_half = opt("split_half", FALSE),
  cv = spec$cv, nonnegative = opt("nonnegative_weights", FALSE), fit = opt("fit", "als"),
  transform = opt("transform", "ratio"), ties = opt("ties", "primary"),
  stress_criterion = opt("stress_criterion", 1e-8), stress_iterations = opt("stress_iterations", 200000L),
  threads = opt("threads", 1L), plot = spec$plot))
hex <- function(x) if (is.null(x)) NULL else as.list(sprintf("%a", as.double(x)))
out <- list(passes = lapply(fit$passes, function(p) list(
  DIM = p$dim, vaf = hex(p$vaf), stimuli = hex(t(p$conf)), weights = hex(t(p$weights)), stress = hex(p$stress),
  bootstrap = if (is.null(p$bootstrap)) NULL else hex(unlist(p$bootstrap$stimuli[c("lower", "upper")])))))
names(out$passes) <- NULL
if (!is.null(fit$starts)) out$starts <- hex(fit$starts$runs$vaf)
if (!is.null(fit$split_half))
  out$split_half <- lapply(unname(fit$split_half$passes), function(p) hex(c(p$vaf_first, p$vaf_second, p$congruence)))
if (!is.null(fit$cross_validation)) out$cv <- hex(fit$cross_validation$table$mean)
cat(jsonlite::toJSON(out, auto_unbox = TRUE, null = "null"))
"""


def r(s):
    spec = work / "spec.json"
    spec.write_text(json.dumps(s))
    script = work / "parity.R"
    script.write_text(R_SCRIPT)
    run = subprocess.run([rscript, str(script), r_library, str(spec), str(matrices)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def f32(v):
    return None if v is None else struct.unpack("f", struct.pack("f", float(v)))[0]


def numbers_of(doc):
    """What R is compared on, from a JSON document: floats rounded to
    float32 (the library's), doubles as they are."""
    p = doc["problems"][0]
    flat = lambda rows: [f32(v) for row in rows for v in row]
    out = {"passes": []}
    for q in p["passes"]:
        e = {"DIM": q["DIM"], "vaf": [f32(q["final"]["vaf"])], "stimuli": flat(q["solution"]["stimuli"]),
             "weights": flat(q["solution"]["weights"]),
             "stress": [q["stress"]["stress"]] if q["stress"] else None,
             "bootstrap": None}
        if q["bootstrap"]:
            s = q["bootstrap"]["stimuli"]
            e["bootstrap"] = [x["lower"] for x in s] + [x["upper"] for x in s]  # doubles
        out["passes"].append(e)
    if p["starts"]:
        out["starts"] = [f32(x["vaf"]) for x in p["starts"]["runs"]]
    if p["split_half"]:
        out["split_half"] = [[f32(x["vaf_first"]), f32(x["vaf_second"])] + list(x["congruence"])
                             for x in p["split_half"]["passes"]]
    if p["cross_validation"]:
        out["cv"] = [f32(x["mean"]) for x in p["cross_validation"]["dimensions"]]
    return out


def from_r(doc):
    unhex = lambda v: None if v is None else [float.fromhex(x) for x in (v if isinstance(v, list) else [v])]
    out = {"passes": [{"DIM": q["DIM"], "vaf": unhex(q["vaf"]), "stimuli": unhex(q["stimuli"]),
                       "weights": unhex(q["weights"]), "stress": unhex(q.get("stress")),
                       "bootstrap": unhex(q.get("bootstrap"))} for q in doc["passes"]]}
    for key in ("starts", "cv"):
        if key in doc:
            out[key] = unhex(doc[key])
    if "split_half" in doc:
        out["split_half"] = [unhex(x) for x in doc["split_half"]]
    return out


def problem(doc):
    """The problem as the JSON document has it, without the parts that tell
    how it was asked for (a deck's title card) rather than what was computed."""
    p = dict(doc["problems"][0])
    p.pop("title", None)
    return json.dumps(p, sort_keys=True)


failures = []
seen = {}
for name, case in CASES:
    s = settings(case)
    cli = command_line(s, work / "cli.json")
    lib = library(s)
    py = python(s, work / "python.json")
    rr = from_r(r(s))
    numbers = numbers_of(cli)
    for front, text in [("the library", problem(lib)), ("Python", problem(py))]:
        if text != problem(cli):
            failures.append(f"{name}: {front} differs from the command line")
    if rr != numbers:
        failures.append(f"{name}: R differs from the command line:\n  R:   {rr}\n  CLI: {numbers}")
    # The option changed something, or it is the baseline: a setting that
    # changes nothing tests nothing.
    key = json.dumps(numbers, sort_keys=True)
    if name != "threads" and key in seen:
        failures.append(f"{name}: gives the numbers of {seen[key]}; the option did not reach the run")
    seen.setdefault(key, name)
    print(f"{name}: the four front ends agree" if not failures or not failures[-1].startswith(name) else
          f"{name}: DIFFERS")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(CASES)} settings: command line, library, Python and R agree")
