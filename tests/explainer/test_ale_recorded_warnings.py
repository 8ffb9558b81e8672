"""An accumulated local effect leaves the process's warning machinery and
PyALE's logger as it found them, and keeps quiet only its own noise, only
for the time of its call.

(PyALE's steps align pandas operands of unlike indexes, which pandas does
inside a ``warnings.catch_warnings(record=True)`` that swaps the warning
display of the whole process: ALEs in several threads at once can leave it
swapped. That race is pandas' and is measured in the benchmarks, not
tested here.)"""

import logging
import threading
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from vantrel.explainer.PyALE import ale
from vantrel.explainer.ale import ALE

PYALE_LOGGER = logging.getLogger("PyALE._ALE_generic")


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
    # fitted on an array, asked with a frame: scikit-learn's feature-name
    # warning on every call, which the routine keeps quiet
    frame = clustered_frame()
    model = LinearRegression().fit(frame.to_numpy(), frame["a"] + frame["c"])
    return lambda: ale(frame, model, features, grid_size=10, plot=False, **options)


COMPUTATIONS = {
    "ALE of one feature": lambda: explained("a"),
    "ALE of a pair, empty cells filled in": lambda: explained("a", "b"),
    "ALE of a pair computed the other way round": lambda: explained("c", "a"),
    "curve with intervals": lambda: routine(["b"]),
    "discrete curve with intervals": lambda: routine(["c"]),
    "categorical curve with intervals": categorical_case,
    "pair of a model fitted on an array": lambda: routine(["a", "b"]),
}


def machinery():
    return {"showwarning": warnings.showwarning, "_showwarnmsg_impl": warnings._showwarnmsg_impl,
            "filters": list(warnings.filters), "logger level": PYALE_LOGGER.level,
            "logger filters": list(PYALE_LOGGER.filters), "logger handlers": list(PYALE_LOGGER.handlers)}


def in_a_thread(compute):
    failed = []

    def run():
        try:
            compute()
        except BaseException as error:
            failed.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if failed:
        raise failed[0]


@pytest.mark.parametrize("where", ["this thread", "a thread of its own"])
@pytest.mark.parametrize("computation", list(COMPUTATIONS))
def test_an_ale_leaves_the_warnings_machinery_and_the_logger_as_found(computation, where):
    compute = COMPUTATIONS[computation]()
    before = machinery()
    if where == "this thread":
        compute()
    else:
        in_a_thread(compute)
    after = machinery()
    for part, value in before.items():
        assert after[part] == value, part
    # the same objects, not equal ones: a display swapped for another
    # function would show nothing more
    assert after["showwarning"] is before["showwarning"]
    assert after["_showwarnmsg_impl"] is before["_showwarnmsg_impl"]


class NoteTaking:
    """A user's model around a regression fitted on an array: each call
    warns a note of its own, and scikit-learn adds its feature-name warning
    when the call holds a frame."""

    def __init__(self, frame):
        self.fitted = LinearRegression().fit(frame.to_numpy(), frame["a"] * frame["b"])

    def predict(self, X):
        warnings.warn("a note of the model's own", UserWarning)
        return self.fitted.predict(X)


@pytest.mark.parametrize("feature", [["b"], ["a", "b"]])
def test_the_quieting_holds_the_routines_own_noise_for_its_call_alone(feature, caplog):
    frame = clustered_frame()
    model = NoteTaking(frame)
    with warnings.catch_warnings(record=True) as shown, caplog.at_level(logging.INFO):
        warnings.simplefilter("always")
        ale(frame, model, feature, grid_size=5, include_CI=False, plot=False)
        during = [str(w.message) for w in shown]
        logged_during = list(caplog.records)
        shown.clear()
        model.predict(frame)
        PYALE_LOGGER.info("a record after the call")
    # the model's own warnings show; scikit-learn's feature-name warning
    # and PyALE's record of the feature's kind do not
    assert during and set(during) == {"a note of the model's own"}
    assert logged_during == []
    # after the call, both show again
    assert sorted(str(w.message).split(",")[0] for w in shown) == ["X has feature names", "a note of the model's own"]
    assert [record.getMessage() for record in caplog.records] == ["a record after the call"]
