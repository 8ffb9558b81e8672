"""Region tables read as printed hold the test rows they count.

Scaled data, as every diagnostics call slices it, puts bounds where six
decimals name other rows: a min-max scaled top level of 11/15 = 0.7333333333
printed 0.733333 under a closed "name]" leaves the rows at that level out, a
standardised minimum whose six-decimal text lies above it leaves the rows at
the minimum out.  Every way a table is shown (print, to_string, to_html, the
notebook's HTML, the front's show) is read back and recounted here."""

import contextlib
import io
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor

import vantrel.diagnoser
from vantrel.diagnoser import frailscan, gapprobe

NAMES = ["level", "other"]


def level_rows(seed=3, n=400):
    """Memory sizes 1 to 16 GB and a noise feature; the test rows stop at 12
    GB and the target is noisy at the smallest and the largest sizes."""
    rng = np.random.default_rng(seed)
    level = rng.integers(1, 17, n).astype(float)
    other = rng.normal(size=n)
    test = np.zeros(n, dtype=bool)
    test[rng.choice(n, n // 4, replace=False)] = True
    level[test & (level > 12)] = 12
    noise = np.where((level <= 2) | (level >= 11), 2.0, 0.1)
    y = other + 0.2 * level + noise * rng.normal(size=n)
    return np.c_[level, other], y, test


@pytest.fixture(scope="module")
def scaled_levels():
    x, y, test = level_rows()
    made = {}
    for name, scaler in (("minmax", MinMaxScaler()), ("standard", StandardScaler())):
        xs = scaler.fit_transform(x)
        train_x, test_x = xs[~test], xs[test]
        made[name] = dict(
            train_x=train_x, train_y=y[~test], test_x=test_x, test_y=y[test],
            deep=DecisionTreeRegressor(max_depth=3, random_state=0).fit(train_x, y[~test]),
            shallow=DecisionTreeRegressor(max_depth=1, random_state=0).fit(train_x, y[~test]))
    return made


def test_the_levels_are_where_six_decimals_mislead(scaled_levels):
    top = scaled_levels["minmax"]["test_x"][:, 0].max()
    assert top == pytest.approx(11 / 15, abs=1e-15) and float("%.6f" % top) < top
    low, high = scaled_levels["standard"]["test_x"][:, 0].min(), scaled_levels["standard"]["test_x"][:, 0].max()
    assert float("%.6f" % low) > low and float("%.6f" % high) < high


FRONTS = {"WeakSpot": (frailscan, "deep"), "OverFit": (gapprobe, "deep"), "UnderFit": (gapprobe, "shallow")}
CASES = ([("WeakSpot", m, ("level",)) for m in ("histogram", "hdr", "tree", "xgb")]
         + [("WeakSpot", m, ("other", "level")) for m in ("histogram", "hdr", "tree")]
         + [("OverFit", m, fs) for m in ("histogram", "tree") for fs in (("level",), ("level", "other"))]
         + [("UnderFit", m, ("other", "level")) for m in ("histogram", "tree")])


def fitted_front(data, front, method):
    module, model = FRONTS[front]
    engine = getattr(module, front)(data[model], feature_names=NAMES, method=method, min_support=5,
                                    threshold_ratio=1.1)
    engine.fit(data["train_x"], data["train_y"], data["test_x"], data["test_y"])
    return engine


def region_records(engine):
    diag = engine.diag
    return diag.weak_region_stats if hasattr(diag, "weak_region_stats") else diag.detected_region_stats


def shown_texts(engine, features):
    """Every text a person may read the table in."""
    with contextlib.redirect_stdout(io.StringIO()):
        table = engine.diagnose(*features)["regions"]
    assert isinstance(table, pd.DataFrame), table
    out = io.StringIO()
    # every column shown, the wide tables wrapped at 80 characters
    with contextlib.redirect_stdout(out), pd.option_context("display.max_columns", None):
        engine.show(*features)
        printed = str(table)
    cut_off, shown = out.getvalue().split("\n", 1)
    assert "cut-off" in cut_off
    with pd.option_context("display.width", 100000, "display.max_columns", None):
        wide = table.to_string()
    return table, {"print": ("text", printed), "to_string": ("text", wide), "show": ("text", shown),
                   "to_html": ("html", table.to_html()), "notebook": ("html", table._repr_html_())}


@pytest.mark.parametrize("scaling", ["minmax", "standard"])
@pytest.mark.parametrize("front, method, features", CASES)
def test_printed_bounds_hold_the_test_rows_counted(scaled_levels, printed_regions, scaling, front, method,
                                                   features):
    data = scaled_levels[scaling]
    engine = fitted_front(data, front, method)
    table, texts = shown_texts(engine, features)
    columns = [NAMES.index(f) for f in features]
    for how, (kind, text) in texts.items():
        rows = getattr(printed_regions, kind)(text)
        assert len(rows) == len(table), how
        for cells in rows:
            inside = printed_regions.inside(data["test_x"], cells, features, columns)
            assert inside.sum() == int(cells["#Test"]), (how, cells)
    # the numbers the table holds are the records' exact bounds, and select the same rows as the text
    records = region_records(engine)
    assert len(records) == len(table)
    for k, record in enumerate(records):
        held = {name: v for name, v in zip(table.columns, table.iloc[k]) if not pd.isna(v)}
        for j, f in enumerate(features, 1):
            assert held["[" + f] == record["lb%d" % j]
            assert held.get(f + ")", held.get(f + "]")) == record["ub%d" % j]
        cells = {name: "NaN" if pd.isna(v) else repr(float(v)) for name, v in zip(table.columns, table.iloc[k])}
        inside = printed_regions.inside(data["test_x"], cells, features, columns)
        assert inside.sum() == table["#Test"].iloc[k] == record["#Test"]


@pytest.mark.parametrize("scaling, bound, text", [
    # the closed top at 11/15: up, not down to 0.733333
    ("minmax", "level]", "0.733334"),
    # the standardised minimum: down, so that its rows stay in
    ("standard", "[level", "-1.670373"),
    # the standardised maximum of the test rows under a closed top: up
    ("standard", "level]", "0.842325"),
])
def test_bounds_at_the_extremes_keep_six_decimals_rounded_outwards(scaled_levels, scaling, bound, text):
    data = scaled_levels[scaling]
    with contextlib.redirect_stdout(io.StringIO()):
        table = fitted_front(data, "WeakSpot", "tree").diagnose("level")["regions"]
    with pd.option_context("display.width", 100000, "display.max_columns", None):
        assert text in table.to_string()
    # the table holds the extreme itself, printed rounded outwards
    column = data["test_x"][:, 0]
    extreme = column.min() if bound[0] == "[" else column.max()
    assert extreme in set(table[bound]) and float(text) not in set(table[bound])
    assert abs(float(text) - extreme) < 1e-6


class LevelBlind(RegressorMixin, BaseEstimator):
    """Predicts the second feature: exact where the target is, blind to the first."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.asarray(x)[:, 1]


def test_a_bound_between_close_values_prints_the_digits_that_tell_them_apart(printed_regions):
    # the noisy level 4e-7 above a calm one: at six decimals the region's
    # lower bound between them reads 0.600000 and takes the calm rows in
    rng = np.random.default_rng(0)
    level = rng.choice([0.0, 0.3, 0.6, 0.6000004, 1.0], 800)
    other = rng.normal(size=800)
    x = np.c_[level, other]
    y = other + np.where(level == 0.6000004, 3 * rng.normal(size=800), 0.0)
    front = frailscan.WeakSpot(LevelBlind().fit(x, y), feature_names=NAMES, method="histogram",
                               min_support=5)
    front.fit(x[:400], y[:400], x[400:], y[400:])
    with contextlib.redirect_stdout(io.StringIO()):
        table = front.diagnose("level")["regions"]
    assert isinstance(table, pd.DataFrame), table
    with pd.option_context("display.width", 100000, "display.max_columns", None):
        rows = printed_regions.text(table.to_string())
    for cells in rows:
        inside = printed_regions.inside(x[400:], cells, ["level"], [0])
        assert inside.sum() == int(cells["#Test"]), cells
    assert any(len(cells["[level"].split(".")[1]) > 6 for cells in rows)


def test_region_table_keeps_its_printing_through_selections_and_pickles(scaled_levels):
    data = scaled_levels["minmax"]
    with contextlib.redirect_stdout(io.StringIO()):
        table = fitted_front(data, "WeakSpot", "tree").diagnose("level")["regions"]
    assert type(table) is frailscan.RegionTable and isinstance(table, pd.DataFrame)
    # one class for both modules, found again by pickle where its name says
    cls = frailscan.RegionTable
    assert gapprobe.RegionTable is cls and gapprobe.RegionSeries is frailscan.RegionSeries
    assert cls.__bases__ == (pd.DataFrame,) and frailscan.RegionSeries.__bases__ == (pd.Series,)
    assert (cls.__module__, cls.__qualname__) == ("vantrel.diagnoser", "RegionTable")
    assert vantrel.diagnoser.RegionTable is cls and vantrel.diagnoser.RegionSeries is frailscan.RegionSeries
    made_by = vars(cls)["_constructor"]
    assert isinstance(made_by, property) and made_by.fget.__qualname__ == "RegionTable._constructor"
    assert list(table._bound_columns) == [c for c in table.columns if c[0] == "[" or c[-1] in ")]"]
    closed = table[table["level]"].notna()]
    for kept in (closed, table.head(5), table.sort_values("#Test"), table.copy(),
                 pickle.loads(pickle.dumps(closed))):
        assert type(kept) is frailscan.RegionTable
    assert "0.733334" in closed.to_string() and "0.733334" in pickle.loads(pickle.dumps(closed)).to_string()
    # the cells hold the exact top; row order, labels and copies do not change what prints
    top = data["test_x"][:, 0].max()
    assert (closed["level]"] == top).all()
    with pd.option_context("display.width", 100000, "display.max_columns", None):
        text = table.to_string().splitlines()
        by_label = dict(zip(table.index, text[1:]))
        for kept in (table.sort_values("#Test"), table.iloc[::-1], pickle.loads(pickle.dumps(table)), table.copy()):
            assert kept.to_string().splitlines()[1:] == [by_label[k] for k in kept.index]
        # labels no longer the table's: the bounds found by their exact value
        renumbered = table.iloc[::-1].reset_index(drop=True)
        assert [line.split()[1:] for line in renumbered.to_string().splitlines()[1:]] == \
            [line.split()[1:] for line in text[:0:-1]]
    # a number the user put in is printed as it is, never as the printed value of another
    changed = closed.copy()
    changed.loc[changed.index[0], "level]"] = top - 1e-9
    assert repr(float(top - 1e-9)) in changed.to_string() and "0.733334" not in changed.to_string().splitlines()[1]
    worded = closed.astype({"level]": object})
    worded.loc[worded.index[0], "level]"] = "top"
    assert worded.to_string().splitlines()[1].split()[3] == "top"
    # the caller's formatters win for their columns; a list by position is the caller's alone
    assert "top" in closed.to_string(formatters={"level]": lambda v: "top"})
    assert "0.733334" in closed.to_string(formatters={"Gap": "{:.2f}".format})
    plain = ["{:.2f}".format] * closed.shape[1]
    assert "0.73 " in closed.to_string(formatters=plain) + " "
    # a statistic column is printed as pandas prints it
    assert "%.6f" % closed["Gap"].iloc[0] in closed.to_string()
