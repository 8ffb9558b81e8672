"""What the engines and explainers give on columns that stand for numbers in
a form numpy keeps apart, and on columns beside the analysed feature that
cannot be read as numbers: per case, "twin" where the result equals that of
the column's float64 (or bool) twin, else the error. Run it once per build,
in one shell command, to compare them:

    for b in BUILD_A BUILD_B .; do PYTHONPATH=$b .venv/bin/python benchmarks/bench_door_results.py; done

Cases: objects of Decimal and Fraction (a model fitted on the array), a
sparse column (Meaneffect and ALE, fitted on the array and on the frame),
bools held as objects (Meaneffect's grid, a model fitted on the frame), an
arrow null column beside the explained ones (ALE, fitted on the frame), and
periods, intervals and objects of complex numbers, bytes and dates beside
the analysed feature (a model fitted on the array): the error's first words.
"""

import datetime
import decimal
import fractions
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

import vantrel.diagnoser.frailscan as fs  # noqa: E402
import vantrel.diagnoser.gapprobe as gp  # noqa: E402
import vantrel.diagnoser.resilience as rs  # noqa: E402
import vantrel.diagnoser.trustband as tb  # noqa: E402
from vantrel.explainer.ale import ALE  # noqa: E402
from vantrel.explainer.meaneffect import Meaneffect  # noqa: E402

RNG = np.random.default_rng(0)
N = 300
A, B, K = RNG.normal(size=N), RNG.uniform(size=N), RNG.integers(0, 5, N)
Y = A + 2 * B + K + 0.1 * RNG.normal(size=N)
NAMES = ["a", "b", "k"]


def frame(k):
    return pd.DataFrame({"a": A, "b": B, "k": k})


def engines(model, x, feature):
    def weak_spot():
        e = fs.WeakSpot(model, feature_names=NAMES, method="histogram", min_support=10)
        e.fit(x.iloc[:150], Y[:150], x.iloc[150:], Y[150:])
        e.diagnose(feature_name0=feature)
        return e.weak_region_stats if hasattr(e, "weak_region_stats") else None

    def over_fit():
        e = gp.OverFit(model, feature_names=NAMES, method="tree", min_support=10)
        e.fit(x.iloc[:150], Y[:150], x.iloc[150:], Y[150:])
        e.diagnose(feature_name0=feature)
        return None

    def resilience():
        e = rs.ResilienceSingle(model, alpha=0.3, feature_names=NAMES)
        e.fit(x.iloc[150:], Y[150:], feature_name=feature)
        return None

    def reliability():
        np.random.seed(0)
        e = tb.Reliability(model)
        e.fit(x.iloc[:150], Y[:150], x.iloc[150:225], Y[150:225], x.iloc[225:], Y[225:])
        return None

    return {"WeakSpot": weak_spot, "OverFit": over_fit, "ResilienceSingle": resilience, "Reliability": reliability}


def explainers(model, x, feature):
    def meaneffect():
        m = Meaneffect(model, feature_names=list(x.columns), grid=5)
        m.fit(x)
        got = m.explain(feature)
        return [np.asarray(got["values"][0]), np.asarray(got["average"])]

    def ale():
        m = ALE(model, feature_names=list(x.columns), grid=5)
        m.fit(x)
        return [np.asarray(part, dtype=float) for part in m.explain(feature)]

    return {"Meaneffect": meaneffect, "ALE": ale}


def outcome(run):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return run(), None
    except Exception as error:  # noqa: BLE001 - reported as it comes
        return None, f"{type(error).__name__}: {str(error)[:110]}"


def same(a, b):
    if isinstance(a, list):
        return len(a) == len(b) and all(same(u, v) for u, v in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    return True


def compare(label, given, twin):
    got, got_error = outcome(given)
    want, want_error = outcome(twin)
    if want_error is not None:
        print(f"{label:58s} twin refused: {want_error}")
    elif got_error is not None:
        print(f"{label:58s} {got_error}")
    else:
        print(f"{label:58s} {'twin' if same(got, want) else 'DIFFERS from the twin'}")


def main():
    floats = K + 0.25
    on_array = DecisionTreeRegressor(max_depth=3, random_state=0).fit(np.c_[A, B, floats], Y)
    real = {"Decimal": [decimal.Decimal(repr(float(v))) for v in floats],
            "Fraction": [fractions.Fraction(4 * int(v) + 1, 4) for v in K]}
    for kind, values in real.items():
        given, twin = frame(pd.Series(values, dtype=object)), frame(floats)
        for feature in ("a", "k"):
            runs = {**engines(on_array, given, feature), **explainers(on_array, given, feature)}
            twins = {**engines(on_array, twin, feature), **explainers(on_array, twin, feature)}
            for name in runs:
                compare(f"{kind} objects, by {feature}: {name}", runs[name], twins[name])

    dense = np.where(K > 2, floats, 0.0)
    given, twin = frame(pd.arrays.SparseArray(dense, fill_value=0.0)), frame(dense)
    for on in ("array", "frame"):
        model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(twin if on == "frame" else twin.to_numpy(), Y)
        for name, run in explainers(model, given, "k").items():
            compare(f"Sparse[float64], fitted on the {on}: {name}", run, explainers(model, twin, "k")[name])

    flags = K > 2
    given, twin = frame(pd.Series(flags.tolist(), dtype=object)), frame(flags)
    model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(twin, Y)
    compare("bools as objects, fitted on the frame: Meaneffect grid", explainers(model, given, "k")["Meaneffect"],
            explainers(model, twin, "k")["Meaneffect"])

    twin = frame(floats).assign(z=np.nan)
    given = twin.assign(z=pd.Series(pd.arrays.ArrowExtensionArray(pa.nulls(N))))
    model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(twin, Y)
    for feature in ("a", "k"):
        compare(f"null[pyarrow] beside, fitted on the frame: ALE of {feature}", explainers(model, given, feature)["ALE"],
                explainers(model, twin, feature)["ALE"])

    on_array = DecisionTreeRegressor(max_depth=3, random_state=0).fit(np.c_[A, B, K], Y)
    beside = {"periods": pd.Series(pd.period_range("2024-01", periods=5, freq="M")[K]),
              "intervals": pd.Series(pd.interval_range(0, 5)[K]),
              "complex objects": pd.Series([complex(v, 1) for v in K], dtype=object),
              "bytes objects": pd.Series([str(v).encode() for v in K], dtype=object),
              "date objects": pd.Series([datetime.date(2024, 1, 1 + int(v)) for v in K], dtype=object)}
    for kind, column in beside.items():
        for name, run in engines(on_array, frame(column), "a").items():
            got, error = outcome(run)
            print(f"{kind + ' beside, by a: ' + name:58s} {error or 'runs'}")


if __name__ == "__main__":
    main()
