"""Every engine given a DataFrame calls a model in the form it was fitted
on: a model fitted on an array gets the frame's values, one fitted on the
frame's column names gets a frame of them (the noisy copies of the
perturbation sweep included), so scikit-learn warns of neither on any call,
and the results are those of the form the model was fitted on."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

R = pytest.importorskip("vantrel.diagnoser.resilience")
tb = pytest.importorskip("vantrel.diagnoser.trustband")
from vantrel.diagnoser.frailscan import ManualSlicing, WeakSpot  # noqa: E402
from vantrel.diagnoser.gapprobe import OverFit  # noqa: E402

RNG = np.random.default_rng(5)
X = RNG.normal(size=(300, 3))
Y = X[:, 0] - 0.5 * X[:, 1] ** 2 + 0.3 * RNG.normal(size=300)
LABELS = (Y > np.median(Y)).astype(int)
NAMES = ["alpha", "beta", "gamma"]
FRAME = pd.DataFrame(X, columns=NAMES)


def ebm_pair(x):
    interpret = pytest.importorskip("interpret.glassbox")
    settings = dict(outer_bags=1, max_rounds=50, interactions=0, random_state=0)
    return (interpret.ExplainableBoostingRegressor(**settings).fit(x, Y),
            interpret.ExplainableBoostingClassifier(**settings).fit(x, LABELS))


# name: (regressor, classifier) fitted on ... and the rows in the form fitted on
FITS = {
    "array": lambda: ((Ridge().fit(X, Y), LogisticRegression().fit(X, LABELS)), X),
    "pipeline on an array": lambda: ((make_pipeline(StandardScaler(), Ridge()).fit(X, Y),
                                      make_pipeline(StandardScaler(), LogisticRegression()).fit(X, LABELS)), X),
    # the EBM names an array's columns feature_0000, ... and warns of a
    # frame of other names
    "EBM on an array": lambda: (ebm_pair(X), X),
    "frame": lambda: ((Ridge().fit(FRAME, Y), LogisticRegression().fit(FRAME, LABELS)), FRAME),
}


def resilience_single(reg, clf, x):
    r = R.ResilienceSingle(reg, alpha=0.2)
    r.fit(x, Y, feature_id=1)
    return r.wsp, r.p, list(r.worst_sample_ind)


def resilience_sweep(reg, clf, x):
    r = R.Resilience({"reg": reg, "clf": clf}, feature_names=NAMES)
    r.fit({"reg": x, "clf": x}, {"reg": Y, "clf": LABELS})
    return r.diagnose()


def perturbation(reg, clf, x):
    r = R.PerturbResilience({"reg": reg}, perturb_alpha=0.2, feature_names=NAMES)
    r.fit({"reg": x}, {"reg": Y})
    return r.diagnose()


def reliability(model, y):
    def run(reg, clf, x):
        np.random.seed(0)  # the regressor's calibration split is unseeded
        front = tb.Reliability(reg if model == "reg" else clf, feature_names=NAMES)
        front.fit(x[:200], y[:200], x[200:], y[200:])
        return {k: np.asarray(v).tolist() for k, v in front.diagnose().items()}
    return run


def band(reg, clf, x):
    np.random.seed(0)
    b = tb.Reliability_without_uncertain(reg)
    b.fit(x, Y)
    return b.pred_up.tolist(), b.pred_low.tolist()


def weak_spot(method):
    def run(reg, clf, x):
        front = WeakSpot(reg, NAMES, method=method, min_support=5)
        front.fit(x[:200], Y[:200], x[200:], Y[200:])
        return front.diagnose("alpha", "beta")
    return run


def overfit(reg, clf, x):
    front = OverFit(reg, NAMES, method="histogram", min_support=5)
    front.fit(x[:200], Y[:200], x[200:], Y[200:])
    return front.diagnose("alpha")


def manual(reg, clf, x):
    box = {"alpha": {"lb": -0.5, "ub": 1.0}}
    return ManualSlicing(reg, feature_names=NAMES).analyze(x[:200], Y[:200], x[200:], Y[200:], box)


ENGINES = {
    "ResilienceSingle": resilience_single,
    "Resilience, a dict of models": resilience_sweep,
    "PerturbResilience": perturbation,
    "Reliability of a regressor": reliability("reg", Y),
    "Reliability of a classifier": reliability("clf", LABELS),
    "Reliability_without_uncertain": band,
    "WeakSpot histogram": weak_spot("histogram"),
    "WeakSpot tree": weak_spot("tree"),
    "OverFit": overfit,
    "ManualSlicing": manual,
}


@pytest.fixture(scope="module", params=list(FITS))
def fitted(request):
    return FITS[request.param]()


def assert_close(got, expected):
    # a frame's values may lie in another memory order than the array's, so
    # a model's sums may differ in their last bits
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(pd.DataFrame(got), pd.DataFrame(expected), check_exact=False, rtol=1e-9)
    elif isinstance(expected, dict):
        assert list(got) == list(expected)
        for key in expected:
            assert_close(got[key], expected[key])
    elif isinstance(expected, (list, tuple)) and any(isinstance(v, (dict, list, tuple, str)) for v in expected):
        assert len(got) == len(expected)
        for a, b in zip(got, expected):
            assert_close(a, b)
    elif isinstance(expected, str):
        assert got == expected
    else:
        np.testing.assert_allclose(np.asarray(got, dtype=float), np.asarray(expected, dtype=float), rtol=1e-9, atol=1e-12)


def name_warnings(run):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run()
    return result, [str(w.message) for w in caught if "feature names" in str(w.message)]


@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_frame_reaches_the_model_in_the_form_it_was_fitted_on(engine, fitted):
    (reg, clf), rows = fitted
    run = ENGINES[engine]
    got, said = name_warnings(lambda: run(reg, clf, FRAME))
    assert said == []
    expected, _ = name_warnings(lambda: run(reg, clf, rows))
    assert_close(got, expected)


def test_the_perturbed_copies_of_a_frame_are_frames_of_its_rows_and_columns():
    index = RNG.permutation(300) + 10
    frame = FRAME.set_index(index)
    reg = Ridge().fit(frame, Y)
    r = R.PerturbResilience({"reg": reg}, perturb_alpha=0.2, feature_names=NAMES)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r.fit({"reg": frame}, {"reg": Y})
    on_array = R.PerturbResilience({"reg": Ridge().fit(X, Y)}, perturb_alpha=0.2, feature_names=NAMES)
    on_array.fit({"reg": X}, {"reg": Y})
    assert_close(r.diagnose(), on_array.diagnose())
