"""Every region a weak-spot, overfit or underfit table shows holds exactly the
test rows its printed bounds name, each row in one region, and is worse than
the cut-off on them: the table is read as printed, "[a" with "b)" or "b]"."""

import contextlib
import io

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

from vantrel.workflow import DataSet, Experiment  # noqa: E402


def years_frame():
    # Seven year levels, the 9- and 13-year rows answered at random.
    rng = np.random.default_rng(0)
    n = 6000
    years = rng.choice([0.5, 2.5, 6.0, 9.0, 13.0, 16.5, 23.0], n)
    other = rng.normal(size=n)
    p = np.clip(np.where((years == 9.0) | (years == 13.0), 0.5, 0.1 + 0.02 * other), 0, 1)
    return pd.DataFrame({"years": years, "other": other, "y": np.where(rng.random(n) < p, "yes", "no")})


def flag_frame():
    # A 0/1 feature whose 1-rows (its largest value) are answered at random.
    rng = np.random.default_rng(1)
    n = 2000
    flag = (rng.random(n) < 0.15).astype(float)
    other = np.round(rng.normal(size=n), 1)
    p = np.where(flag == 1, 0.5, 1 / (1 + np.exp(-4 * other)))
    return pd.DataFrame({"flag": flag, "other": other, "y": (rng.random(n) < p).astype(int)})


def level_frame():
    # Three levels: the few middle rows answered at random, the many top rows well.
    rng = np.random.default_rng(2)
    n = 2000
    level = rng.choice([0.0, 1.0, 2.0], n, p=[0.6, 0.05, 0.35])
    other = np.round(rng.normal(size=n), 1)
    p = np.where(level == 1, 0.5, 1 / (1 + np.exp(-4 * other)))
    return pd.DataFrame({"level": level, "other": other, "y": (rng.random(n) < p).astype(int)})


def noisy_flag_frame():
    # A regression whose 1-rows of a 0/1 feature carry most of the noise.
    rng = np.random.default_rng(3)
    n = 1500
    flag = (rng.random(n) < 0.3).astype(float)
    other = np.round(rng.uniform(-2, 2, n), 1)
    y = other + rng.normal(size=n) * np.where(flag == 1, 2.0, 0.2)
    return pd.DataFrame({"flag": flag, "other": other, "y": y})


FRAMES = {"years": (years_frame, "Classification"), "flag": (flag_frame, "Classification"),
          "level": (level_frame, "Classification"), "noisy flag": (noisy_flag_frame, "Regression")}


@pytest.fixture(scope="module")
def experiments():
    made = {}

    def get(name):
        if name not in made:
            make, task = FRAMES[name]
            data = DataSet(make())
            data.data_prepare(target_feature="y", task_type=task)
            data.preprocessing("minmax")
            data.prepare_splits(0.2, 5, 0)
            exp = Experiment(data)
            if task == "Classification":
                exp.register_model(LogisticRegression().fit(data.train_x, data.train_y), name="m")
            else:
                # a memorising tree overfits the noisy rows, a shallow one underfits them
                for name, depth in (("m", None), ("shallow", 3)):
                    tree = DecisionTreeRegressor(max_depth=depth, random_state=0)
                    exp.register_model(tree.fit(data.train_x, data.train_y), name=name)
            made[name] = exp
        return made[name]

    yield get
    plt.close("all")


def printed_rows(table):
    """The table's rows as printed: {column header: printed text}."""
    with pd.option_context("display.width", 100000, "display.max_columns", None):
        lines = table.to_string().splitlines()
    header = lines[0].split()
    return [dict(zip(header, line.split()[1:])) for line in lines[1:]]


def printed_box(row, features, extremes):
    """Per feature (lower, upper, closed) as printed: an upper bound stands
    under "name)" when open and "name]" when closed.  A bound printed as the
    column's smallest or largest value, to the printed digits, is that value."""
    box = []
    for f, (lo, hi) in zip(features, extremes):
        opened, closed = row.get(f + ")", "NaN"), row.get(f + "]", "NaN")
        assert (opened == "NaN") != (closed == "NaN"), row
        bounds = [float(row["[" + f]), float(closed if opened == "NaN" else opened)]
        bounds = [lo if abs(b - lo) < 5e-7 else hi if abs(b - hi) < 5e-7 else b for b in bounds]
        box.append((bounds[0], bounds[1], opened == "NaN"))
    return box


def rows_in(x, box, columns):
    inside = np.ones(len(x), dtype=bool)
    for (lo, hi, closed), j in zip(box, columns):
        v = x[:, j]
        inside &= (v >= lo) & ((v <= hi) if closed else (v < hi))
    return inside


