"""The module as R and scikit-learn users expect it: result files from fit(),
groups, every analysis option, the seed, the diagonal and triangles, clear
errors for unknown keywords, make_deck(), the estimator and data frames."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import talvoren
from test_talvoren import equivalent_deck, planted

SOURCE = pathlib.Path(os.environ.get("TALVOREN_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
M = planted(6, 8)
GROUPS = ["a", "b", "a", "", "b", "a"]


def same_passes(a, b):
    assert [p.dim for p in a] == [p.dim for p in b]
    for p, q in zip(a, b):
        for name in ("stimuli", "weights", "history", "iterations"):
            np.testing.assert_array_equal(getattr(p, name), getattr(q, name), err_msg=name)


def test_fit_writes_the_result_files_of_the_equivalent_deck(tmp_path):
    fit = talvoren.fit(M, dims=(2, 1), max_iter=30, seed=42, labels={"groups": GROUPS}, bootstrap=5)
    deck = talvoren.run_deck(equivalent_deck(M, "dissimilarities", (2, 1), 30, seed=42), bootstrap=5)
    fit.write_json(tmp_path / "fit.json")
    deck.result.write_json(tmp_path / "deck.json")
    got, want = (json.loads((tmp_path / n).read_text()) for n in ("fit.json", "deck.json"))
    assert got["problems"][0]["passes"] == want["problems"][0]["passes"]
    assert got["labels"]["groups"] == [g or None for g in GROUPS]
    fit.write_csv(tmp_path / "tables")
    assert (tmp_path / "tables" / "stimuli.csv").read_bytes() == \
        (deck.result.write_csv(tmp_path / "deck-tables") or (tmp_path / "deck-tables" / "stimuli.csv").read_bytes())
    fit.write_html(tmp_path / "r.html")
    page = (tmp_path / "r.html").read_text()
    assert page.count('<figure class="plot subject-space"') == 2  # a pair at DIM 2, the line at DIM 1
    assert ">no group<" in page and page.count("(a)</title>") >= 3, "the subjects coloured by group"
    fit.write_figures(tmp_path / "figs")
    assert "problem-1-dim-1-stimulus-space-dims-1.svg" in os.listdir(tmp_path / "figs")
    with pytest.raises(OSError, match="the web report"):
        fit.write_html(tmp_path / "no-such-folder" / "r.html")


def test_groups_in_labels_and_their_checks():
    fit = talvoren.fit(M, dims=2, labels={"subjects": list("ABCDEF"), "groups": GROUPS})
    assert fit.labels == {"stimuli": [], "subjects": list("ABCDEF"), "groups": GROUPS}
    with pytest.raises(ValueError, match=r'labels\["groups"\] must name all 6, not 2'):
        talvoren.fit(M, labels={"groups": ["a", "b"]})


def test_rational_start_as_on_the_command_line():
    fit = talvoren.fit(M, dims=(2, 1), max_iter=30, seed=42, rational_start=True)
    assert fit.starts is not None and len(fit.starts.irn) == 2
    deck = talvoren.run_deck(equivalent_deck(M, "dissimilarities", (2, 1), 30, seed=42), rational_start=True)
    same_passes(fit, deck.result.problems[0].passes)
    np.testing.assert_array_equal(fit.starts.vaf, deck.result.problems[0].starts.vaf)
    with pytest.raises(ValueError, match="rational_start must be True or False"):
        talvoren.fit(M, rational_start="yes")


@pytest.mark.parametrize("seed,irn", [(None, 123), (123, 123), (1, 1), (9999, 9999), (0, 9999), (10000, 1),
                                      (-1, 9998), (2**70, 1 + (2**70 - 1) % 9999), (np.int64(5), 5)])
def test_every_integer_seed_maps_to_an_irn(seed, irn):
    """None is make-deck's and R's 123; any other integer n is 1 + (n - 1) mod 9999."""
    got = talvoren.fit(M, dims=2, max_iter=5, seed=seed)
    want = talvoren.run_deck(equivalent_deck(M, "dissimilarities", (2, 2), 5, seed=irn))
    same_passes(got, want.result.problems[0].passes)


def test_the_diagonal_is_no_data_and_a_triangle_is_a_matrix():
    full = talvoren.fit(M, dims=(2, 1), seed=7)
    junk = M.copy()
    for k in range(len(junk)):
        np.fill_diagonal(junk[k], np.nan if k % 2 else 5.0)
    same_passes(talvoren.fit(junk, dims=(2, 1), seed=7), full)
    lower, upper = M.copy(), M.copy()
    iu = np.triu_indices(M.shape[1], 1)
    lower[:, iu[0], iu[1]] = np.nan
    upper[:, iu[1], iu[0]] = np.nan
    same_passes(talvoren.fit(lower, dims=(2, 1), seed=7), full)
    same_passes(talvoren.fit(upper, dims=(2, 1), seed=7), full)
    # NaN on both sides is still a missing cell; on the diagonal of covariances still an error.
    hole = M.copy()
    hole[0, 1, 2] = hole[0, 2, 1] = np.nan
    assert talvoren.fit(hole, dims=2).filled_cells == 1
    cov = planted(3, 5, "covariances")
    cov[1, 2, 2] = np.nan
    with pytest.raises(ValueError, match=r"matrices\[1, 2, 2\] is nan.*the diagonal of covariances is data"):
        talvoren.fit(cov, kind="covariances")


@pytest.mark.parametrize("call,kwargs,message", [
    (talvoren.fit, {"random_state": 1}, "fit() got an unknown keyword argument 'random_state' (did you mean 'seed'?)"),
    (talvoren.fit, {"n_components": 2}, "unknown keyword argument 'n_components' (did you mean 'dims'?)"),
    (talvoren.fit, {"n_init": 4}, "(did you mean 'starts'?)"),
    (talvoren.fit, {"botstrap": 4}, "unknown keyword argument 'botstrap' (did you mean 'bootstrap'?)"),
    (talvoren.fit, {"colour": "red"}, "unknown keyword argument 'colour'; see help(talvoren.fit)"),
    (talvoren.fit, {"kind": 3}, "fit() cannot take an argument of that type (matrices: ndarray, kind: int)"),
    (talvoren.run_deck, {"sed": 3}, "run_deck() got an unknown keyword argument 'sed' (did you mean 'seed'?)"),
    (talvoren.make_deck, {"itmax": 3}, "make_deck() got an unknown keyword argument 'itmax'"),
])
def test_unknown_keywords_are_named_without_the_array(call, kwargs, message):
    args = ("deck.txt",) if call is talvoren.run_deck else (["a.csv"], "d.txt") if call is talvoren.make_deck else (M,)
    with pytest.raises(TypeError) as e:
        call(*args, **kwargs)
    assert message in str(e.value)
    assert "array(" not in str(e.value) and len(str(e.value)) < 200
    # numpy's bools and integers are taken as they were before the catch-all.
    assert talvoren.fit(M, dims=np.int64(2), max_iter=np.int32(5), report=np.True_, plot=np.False_).report
    with pytest.raises(TypeError, match="takes at most 7 positional arguments, not 8"):
        talvoren.fit(M, "dissimilarities", 2, 50, 1, None, None, True)


def test_make_deck_writes_the_bytes_of_the_command(tmp_path):
    inputs = sorted(str(p) for p in (SOURCE / "examples" / "csv" / "data").glob("*.csv"))
    made = talvoren.make_deck(inputs, tmp_path / "py.txt", dims=(3, 2), punch=1, title="FRUIT")
    subprocess.run([os.environ["TALVOREN_EXE"], "make-deck", *inputs, "--dims", "3:2", "--punch", "1",
                    "--title", "FRUIT", "-o", str(tmp_path / "cli.txt")], check=True, capture_output=True)
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()
    assert (tmp_path / "py.txt.labels.csv").read_bytes() == (tmp_path / "cli.txt.labels.csv").read_bytes()
    assert (made["subjects"], made["stimuli"], made["irdata"], made["filled"]) == (6, 12, 2, 0)
    assert made["deck"] == str(tmp_path / "py.txt") and made["missing"] is None
    # Its deck, run, gives fit()'s numbers at the same seed (make-deck's 123).
    data = np.stack([np.genfromtxt(p, delimiter=",", skip_header=1)[:, 1:] for p in inputs]).astype(np.float32)
    run = talvoren.run_deck(tmp_path / "py.txt")
    same_passes(talvoren.fit(data, dims=(3, 2), punch=1), run.result.problems[0].passes)
    # Groups and the mean of unequal halves, as the command's options.
    (tmp_path / "groups.csv").write_text("subject,group\nana,sour\n2,sweet\n")
    talvoren.make_deck(inputs, tmp_path / "g.txt", groups=tmp_path / "groups.csv")
    assert "subject,1,ana,sour" in (tmp_path / "g.txt.labels.csv").read_text()
    odd = tmp_path / "odd.csv"
    odd.write_text(",a,b,c\na,0,2,1\nb,3,0,3\nc,1,3,0\n")
    with pytest.raises(ValueError, match="--symmetrize mean"):
        talvoren.make_deck([odd], tmp_path / "odd.txt")
    assert talvoren.make_deck([odd], tmp_path / "odd.txt", symmetrize="mean")["stimuli"] == 3
    with pytest.raises(ValueError, match="no-such.csv"):
        talvoren.make_deck([str(tmp_path / "no-such.csv")], tmp_path / "x.txt")
    with pytest.raises(ValueError, match='kind must be "dissimilarities"'):
        talvoren.make_deck(inputs, tmp_path / "x.txt", kind="ranks")


@pytest.mark.parametrize("settings,call", [
    ({}, {"dims": 2}),
    ({"n_components": 3, "random_state": 9, "n_init": 3, "max_iter": 20},
     {"dims": 3, "seed": 9, "starts": 3, "max_iter": 20}),
    ({"random_state": 0, "rational_start": True}, {"dims": 2, "seed": 0, "rational_start": True}),
    ({"metric": "stress", "transform": "ordinal"}, {"dims": 2, "fit": "stress", "transform": "ordinal"}),
])
def test_estimator_is_fit_bit_for_bit(settings, call):
    est = talvoren.IndividualDifferencesScaling(**settings)
    x = est.fit_transform(M)
    f = talvoren.fit(M, **call)
    p = f.passes[0]
    if settings.get("metric") == "stress":
        want = p.stress["stimuli"], p.stress["weights"], p.stress["stress"]
    else:
        want = p.stimuli, p.weights, p.distance_fit["stress"]
    np.testing.assert_array_equal(x, want[0])
    assert x is est.stimuli_ and est.embedding_ is est.stimuli_
    np.testing.assert_array_equal(est.weights_, want[1])
    assert est.stress_ == want[2] and est.vaf_ == p.vaf and est.n_iter_ == p.iterations[-1]
    assert est.stimuli_.shape == (8, call["dims"]) and est.weights_.shape == (6, call["dims"])


def test_estimator_parameters_and_random_state():
    est = talvoren.IndividualDifferencesScaling(n_components=3)
    assert est.get_params()["n_components"] == 3 and repr(est) == "IndividualDifferencesScaling(n_components=3)"
    assert est.set_params(n_components=2, random_state=4) is est and est.n_components == 2
    with pytest.raises(ValueError, match="has no parameter 'n_comp'"):
        est.set_params(n_comp=2)
    # A generator gives the seed it draws.
    a = talvoren.IndividualDifferencesScaling(random_state=np.random.default_rng(5)).fit(M)
    seed = int(np.random.default_rng(5).integers(1, 10000))
    np.testing.assert_array_equal(a.stimuli_, talvoren.fit(M, dims=2, seed=seed)[0].stimuli)
    with pytest.raises(TypeError, match="random_state must be an integer"):
        talvoren.IndividualDifferencesScaling(random_state="x").fit(M)


def test_data_frames():
    pandas = pytest.importorskip("pandas")
    fit = talvoren.fit(M, dims=(2, 1), labels={"stimuli": [f"s{i}" for i in range(8)], "groups": GROUPS})
    stimuli = fit.to_frame()
    assert isinstance(stimuli, pandas.DataFrame) and list(stimuli.columns) == ["dim_1", "dim_2"]
    assert list(stimuli.index) == [f"s{i}" for i in range(8)] and stimuli.index.name == "stimulus"
    np.testing.assert_array_equal(stimuli.to_numpy(), fit[0].stimuli)
    weights = fit.to_frame("weights", dim=1)
    assert list(weights.index) == [str(k) for k in range(1, 7)] and list(weights["group"]) == GROUPS
    np.testing.assert_array_equal(weights[["dim_1"]].to_numpy(), fit[1].weights)
    passes = fit.to_frame("passes")
    assert list(passes.index) == [2, 1] and passes.loc[2, "vaf"] == fit[0].vaf
    with pytest.raises(ValueError, match="no pass of 3 dimensions"):
        fit.to_frame(dim=3)
