"""The accumulated local effects record no warnings.

A recording block (``warnings.catch_warnings(record=True)``, which pandas
holds around every alignment of two operands) swaps the process's
``warnings._showwarnmsg_impl`` for the ``append`` of its record, not the
thread's: threads entering and leaving such blocks together can leave it
swapped for good, and no later warning of the process shows. The effects
align their operands by hand instead, and give PyALE's own numbers."""

import json
import os
import subprocess
import sys
import threading
import warnings

import numpy as np
import pandas as pd
import pytest
from PyALE._src import ALE_1D, ALE_2D
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from vantrel.explainer import _pyale_effects
from vantrel.explainer.PyALE import ale
from vantrel.explainer.ale import ALE

ROUNDS = 20


class Formula:
    """A fitted model that is exactly a formula of the columns."""

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return np.sin(3 * X[:, 0]) * X[:, 1] + X[:, 2] ** 2


def uniform_frame(rows=1000, seed=0):
    return pd.DataFrame(np.random.default_rng(seed).uniform(size=(rows, 3)), columns=["x0", "x1", "x2"])


def pairs_and_curves():
    explainer = ALE(Formula(), grid=4)
    explainer.fit(uniform_frame().to_numpy())

    def work(position):
        for _ in range(3):
            explainer.explain("x0", "x1")
            explainer.explain("x%d" % position)
    return work


def curves_with_intervals():
    frame = uniform_frame()
    frame["x2"] = np.floor(frame["x2"] * 6)     # a discrete feature

    def work(position):
        for _ in range(3):
            ale(frame, Formula(), ["x%d" % position], grid_size=4, plot=False)
    return work


WORK = {"pairs and curves": pairs_and_curves, "curves with intervals": curves_with_intervals}


def run_threads(kind):
    """Three threads of ``kind`` at once, round after round until the
    warnings machinery differs from before them; prints what it then holds
    and what a later warning does."""
    # threads switched every 10 microseconds, not 5 milliseconds: the
    # interleavings a busy process meets now and then come in a few rounds
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    before = warnings._showwarnmsg_impl, warnings.showwarning
    work = WORK[kind]()
    for done in range(1, ROUNDS + 1):
        threads = [threading.Thread(target=work, args=(position,)) for position in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        after = warnings._showwarnmsg_impl, warnings.showwarning
        if after != before:
            break
    sys.setswitchinterval(interval)
    # pandas' own blocks, which record nothing, can still leave one of
    # their filters behind when threads switch this often (an "always" for
    # DeprecationWarning, an "ignore" for UserWarning): the later warnings
    # are read under a filter of their own
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.warn("caught after the threads", UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        # shown on standard error
        warnings.warn("shown after the threads", UserWarning)
    print(json.dumps({"rounds": done, "showwarnmsg_impl": repr(after[0]),
                      "same showwarnmsg_impl": after[0] is before[0], "same showwarning": after[1] is before[1],
                      "caught": [str(w.message) for w in caught]}))


@pytest.mark.parametrize("kind", list(WORK))
def test_ales_in_three_threads_leave_the_warnings_machinery_as_found(kind, tmp_path):
    # a process of its own, as a user's: the machinery left swapped would
    # take the warnings of every later test
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, __file__, kind], capture_output=True, text=True, env=env,
                          cwd=tmp_path, timeout=900)
    assert done.returncode == 0, done.stderr[-4000:]
    found = json.loads(done.stdout.strip().splitlines()[-1])
    assert found["same showwarnmsg_impl"] and found["same showwarning"], found
    assert found["rounds"] == ROUNDS
    assert found["caught"] == ["caught after the threads"]
    assert "UserWarning: shown after the threads" in done.stderr


# ---- no recording block entered -----------------------------------------

def recording_blocks(compute):
    """How many ``warnings.catch_warnings`` blocks ``compute()`` enters in
    its thread, and how many of them record."""
    enter = warnings.catch_warnings.__enter__.__code__
    entered, failed = [], []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code is enter:
            entered.append(frame.f_locals["self"]._record)

    def run():
        sys.setprofile(profile)
        try:
            compute()
        except BaseException as error:
            failed.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if failed:
        raise failed[0]
    return len(entered), sum(entered)