CASES = [
    # the reported table: the booster's cuts read as the 6-to-9-year rows
    ("years", "frailscan", "xgb", ["years"]),
    # a 0/1 feature: the region of its top value printed open
    ("flag", "frailscan", "histogram", ["flag"]),
    ("flag", "frailscan", "hdr", ["flag"]),
    ("flag", "frailscan", "tree", ["flag"]),
    ("flag", "frailscan", "xgb", ["flag"]),
    ("flag", "frailscan", "histogram", ["flag", "other"]),
    ("flag", "frailscan", "tree", ["flag", "other"]),
    ("flag", "frailscan", "xgb", ["flag", "other"]),
    # the booster's cell below the top level took in the top level's rows
    ("level", "frailscan", "xgb", ["level"]),
    ("level", "frailscan", "xgb", ["level", "other"]),
    ("level", "overfitting_detection", "tree", ["level", "other"]),
    ("noisy flag", "overfitting_detection", "histogram", ["flag"]),
    ("noisy flag", "overfitting_detection", "tree", ["flag"]),
    ("noisy flag", "underfitting_detection", "histogram", ["flag", "other"]),
    ("noisy flag", "underfitting_detection", "histogram", ["other", "flag"]),
    ("noisy flag", "underfitting_detection", "tree", ["flag", "other"], "shallow"),
    ("noisy flag", "overfitting_detection", "histogram", ["flag", "other"]),
    ("noisy flag", "overfitting_detection", "tree", ["flag", "other"]),
]


@pytest.mark.parametrize("frame, operation, method, features, model",
                         [case if len(case) == 5 else case + ("m",) for case in CASES])
def test_printed_regions_hold_the_rows_they_name(experiments, frame, operation, method, features, model):
    exp = experiments(frame)
    with contextlib.redirect_stdout(io.StringIO()):
        engine = getattr(exp, operation)(model, fidx1=features[0], fidx2=features[1] if len(features) > 1 else None,
                                         method=method, min_support=5)
        result = engine.diagnose(*features)
    table, diag = result["regions"], engine.diag
    assert isinstance(table, pd.DataFrame), table
    columns = [list(diag.feature_names).index(f) for f in features]
    test_x, test_y = np.asarray(engine.test_x, dtype=float), np.asarray(engine.test_y)
    train_x, train_y = np.asarray(engine.train_x, dtype=float), np.asarray(engine.train_y)
    name, sign, threshold = diag.score_name, diag._sign, result["threshold"]

    def score(x, y, inside):
        return diag.scoring(y[inside], diag.estimator.predict(x[inside])).mean()

    taken = np.zeros(len(test_x), dtype=int)
    for row in printed_rows(table):
        box = printed_box(row, features, [(test_x[:, j].min(), test_x[:, j].max()) for j in columns])
        inside = rows_in(test_x, box, columns)
        assert inside.sum() == int(row["#Test"]), row
        taken += inside
        test_score = score(test_x, test_y, inside)
        assert test_score == pytest.approx(float(row["test_" + name]), abs=1e-6), row
        if operation == "frailscan":
            assert sign * test_score <= sign * threshold, row
        else:
            gap = test_score - score(train_x, train_y, rows_in(train_x, box, columns))
            assert sign * gap <= sign * threshold, row
    assert taken.max() <= 1


def memory_frame(seed):
    # memory sizes 1 to 16 GB, the answers noisy at the smallest and largest
    rng = np.random.default_rng(seed)
    n = 600
    ram = rng.integers(1, 17, n).astype(float)
    other = rng.normal(size=n)
    noise = np.where((ram <= 2) | (ram >= 15), 2.0, 0.1)
    return pd.DataFrame({"ram": ram, "other": other, "y": other + 0.2 * ram + noise * rng.normal(size=n)})


@pytest.mark.parametrize("operation, method", [("frailscan", "tree"), ("frailscan", "histogram")])
def test_displayed_tables_of_standardised_data_hold_the_rows_they_name(printed_regions, operation, method):
    # standardised, the smallest memory size of the test rows lies just below its six-decimal
    # text and the largest just above it
    data = DataSet(memory_frame(7))
    data.data_prepare(target_feature="y", task_type="Regression")
    data.preprocessing("standard")
    data.prepare_splits(0.2, 5, 0)
    test_x = np.asarray(data.test_x, dtype=float)
    low = test_x[:, 0].min()
    assert float("%.6f" % low) > low and float("%.6f" % test_x[:, 0].max()) < test_x[:, 0].max()
    exp = Experiment(data)
    exp.register_model(DecisionTreeRegressor(max_depth=4, random_state=0).fit(data.train_x, data.train_y),
                       name="m")
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pd.option_context("display.max_columns", None):
        getattr(exp, operation)("m", fidx1="ram", method=method, min_support=5)
    cut_off, shown = out.getvalue().split("\n", 1)
    rows = printed_regions.text(shown)
    for cells in rows:
        assert printed_regions.inside(test_x, cells, ["ram"], [0]).sum() == int(cells["#Test"]), cells
    # a region reaches the smallest or the largest size
    assert any(float(cells["[ram"]) <= low or cells.get("ram]", "NaN") != "NaN" for cells in rows)
