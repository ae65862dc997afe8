"""The Python module against the program: the example of the user's guide, the shapes and
dtypes of the results, the numbers of the equivalent deck, the matrix
provider of "MY" cards, bad input, and fits in threads without the GIL."""

import json
import os
import pathlib
import re
import warnings
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import talvoren

SOURCE = pathlib.Path(os.environ.get("TALVOREN_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def planted(nsub, nstim, kind="dissimilarities", seed=11):
    """Matrices of a planted model in two dimensions, float32, symmetric."""
    rng = np.random.default_rng(seed)
    x = rng.random((nstim, 2)) - 0.5
    w = 0.2 + 0.8 * rng.random((nsub, 2))
    if kind in ("dissimilarities", "similarities"):
        diff = x[:, None, :] - x[None, :, :]
        m = np.sqrt((w[:, None, None, :] * diff**2).sum(axis=-1))
        m = m + 0.05 * rng.random(m.shape)
        m = (m + m.transpose(0, 2, 1)) / 2
        if kind == "similarities":
            m = -m
    else:
        m = np.einsum("kt,it,jt->kij", w, x, x) + 0.01 * rng.random((nsub, nstim, nstim))
        m = (m + m.transpose(0, 2, 1)) / 2
        if "correlations" in kind:
            for k in range(nsub):
                np.fill_diagonal(m[k], 1.0)
    return m.astype(np.float32)


IRDATA = {"similarities": 6, "dissimilarities": 7, "correlations": 4, "normalized_correlations": -4,
          "covariances": 5, "normalized_covariances": -5}


def equivalent_deck(m, kind, dims, max_iter, seed=None, start=None, punch=-1, title="", plot=0):
    """The deck a user would write: every value in 9 significant digits, which
    read back as the same float32."""
    nsub, nstim, _ = m.shape
    irdata = IRDATA[kind]
    cards = ["%4d%4d%4d%4d" % (dims[0], dims[1], nsub, nstim),
             "%4d%4d%4d%4d%4d" % (max_iter, irdata, punch, plot, 0 if start is not None else seed),
             title, "(5E16.8)"]

    def values(row):
        row = [float(v) for v in row]
        for p in range(0, len(row), 5):
            cards.append("".join("%16.8E" % v for v in row[p:p + 5]))

    for k in range(nsub):
        for i in range(nstim):
            if abs(irdata) == 4 and i == 0:
                continue
            count = {4: i, 5: i + 1}.get(abs(irdata), nstim)
            values(m[k, i, :count])
    if start is not None:
        cards.append("(5E16.8)")
        for t in range(dims[0]):
            values(np.asarray(start, dtype=np.float32)[:, t])
    cards.append("   0")
    return "\n".join(cards) + "\n"


def guide_example():
    """The code block of the user's guide's Python section."""
    text = (SOURCE / "docs" / "guide.md").read_text()
    section = text[text.index("### Python"):]
    block = re.search(r"\n\n(    import (?:.*\n|\n)*?)\n(?!    )", section).group(1)
    return "\n".join(line[4:] for line in block.splitlines())


def test_guide_example_runs_and_means_what_it_says(capsys):
    ns = {}
    exec(compile(guide_example(), "docs/guide.md", "exec"), ns)
    fit = ns["fit"]
    assert [p.dim for p in fit] == [3, 2]
    assert fit[-1].weights.shape == (6, 2) and fit[-1].stimuli.shape == (10, 2)
    assert fit[-1].vaf > 0.99  # error-free distances of a two-dimensional model
    assert capsys.readouterr().out.splitlines()[0].startswith("3 ")


def test_shapes_and_dtypes_of_every_pass():
    nsub, nstim = 5, 8
    fit = talvoren.fit(planted(nsub, nstim), dims=(3, 1), max_iter=20, seed=3)
    assert [p.dim for p in fit] == [3, 2, 1] and len(fit) == 3 and fit.outcome == "normal"
    for p in fit:
        for name, shape in [("weights", (nsub, p.dim)), ("stimuli", (nstim, p.dim)), ("initial", (nstim, p.dim)),
                            ("subject_correlations", (nsub,)), ("variance", (p.dim,)),
                            ("subject_products", (p.dim, p.dim)), ("stimulus_products", (p.dim, p.dim))]:
            a = getattr(p, name)
            assert a.dtype == np.float32 and a.shape == shape, name
        assert p.history.dtype == np.float32 and p.history.shape == (len(p.iterations), 3)
        assert p.iterations.dtype == np.int32 and len(p.iterations) >= 1
        assert isinstance(p.vaf, np.float32) and 0 < p.vaf <= 1
        assert p.termination in ("criterion", "iteration_limit")
    assert fit.report is None and fit.punch is None


@pytest.mark.parametrize("kind,dims,max_iter,start", [
    ("dissimilarities", (3, 1), 30, False),
    ("similarities", (2, 2), 15, True),
    ("correlations", (2, 1), 20, False),
    ("normalized_correlations", (2, 1), 20, True),
    ("covariances", (2, 1), 25, False),
    ("normalized_covariances", (2, 2), 0, False),
])
def test_fit_gives_the_numbers_and_bytes_of_the_equivalent_deck(kind, dims, max_iter, start):
    m = planted(4, 7, kind)
    s = np.sin(np.arange(7 * dims[0], dtype=np.float32) * 1.7).reshape(7, dims[0]) if start else None
    fit = talvoren.fit(m, kind=kind, dims=dims, max_iter=max_iter, seed=None if start else 42, start=s,
                       report=True, punch=1, title="PLANTED")
    deck = talvoren.run_deck(equivalent_deck(m, kind, dims, max_iter, seed=42, start=s, punch=1, title="PLANTED"))
    assert deck.result.outcome == "normal", deck.result.message
    assert fit.report == deck.report and fit.punch == deck.punch
    (problem,) = deck.result.problems
    assert problem.parameters["IRDATA"] == IRDATA[kind]
    assert len(fit) == len(problem.passes) == dims[0] - dims[1] + 1
    for a, b in zip(fit, problem.passes):
        for name in ("weights", "stimuli", "initial", "history", "iterations", "variance", "subject_correlations",
                     "subject_products", "stimulus_products"):
            np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
        assert a.vaf == b.vaf and a.termination == b.termination


def same(a, b, where="result"):
    """Field-by-field equality of two result objects of the module."""
    if isinstance(a, np.ndarray):
        np.testing.assert_array_equal(a, b, err_msg=where)
        assert a.dtype == b.dtype, where
    elif isinstance(a, dict):
        assert a.keys() == b.keys(), where
        for k in a:
            same(a[k], b[k], "%s[%r]" % (where, k))
    elif isinstance(a, list):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, "%s[%d]" % (where, i))
    elif type(a).__module__ == "talvoren":
        for name in dir(a):
            if not name.startswith("_") and name not in ("report", "punch"):
                same(getattr(a, name), getattr(b, name), where + "." + name)
    else:
        assert a == b, where


def test_trust_keywords_give_their_results_as_the_deck_run_does():
    nsub, nstim = 10, 9
    m = planted(nsub, nstim)
    keywords = dict(starts=3, bootstrap=60, split_half=True)
    fit = talvoren.fit(m, dims=(3, 2), max_iter=30, seed=7, resample_seed=7, **keywords)
    assert fit.outcome == "normal", fit.message
    deck = talvoren.run_deck(equivalent_deck(m, "dissimilarities", (3, 2), 30, seed=7), seed=7, threads=3,
                             **keywords)
    (problem,) = deck.result.problems
    same(fit.passes, problem.passes, "passes")
    same(fit.starts, problem.starts, "starts")
    same(fit.split_half, problem.split_half, "split_half")

    s = fit.starts
    assert s.irn.dtype == np.int32 and s.irn.shape == (3,) and s.irn[0] == 7 == s.deck_irn
    assert s.vaf.dtype == np.float32 and s.iterations.dtype == np.int32 and s.deck_start.dtype == bool
    assert s.vaf[s.kept - 1] == s.vaf.max() == fit[0].vaf and 1 <= s.near_best <= 3 and len(s.messages) == 3
    h = fit.split_half
    assert h.seed == 7 and sorted(np.concatenate([h.first, h.second])) == list(range(1, nsub + 1))
    assert [q.dim for q in h.passes] == [3, 2] and isinstance(h.passes[0].vaf_first, np.float32)
    for p, q in zip(fit, h.passes):
        r, pairs = p.dim, p.dim * (p.dim - 1) // 2
        t = p.triple_products
        assert t.pairs.dtype == np.int32 and t.pairs.shape == (pairs, 2) and t.pairs[0].tolist() == [1, 2]
        for a in (t.stimulus_congruence, t.weight_congruence, t.product):
            assert a.dtype == np.float64 and a.shape == (pairs,)
        assert t.degenerate.dtype == bool and not t.degenerate.any()
        assert isinstance(p.core_consistency, float)
        b = p.bootstrap
        assert (b.seed, b.resamples, b.fitted) == (7, 60, 60)
        for name, shape in [("stability", (r,)), ("stimulus_lower", (nstim, r)), ("stimulus_upper", (nstim, r)),
                            ("ellipse_mean", (nstim, pairs, 2)), ("ellipse_covariance", (nstim, pairs, 2, 2)),
                            ("ellipse_axes", (nstim, pairs, 2)), ("ellipse_angle", (nstim, pairs)),
                            ("weight_lower", (nsub, r)), ("weight_upper", (nsub, r))]:
            a = getattr(b, name)
            assert a.dtype == np.float64 and a.shape == shape, name
        assert b.pairs.shape == (pairs, 2) and b.weight_resamples.dtype == np.int32
        assert b.weight_resamples.shape == (nsub,) and b.weight_resamples.max() <= 60
        np.testing.assert_array_equal(b.ellipse_covariance, b.ellipse_covariance.transpose(0, 1, 3, 2))
        assert q.congruence.dtype == np.float64 and q.congruence.shape == (q.dim,)

    # The data are two-dimensional: at two dimensions the bootstrap
    # intervals hold the estimates, and the dimensions are stable and the
    # halves agree.
    two, b = fit[-1], fit[-1].bootstrap
    assert np.all((b.stimulus_lower <= two.stimuli) & (two.stimuli <= b.stimulus_upper))
    assert np.all((b.weight_lower <= two.weights) & (two.weights <= b.weight_upper))
    assert np.all(b.stability > 0.99) and np.all(h.passes[-1].congruence > 0.99)
    assert abs(two.core_consistency - 100) < 0.1

    plain = talvoren.fit(m, dims=(3, 2), max_iter=30, seed=7)
    assert plain.starts is None and plain.split_half is None and plain[0].bootstrap is None
    assert plain[0].triple_products.pairs.shape == (3, 2) and plain[0].core_consistency is not None
    # The start's seed and the resampling's are apart, as in C++.
    given = talvoren.fit(m, dims=2, start=two.stimuli, seed=5, bootstrap=3)
    assert given[0].bootstrap.seed == 1 and given[0].initial.tolist() == two.stimuli.tolist()
    apart = talvoren.fit(m, dims=2, seed=5, resample_seed=2**64 - 1, bootstrap=3)
    assert apart[0].bootstrap.seed == 2**64 - 1 and apart.starts is None


def test_cross_validation_and_nonnegative_weights_as_the_deck_run_gives_them():
    m = planted(8, 10)
    # The folds are drawn from the resampling seed, apart from the start's.
    fit = talvoren.fit(m, dims=(3, 1), max_iter=30, seed=7, resample_seed=7, cv=4, nonnegative_weights=True)
    assert fit.outcome == "normal", fit.message
    deck = talvoren.run_deck(equivalent_deck(m, "dissimilarities", (3, 1), 30, seed=7), seed=7, threads=3, cv=4,
                             nonnegative_weights=True)
    (problem,) = deck.result.problems
    c, d = fit.cross_validation, problem.cross_validation
    assert (c.folds, c.seed, c.transform, c.structure) == (4, 7, "ratio", True)
    assert c.dims.tolist() == [3, 2, 1] and c.mean.dtype == np.float32 and c.fold_errors.shape == (3, 4)
    best = int(np.argmin(c.mean))
    assert c.chosen_dim == min(c.dims[c.mean <= c.mean[best] + c.standard_error[best]]) == d.chosen_dim
    np.testing.assert_array_equal(c.fold_errors, d.fold_errors)
    np.testing.assert_array_equal(c.fold_errors.astype(np.float64).mean(axis=1).astype(np.float32), c.mean)
    assert np.all(c.mean < c.baseline)
    for p in fit:
        assert (p.weights >= 0).all()
        zeros = np.argwhere(p.weights == 0) + 1
        assert p.weights_at_bound.dtype == np.int32 and p.weights_at_bound.tolist() == zeros.tolist()
    # The verdict and the doubts, as the deck run has them.
    assert fit.verdict.cross_validation == c.chosen_dim and fit.verdict.text == problem.verdict.text
    assert fit.verdict.dims <= c.chosen_dim and fit.verdict.basis in ("cross_validation", "core_consistency")
    assert [(w.kind, w.message) for w in fit.warnings] == [(w.kind, w.message) for w in deck.result.warnings]
    plain = talvoren.fit(m, dims=2, seed=7)
    assert plain.cross_validation is None and plain[0].weights_at_bound is None and plain.verdict is None
    with pytest.raises(ValueError, match="cv must be 2 or more"):
        talvoren.fit(m, dims=2, cv=1)


def test_interpretation_keywords_give_their_results_as_the_deck_run_does():
    nsub, nstim = 8, 9
    m = planted(nsub, nstim)
    plain = talvoren.fit(m, dims=(3, 2), max_iter=30, seed=7)
    x = plain[-1].stimuli.astype(np.float64)
    values = list(x[:, 0] - 2 * x[:, 1])
    values[3] = None  # missing
    keywords = dict(properties={"planted": values, "other": list(range(nstim))}, target=x[:, ::-1] * [1, -1],
                    permutations=19)
    fit = talvoren.fit(m, dims=(3, 2), max_iter=30, seed=7, resample_seed=3, **keywords)
    assert fit.outcome == "normal", fit.message
    deck = talvoren.run_deck(equivalent_deck(m, "dissimilarities", (3, 2), 30, seed=7), seed=3, threads=3,
                             **keywords)
    same(fit.passes, deck.result.problems[0].passes, "passes")

    two = fit[-1]
    planted_fit = two.property_fits[0]
    assert planted_fit["name"] == "planted" and planted_fit["stimuli"] == nstim - 1
    assert planted_fit["correlation"] == pytest.approx(1.0, abs=1e-9)
    np.testing.assert_allclose(planted_fit["weights"], [1, -2], atol=1e-5)
    assert planted_fit["direction"].dtype == np.float64 and planted_fit["p_value"] == pytest.approx(1 / 20)
    t = two.target
    assert t["overall"] == pytest.approx(1.0) and t["dimension"].tolist() == [2, 1] and t["sign"].tolist() == [-1, 1]
    p = two.permutation
    assert p["statistic"] == "vaf" and p["p_value"] == pytest.approx(1 / 20) and p["seed"] == 3
    assert sorted(p["quantiles"]) == [0.01, 0.05, 0.5, 0.95, 0.99]
    assert two.stress_per_point.dtype == np.float64 and two.stress_per_point.sum() == pytest.approx(100)
    s = two.private_spaces
    assert s.shape == (nsub, nstim, 2)
    np.testing.assert_allclose(s, two.stimuli[None, :, :] * np.sqrt(np.maximum(two.weights, 0))[:, None, :],
                               rtol=1e-6)
    assert plain[0].property_fits == [] and plain[0].permutation is None and plain[0].target is None
    with pytest.raises(ValueError, match="one value per stimulus"):
        talvoren.fit(m, dims=2, properties={"short": [1, 2]})
    with pytest.raises(ValueError, match="target must be"):
        talvoren.fit(m, dims=2, target=np.zeros((3, 2)))


def test_the_doubts_are_the_consoles(tmp_path):
    # The example study's 3-dimensional solution overfits: the library says
    # so in the words of the console, which adds no command to this one.
    deck = SOURCE / "examples" / "study" / "deck.txt"
    run = talvoren.run_deck(deck, split_half=True)
    (w,) = run.result.warnings
    assert (w.problem, w.kind, w.rerun) == (1, "overfit", [])
    assert "the data support 2 dimensions" in str(w)
    console = subprocess.run([os.environ["TALVOREN_EXE"], str(deck), "-o", str(tmp_path / "r"), "--split-half"],
                             capture_output=True, check=True).stderr.decode()
    assert "talvoren: " + w.message + "\n" in console
    (problem,) = run.result.problems
    assert problem.verdict.dims == 2 and problem.verdict.agree and problem.verdict.basis == "split_half"
    assert "talvoren: problem 1: " + problem.verdict.text + "\n" in console


def test_run_deck_gives_the_programs_bytes(tmp_path):
    deck = SOURCE / "examples" / "study" / "deck.txt"
    answers = "%s\n%s\n%s\n" % (deck, tmp_path / "r", tmp_path / "p")
    subprocess.run([os.environ["TALVOREN_EXE"]], input=answers.encode(), check=True, capture_output=True)
    for given in (str(deck), deck, deck.read_bytes(), deck.read_text()):
        report, punch, result = talvoren.run_deck(given)
        assert report.encode("latin-1") == (tmp_path / "r").read_bytes()
        assert punch.encode("latin-1") == (tmp_path / "p").read_bytes()
        assert result.outcome == "normal" and result.problems[0].parameters["NSTIM"] == 12


def test_run_deck_takes_every_capacity_a_32_bit_count_holds():
    deck = SOURCE / "examples" / "study" / "deck.txt"
    classic = talvoren.run_deck(deck)
    for capacity in (2_000_000, 2**31 - 1, None):
        run = talvoren.run_deck(deck, capacity=capacity)
        assert run.result.outcome == "normal" and run.report == classic.report
    with pytest.raises(ValueError, match="capacity is out of range"):
        talvoren.run_deck(deck, capacity=2**31)


def test_run_deck_errors_are_values_with_the_console_message():
    run = talvoren.run_deck("   2   1   2   3\n  10   2   0  -1   1\nT\n(3F4.1)\n 1.0\n 2.0 x.0\n")
    assert run.result.outcome == "fatal"
    assert "the data matrix of subject 1, row 3" in run.result.message
    assert run.report.startswith("0")  # the first page header was written
    stopped = talvoren.run_deck("   2   1   2   3\n  10   2   0  -1   1\nT\nMY\n   0\n")
    assert stopped.result.outcome == "stopped" and "UMATRX" in stopped.result.message


def test_the_provider_of_my_cards_and_its_failures():
    m = planted(3, 6)
    head = "   2   1   3   6\n  20   7   0  -1   5\nPROVIDED\n"
    calls = []

    def provider(k, nstim):
        calls.append((k, nstim))
        return m[k - 1]

    provided = talvoren.run_deck(head + "MY\n   0\n", matrices=provider)
    assert calls == [(1, 6), (2, 6), (3, 6)]
    cards = talvoren.run_deck(equivalent_deck(m, "dissimilarities", (2, 1), 20, seed=5, punch=0, title="PROVIDED",
                                               plot=-1))
    assert provided.report == cards.report and provided.result.outcome == "normal"

    def failing(k, nstim):
        if k == 2:
            raise KeyError("subject two")
        return m[k - 1]

    # What the function raises reaches the caller unchanged, an interrupt too.
    with pytest.raises(KeyError, match="subject two"):
        talvoren.run_deck(head + "MY\n   0\n", matrices=failing)

    def interrupted(k, nstim):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        talvoren.run_deck(head + "MY\n   0\n", matrices=interrupted)
    wrong = talvoren.run_deck(head + "MY\n   0\n", matrices=lambda k, n: np.zeros((n, n + 1)))
    assert wrong.result.message == "the matrix provider, subject 1: it must give an array of shape (6, 6)"


GOOD = planted(3, 5)


def spoiled(k, i, j, value, both=False):
    m = GOOD.copy()
    m[k, i, j] = value
    if both:
        m[k, j, i] = value
    return m


@pytest.mark.filterwarnings("ignore:overflow encountered in cast")
@pytest.mark.parametrize("args,kwargs,message", [
    ((GOOD[0],), {}, r"shape \(subjects, stimuli, stimuli\), not \(5, 5\)"),
    ((GOOD[:, :4, :],), {}, r"not \(3, 4, 5\)"),
    ((GOOD[:, :1, :1],), {}, "2 to 9999 stimuli, not 1"),
    ((np.zeros((0, 4, 4)),), {}, "1 to 9999 matrices, not 0"),
    (([["a", "b"], ["c", "d"]],), {}, "array of numbers"),
    ((spoiled(1, 0, 3, 9.0),), {}, r"matrices\[1\] is not symmetric: matrices\[1, 0, 3\] is 9.0"),
    ((spoiled(2, 2, 2, np.nan),), {"kind": "covariances"},
     r"matrices\[2, 2, 2\] is nan, not a finite number \(the diagonal of covariances is data\)"),
    ((spoiled(0, 1, 4, np.inf, both=True),), {}, r"matrices\[0, 1, 4\] is inf"),
    ((GOOD.astype(np.float64) * 1e300,), {}, "not a finite number"),
    ((GOOD,), {"kind": "ranks"}, 'kind must be one of "dissimilarities"'),
    ((GOOD,), {"dims": (11, 1)}, "the maximum must be from 1 to 10, not 11"),
    ((GOOD,), {"dims": (5, 1)}, "the maximum must be below the number of stimuli: 5 stimuli span at most 4 dimensions, not 5"),
    ((GOOD,), {"dims": (2, 3)}, "the minimum must be from 1 to the maximum 2, not 3"),
    ((GOOD,), {"dims": (2, 0)}, "not 0"),
    ((GOOD,), {"dims": "3"}, r"dims must be \(max, min\)"),
    ((GOOD,), {"max_iter": -1}, "max_iter must be from 0 to 9999"),
    ((GOOD,), {"max_iter": 2.5}, "max_iter must be an integer"),
    ((GOOD,), {"seed": 2.5}, "seed must be an integer"),
    ((GOOD,), {"resample_seed": -1}, "resample_seed must be from 0 to 18446744073709551615, not -1"),
    ((GOOD,), {"start": np.zeros((5, 2))}, r"start must have the shape \(5, 3\)"),
    ((GOOD,), {"start": np.full((5, 3), np.nan)}, r"start\[0, 0\] is nan"),
    ((GOOD,), {"labels": ["a", "b"]}, "labels must name all 5, not 2"),
    ((GOOD,), {"labels": {"people": []}}, 'not "people"'),
    ((GOOD,), {"title": "x" * 81}, "the title must have at most 80 bytes"),
    ((GOOD,), {"punch": -3}, "punch must be from 0 to 9999"),
    ((GOOD,), {"starts": 0}, r"the number of starts must be at least 1 \(it is 0\)"),
    ((GOOD,), {"starts": 2049}, "the number of starts must be at most 2048"),
    ((GOOD,), {"starts": True}, "starts must be an integer"),
    ((GOOD,), {"bootstrap": -1}, "the number of bootstrap resamples must be 0 or more"),
    ((GOOD,), {"bootstrap": 2**40}, "bootstrap is out of range"),
    ((GOOD,), {"bootstrap": 1.5}, "bootstrap must be an integer"),
    ((GOOD[:1],), {"bootstrap": 10}, "problem 1 has 1 subject: the bootstrap over subjects needs at least 2"),
    ((GOOD,), {"split_half": True}, "problem 1 has 3 subjects: split halves need at least 4"),
    ((GOOD,), {"split_half": "yes"}, "split_half must be True or False"),
])
def test_bad_input_raises_value_error_before_fitting(args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        talvoren.fit(*args, **kwargs)


def test_threads_have_the_command_lines_cap():
    with pytest.raises(ValueError, match="threads must be from 1 to 1024, not 1500"):
        talvoren.fit(GOOD, threads=1500)
    with pytest.raises(ValueError, match="threads must be from 1 to 1024, not 1500"):
        talvoren.run_deck(pathlib.Path("no such deck"), threads=1500)


def test_a_deck_is_read_with_a_bound():
    with pytest.raises(ValueError, match='the deck "/dev/zero" has a line longer than 1048576 columns'):
        talvoren.run_deck("/dev/zero")


@pytest.mark.parametrize("kwargs,message", [
    ({"starts": -2}, "the number of starts must be at least 1"),
    ({"bootstrap": -1}, "the number of bootstrap resamples must be 0 or more"),
    ({"seed": -1}, "seed must be from 0 to 18446744073709551615, not -1"),
    ({"seed": 2**64}, "seed must be from 0 to"),
    ({"split_half": 1}, "split_half must be True or False"),
])
def test_bad_trust_options_of_a_deck_raise_value_error_before_running(kwargs, message):
    with pytest.raises(ValueError, match=message):
        talvoren.run_deck(pathlib.Path("no such deck"), **kwargs)


def test_a_report_message_stops_the_fit_as_a_value():
    start = np.zeros((5, 2), dtype=np.float32)
    start[:, 0] = np.arange(5)
    fit = talvoren.fit(GOOD, dims=(2, 1), start=start)
    assert fit.outcome == "stopped" and fit.message == "R CANNOT BE INVERTED"


def test_labels_are_kept():
    fit = talvoren.fit(GOOD, dims=1, labels={"stimuli": list("abcde"), "subjects": ["x", "y", "z"]})
    assert fit.labels == {"stimuli": list("abcde"), "subjects": ["x", "y", "z"]}
    assert talvoren.fit(GOOD, dims=1, labels=list("vwxyz")).labels["stimuli"] == list("vwxyz")


def test_fits_in_threads_give_what_they_give_alone_and_free_the_gil():
    # Noise takes a while to fit: long enough for the ticker to tick.
    rng = np.random.default_rng(3)
    big = rng.random((100, 80, 80)).astype(np.float32)
    big = (big + big.transpose(0, 2, 1)) / 2
    alone = talvoren.fit(big, dims=(6, 6), max_iter=200)
    results, ticks = {}, [0]
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks[0] += 1
            done.wait(0.001)

    def worker(name):
        results[name] = talvoren.fit(big, dims=(6, 6), max_iter=200)

    # With no forced switches, the ticker runs during the fit only if the
    # fit let go of the GIL.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        t = threading.Thread(target=ticker)
        t.start()
        before = ticks[0]
        worker("first")
        during = ticks[0] - before
        done.set()
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert during > 0
    threads = [threading.Thread(target=worker, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for fit in (results["first"], results["a"], results["b"]):
        for p, q in zip(fit, alone):
            np.testing.assert_array_equal(p.weights, q.weights)
            np.testing.assert_array_equal(p.history, q.history)


def test_every_function_and_class_has_a_docstring():
    for obj in (talvoren, talvoren.fit, talvoren.run_deck, talvoren.Fit, talvoren.Pass, talvoren.DeckRun,
                talvoren.Result, talvoren.Problem, talvoren.TripleProducts, talvoren.Bootstrap, talvoren.Starts,
                talvoren.SplitHalf, talvoren.SplitHalfPass):
        assert obj.__doc__ and len(obj.__doc__.strip()) > 20, obj
    assert re.fullmatch(r"\d+\.\d+\.\d+", talvoren.__version__)


def test_missing_cells_and_the_stress_fit():
    """NaN cells and weights=0 are missing: the scalar-product fit is that of
    the matrices filled with each pair's mean over the subjects who have it;
    the stress fit has no disparity there, and its stress-1 is that of its
    own distances and disparities."""
    m = planted(4, 7)
    holes = m.copy()
    holes[0, 2, 0] = holes[0, 0, 2] = np.nan
    w = np.ones_like(m)
    w[2, 4, 1] = w[2, 1, 4] = 0
    filled = m.copy()
    filled[0, 2, 0] = filled[0, 0, 2] = np.float32((m[1, 2, 0] + m[2, 2, 0] + m[3, 2, 0]) / np.float32(3))
    filled[2, 4, 1] = filled[2, 1, 4] = np.float32((m[0, 4, 1] + m[1, 4, 1] + m[3, 4, 1]) / np.float32(3))
    f = talvoren.fit(holes, dims=2, weights=w, fit="stress", transform="ordinal", punch=0)
    assert f.filled_cells == 2
    assert f.punch == talvoren.fit(filled, dims=2, punch=0).punch
    p = f[0]
    s = p.stress
    assert s["transform"] == "ordinal" and s["ties"] == "primary"
    assert s["disparities"].shape == (4, 21) and s["disparities"].dtype == np.float32
    assert np.isnan(s["disparities"][0, 1]) and np.isnan(s["disparities"][2, 7])
    assert np.isnan(s["disparities"]).sum() == 2
    ok = ~np.isnan(s["disparities"])
    raw = ((s["disparities"] - s["distances"]) ** 2)[ok].astype(np.float64).sum()
    assert abs(np.sqrt(raw / ok.sum()) - s["stress"]) < 1e-4
    assert p.stress_refused is None
    assert set(p.distance_fit) == {"stress", "correlation", "subject_stress", "subject_correlations"}
    # Without fit="stress": the distance fit only.
    plain = talvoren.fit(m, dims=2)
    assert plain[0].stress is None and plain[0].distance_fit is not None and plain.filled_cells is None


def no_pair_of_the_last_stimulus(subjects, stimuli):
    w = np.ones((subjects, stimuli, stimuli))
    w[:, -1, :] = w[:, :, -1] = 0
    w[:, -1, -1] = 1
    return w


@pytest.mark.parametrize("kwargs, message", [
    ({"transform": "ordinal"}, "which runs with fit=\"stress\" or cv only"),
    ({"stress_iterations": 10}, "which runs with fit=\"stress\" or cv only"),
    ({"fit": "stress", "transform": "rank"}, "transform must be"),
    ({"fit": "stress", "ties": "secondary"}, "secondary ties apply to the ordinal transformation only"),
    ({"fit": "stress", "stress_criterion": float("nan")}, "the stress criterion must be a finite number 0 or more"),
    ({"fit": "stress", "stress_criterion": -1e-9}, "the stress criterion must be a finite number 0 or more"),
    ({"weights": np.full((4, 7, 7), 0.5)}, "weights must hold 0 (missing) or 1 (present)"),
    ({"weights": np.ones((4, 7))}, "weights must be an array of 0 and 1"),
    # Refused by the library itself (its InvalidRequest), not by the module.
    ({"weights": no_pair_of_the_last_stimulus(4, 7)}, "missing cells: stimulus 7 has no present pair in any subject"),
])
def test_bad_stress_options_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        talvoren.fit(planted(4, 7), dims=2, **kwargs)


def test_stress_fit_starts_and_the_warning_at_the_iteration_limit():
    """With starts=4 every stress fit runs from four starts, all listed, the
    best kept; a fit cut short by its limit warns with the call to make, and
    that call converges."""
    x = planted(5, 9)
    f = talvoren.fit(x, dims=2, fit="stress", transform="ordinal", starts=4)
    s = f[0].stress
    assert [t["kind"] for t in s["starts"]] == ["solution", "classical", "random", "random"]
    assert s["stress"] == min(t["stress"] for t in s["starts"]) == s["starts"][s["kept"] - 1]["stress"]
    assert isinstance(s["stress"], float) and s["subject_stress"].dtype == np.float64
    assert 1 <= s["near_best"] <= 4 and s["iteration_limit"] == 200000
    with pytest.warns(RuntimeWarning, match=re.escape("call fit(..., stress_iterations=200000) with the same")):
        cut = talvoren.fit(x, dims=2, fit="stress", transform="ordinal", stress_iterations=3)
    assert cut[0].stress["ending"] == "iteration_limit" and cut[0].stress["iterations"] == 3
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        again = talvoren.fit(x, dims=2, fit="stress", transform="ordinal", stress_iterations=200000)
    assert again[0].stress["ending"] == "criterion"


def test_run_deck_takes_the_stress_fit():
    deck = (pathlib.Path(os.environ["TALVOREN_SOURCE_DIR"]) / "examples" / "study" / "deck.txt").read_bytes()
    run = talvoren.run_deck(deck, fit="stress", transform="interval")
    p = run.result.problems[0].passes[0]
    assert p.stress["transform"] == "interval" and p.stress["iterations"] >= 1

def test_run_deck_reads_the_labels_beside_the_deck_and_writes_the_result_files(tmp_path):
    deck = tmp_path / "deck.txt"
    drinks = SOURCE / "examples" / "drinks"
    deck.write_bytes((drinks / "deck.txt").read_bytes())
    (tmp_path / "deck.txt.labels.csv").write_bytes((drinks / "deck.txt.labels.csv").read_bytes())
    run = talvoren.run_deck(deck)  # threads: the machine's cores, as on the command line
    assert run.result.labels["stimuli"][:2] == ["water", "tea"]
    assert talvoren.run_deck(deck.read_text()).result.labels["stimuli"] == [], "text has no file beside it"

    run.result.write_json(tmp_path / "r.json")
    run.result.write_csv(tmp_path / "tables")
    run.result.write_html(str(tmp_path / "r.html"))
    import json
    doc = json.loads((tmp_path / "r.json").read_text())
    assert doc["labels"]["subjects"][0] == "s1"
    assert doc["problems"][0]["passes"][0]["final"]["vaf"] == pytest.approx(float(run.result.problems[0].passes[0].vaf))
    assert "hot chocolate" in (tmp_path / "tables" / "stimuli.csv").read_text()
    assert "hot chocolate" in (tmp_path / "r.html").read_text(encoding="utf-8")
    # The same document as the command line's, but for what only the command line knows.
    subprocess.run([os.environ["TALVOREN_EXE"], str(deck), "-o", os.devnull, "--quiet", "--json",
                    str(tmp_path / "cli.json")], check=True)
    cli = json.loads((tmp_path / "cli.json").read_text())
    for key in ("provenance", "warnings"):
        cli.pop(key, None)
        doc.pop(key, None)
    assert cli == doc
    with pytest.raises(OSError, match="no/such"):
        run.result.write_json(tmp_path / "no" / "such" / "r.json")

    bad = tmp_path / "bad.txt"
    bad.write_bytes(deck.read_bytes())
    (tmp_path / "bad.txt.labels.csv").write_text("kind,number,name\nstimulus,99,x\n")
    with pytest.raises(ValueError, match="names stimulus 99"):
        talvoren.run_deck(bad)


def test_distances_are_fitted_without_the_additive_constant(tmp_path):
    m = planted(4, 6, "dissimilarities")
    fit = talvoren.fit(m, kind="distances", dims=2, threads=1)
    # The deck of the same matrices with IRDATA 3 gives the same numbers.
    subprocess.run([os.environ["TALVOREN_EXE"], "make-deck", "--kind", "distances", "--dims", "2", "-o",
                    str(tmp_path / "d.txt")] + [str(write_matrix(tmp_path, k, m[k])) for k in range(4)],
                   check=True, stdout=subprocess.DEVNULL)
    run = talvoren.run_deck(tmp_path / "d.txt", threads=1)
    assert run.result.problems[0].parameters["IRDATA"] == 3
    assert fit[0].vaf > 0.9
    assert abs(float(fit[0].vaf) - float(run.result.problems[0].passes[0].vaf)) < 1e-3


def write_matrix(folder, k, m):
    path = folder / f"s{k + 1}.csv"
    n = m.shape[0]
    rows = [",".join(["stim"] + [f"x{i + 1}" for i in range(n)])]
    for i in range(n):
        rows.append(",".join([f"x{i + 1}"] + ["%.6f" % (0.0 if i == j else m[i, j]) for j in range(n)]))
    path.write_text("\n".join(rows) + "\n")
    return path


def test_the_interpretations_json_matches_the_schema(tmp_path):
    jsonschema = pytest.importorskip("jsonschema")
    drinks = SOURCE / "examples" / "drinks"
    with open(SOURCE / "docs" / "result.schema.json", encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    for extra in ([], ["--fit", "stress"]):
        out = tmp_path / "r.json"
        subprocess.run([os.environ["TALVOREN_EXE"], str(drinks / "deck.txt"), "-o", os.devnull, "--quiet", "--json",
                        str(out), "--properties", str(drinks / "properties.csv"), "--target",
                        str(drinks / "target.csv"), "--permutations", "9"] + extra, check=True)
        doc = json.loads(out.read_text())
        errors = [e.message for e in validator.iter_errors(doc)]
        assert not errors, errors[:3]
        for p in doc["problems"][0]["passes"]:
            assert p["permutation"]["statistic"] == ("stress" if extra else "vaf")
            assert len(p["property_fits"]) == 3 and p["target"]["overall"] > 0.9
            assert (p["stress"] is not None) == bool(extra)
            if extra:
                assert sum(p["stress"]["stress_per_point"]) == pytest.approx(100)


@pytest.mark.parametrize("keywords", [dict(bootstrap=10000), dict(cv=60), dict(starts=2048, max_iter=400)],
                         ids=["bootstrap", "folds", "starts"])
def test_ctrl_c_ends_a_long_fit_within_a_second(keywords):
    # Each of these runs for several seconds; SIGINT comes after 0.3 s.
    import signal

    m = planted(100, 60)
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            talvoren.fit(m, dims=(3, 2), **keywords)
        ended = time.monotonic()
    finally:
        timer.cancel()
    assert sent and ended - sent[0] < 1.0, f"KeyboardInterrupt {ended - sent[0]:.2f} s after SIGINT"
    # The next fit runs as if nothing had happened.
    assert talvoren.fit(m[:4, :6, :6], dims=2).outcome == "normal"


def test_faults_of_the_request_are_value_errors_in_python_words(tmp_path):
    m = planted(4, 8)  # 28 pairs a subject
    with pytest.raises(ValueError, match=r"^the number of folds \(29\) is more than the 28 present pairs of "
                                         r"subject 1 allow: give 28 or fewer$"):
        talvoren.fit(m, dims=2, cv=29)
    with pytest.raises(ValueError, match=r"labels\[\"stimuli\"\]\[2\] is not text UTF-8 can hold"):
        talvoren.fit(m, dims=2, labels={"stimuli": ["a", "b", "\udc80", "d", "e", "f", "g", "h"]})
    # A labels file in Latin-1 beside the deck, as the command line reads it.
    deck = tmp_path / "deck.txt"
    deck.write_text(equivalent_deck(m, "dissimilarities", (2, 2), 50, seed=7))
    (tmp_path / "deck.txt.labels.csv").write_bytes(b"kind,number,name\nstimulus,1,Caf\xe9\n")
    run = talvoren.run_deck(deck)
    assert run.result.labels["stimuli"][0] == "Caf\ufffd"