def clustered_frame():
    # two clusters: most cells of a pair's grid hold no row and are filled in
    rng = np.random.default_rng(1)
    a = np.r_[rng.uniform(0, 1, 150), rng.uniform(2, 3, 150)]
    return pd.DataFrame({"a": a, "b": a + rng.normal(0, 0.2, 300), "c": rng.integers(0, 5, 300).astype(float)})


def categorical_case():
    frame = clustered_frame()
    frame["g"] = np.random.default_rng(2).choice(["p", "q", "r"], len(frame))
    model = make_pipeline(make_column_transformer((OneHotEncoder(), ["g"]), remainder="passthrough"),
                          LinearRegression()).fit(frame, frame["a"] + (frame["g"] == "q"))
    return lambda: ale(frame, model, ["g"], encode_fun=lambda d: d, predictors=list(frame.columns), plot=False)


def explained(*features):
    frame = clustered_frame()
    explainer = ALE(LinearRegression().fit(frame, frame["a"] * frame["b"] + frame["c"]), list(frame.columns), 10)
    explainer.fit(frame.to_numpy())
    return lambda: explainer.explain(*features)


def routine(features, **options):
    frame = clustered_frame()
    model = LinearRegression().fit(frame, frame["a"] + frame["c"])
    return lambda: ale(frame, model, features, grid_size=10, plot=False, **options)


COMPUTATIONS = {
    "ALE of one feature": lambda: explained("a"),
    "ALE of a pair, empty cells filled in": lambda: explained("a", "b"),
    "ALE of a pair computed the other way round": lambda: explained("c", "a"),
    "curve with intervals": lambda: routine(["b"]),
    "discrete curve with intervals": lambda: routine(["c"]),
    "categorical curve with intervals": categorical_case,
}


@pytest.mark.parametrize("computation", list(COMPUTATIONS))
def test_an_ale_enters_no_recording_warning_block(computation):
    entered, recording = recording_blocks(COMPUTATIONS[computation]())
    assert entered > 0     # the libraries' own blocks, which record nothing, are seen
    assert recording == 0


# ---- PyALE's numbers -----------------------------------------------------

@pytest.mark.parametrize("grid_size", [3, 10, 20])
@pytest.mark.parametrize("pair", [["a", "b"], ["b", "a"], ["a", "c"]])
def test_pair_effect_is_pyales_own(pair, grid_size):
    # grid sizes whose quantile levels PyALE steps right, where its own
    # function gives a surface (empty cells filled in, and the second
    # feature's bins counted by the first's, as PyALE has it)
    frame = clustered_frame()
    model = LinearRegression().fit(frame, frame["a"] * frame["b"] - frame["c"])
    own = _pyale_effects.pair_continuous(frame, model, pair, grid_size)
    pd.testing.assert_frame_equal(own, ALE_2D.aleplot_2D_continuous(frame, model, pair, grid_size),
                                  check_exact=True)


@pytest.mark.parametrize("include_CI", [True, False])
@pytest.mark.parametrize("kind, feature", [("continuous", "b"), ("discrete", "c"), ("categorical", "g")])
def test_curve_is_pyales_own(kind, feature, include_CI):
    frame = clustered_frame()
    frame["g"] = np.random.default_rng(2).choice(["p", "q", "r", "s"], len(frame))
    model = make_pipeline(make_column_transformer((OneHotEncoder(), ["g"]), remainder="passthrough"),
                          LinearRegression()).fit(frame, frame["a"] * frame["b"] + (frame["g"] == "q"))
    arguments = {"continuous": dict(grid_size=8), "discrete": {},
                 "categorical": dict(encode_fun=lambda d: d, predictors=list(frame.columns))}[kind]
    own = getattr(_pyale_effects, "curve_" + kind)(frame.copy(), model, feature, include_CI=include_CI, C=0.9,
                                                   **arguments)
    theirs = getattr(ALE_1D, "aleplot_1D_" + kind)(frame.copy(), model, feature, include_CI=include_CI, C=0.9,
                                                   **arguments)
    pd.testing.assert_frame_equal(own, theirs, check_exact=True)
    assert own.shape[1] == (4 if include_CI else 2)


if __name__ == "__main__":
    run_threads(sys.argv[1])
