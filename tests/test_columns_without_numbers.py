"""A column that cannot be read as numbers, beside the columns an analysis
or chart reads, in every entry point that reads it as numbers: refused by
its name and what it holds, in this package's words, where Python's float()
or numpy would fail naming no column.  A category of intervals is what
``pd.cut`` gives; complex numbers come as objects from a database or a
hand-made list."""

import re
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import vantrel.diagnoser.frailscan as fs
import vantrel.diagnoser.resilience as rs
import vantrel.diagnoser.trustband as tb
from vantrel.data.holefill import Holefill
from vantrel.data.scoutplot import BivariatePlot, DataDescriber, UnivariatePlot
from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect

RNG = np.random.default_rng(5)
N = 240
A = RNG.normal(size=N)
B = RNG.uniform(size=N)
K = RNG.integers(0, 5, N)
Y = A + 2 * B + K + 0.3 * RNG.normal(size=N)
LABEL = (Y > np.median(Y)).astype(int)
TRAIN, TEST, CALIB = slice(0, 120), slice(120, 180), slice(180, 240)
NAMES = ["a", "b", "k"]

COLUMNS = {
    "interval category": lambda: pd.cut(pd.Series(K + 0.5), bins=np.arange(6)),
    "complex objects": lambda: pd.Series([complex(v, 1) for v in K], dtype=object),
}
HELD = {"interval category": "intervals", "complex objects": "complex numbers"}


def frame(column):
    return pd.DataFrame({"a": A, "b": B, "k": COLUMNS[column]()})


def on_array(classify=False):
    """A tree fitted on an array: the analyses call it with the frame's values
    as numbers."""
    tree = DecisionTreeClassifier if classify else DecisionTreeRegressor
    return tree(max_depth=3, random_state=0).fit(np.c_[A, B, K][TRAIN], (LABEL if classify else Y)[TRAIN])


def weak_spot(method):
    def run(x):
        engine = fs.WeakSpot(on_array(), feature_names=NAMES, method=method, min_support=10)
        engine.fit(x.iloc[TRAIN], Y[TRAIN], x.iloc[TEST], Y[TEST])
        engine.diagnose(feature_name0="a")
    return run


def reliability(classify):
    def run(x):
        y = LABEL if classify else Y
        tb.Reliability(on_array(classify)).fit(x.iloc[TRAIN], y[TRAIN], x.iloc[TEST], y[TEST],
                                               x.iloc[CALIB], y[CALIB])
    return run


def holefill(strategy):
    def run(x):
        x = x.assign(a=np.where(np.arange(N) % 7 == 0, np.nan, A))
        imputer = Holefill([0, 1, 2], [], numeric_imputation_strategy=strategy)
        imputer.fit(x, None)
        imputer.transform(x)
    return run


def level_codes(columns):
    return np.column_stack([pd.factorize(columns.iloc[:, 0])[0]])


def on_frame(x):
    """A tree fitted on the frame, reading the column by the codes of its
    values: the effect explainers call it with the frame itself."""
    reader = make_column_transformer((FunctionTransformer(level_codes), ["k"]), remainder="passthrough")
    return make_pipeline(reader, DecisionTreeRegressor(max_depth=3, random_state=0)).fit(x.iloc[TRAIN], Y[TRAIN])


def effect(explainer, model_of, feature):
    def run(x):
        one = explainer(model_of(x), feature_names=NAMES)
        one.fit(x)
        one.explain(feature)
    return run


NUM, CAT = {"type": "numerical"}, {"type": "categorical"}
ENTRIES = {
    **{f"weak regions, {method}": weak_spot(method) for method in ("tree", "hdr", "xgb", "histogram")},
    "resilience": lambda x: rs.Resilience(on_array(), alpha_step=0.2, feature_names=NAMES).fit(x.iloc[TEST], Y[TEST]),
    "resilience of the worst rows": lambda x: rs.ResilienceSingle(on_array(), alpha=0.3, feature_names=NAMES).fit(
        x.iloc[TEST], Y[TEST], feature_name="a"),
    "perturbation sweep": lambda x: rs.PerturbResilience({"m": on_array()}, alpha_step=0.5,
                                                         feature_names=["a", "b"]).fit({"m": x.iloc[TEST]},
                                                                                      {"m": Y[TEST]}),
    "reliability": reliability(False),
    "reliability of a classifier": reliability(True),
    "reliability without the uncertain rows": lambda x: tb.Reliability_without_uncertain(on_array(True)).fit(
        x.iloc[TEST], LABEL[TEST]),
    "describe": lambda x: DataDescriber(x).describe(),
    "describe_onetype as numbers": lambda x: DataDescriber(x).describe_onetype({"a": NUM, "b": NUM, "k": NUM}),
    "scatter chart": lambda x: BivariatePlot(x, {"a": NUM, "k": NUM}).plot(["a", "k"]),
    "count bars": lambda x: UnivariatePlot(x, {"k": CAT}).plot(["k"]),
    "stacked bars": lambda x: BivariatePlot(x, {"k": CAT, "b": CAT}).plot(["k", "b"]),
    "Holefill median": holefill("median"),
    "Holefill mean": holefill("mean"),
    **{f"{explainer.__name__}, model fitted on an array": effect(explainer, lambda x: on_array(), "a")
       for explainer in (Meaneffect, ALE)},
    **{f"{explainer.__name__} of the column, model fitted on the frame": effect(explainer, on_frame, "k")
       for explainer in (Meaneffect, ALE)},
}
# where the column is read as levels, not numbers, intervals are described
# and counted as such
RUNS = {("describe", "interval category"), ("count bars", "interval category"),
        ("stacked bars", "interval category")}


@pytest.mark.parametrize("column", list(COLUMNS))
@pytest.mark.parametrize("entry", list(ENTRIES))
def test_a_column_without_numbers_is_refused_by_its_name_and_what_it_holds(entry, column):
    run = ENTRIES[entry]
    np.random.seed(0)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if (entry, column) in RUNS:
                run(frame(column))
                return
            with pytest.raises((ValueError, TypeError)) as refused:
                run(frame(column))
    finally:
        plt.close("all")
    message = str(refused.value)
    assert re.search(r"column 'k'.* holds %s\b" % HELD[column], message), message
    assert "float()" not in message and "not supported" not in message, message
