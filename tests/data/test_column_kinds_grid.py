"""Every kind of column through every entry point of the data modules, each
beside the numpy column it stands for: the same result, or the same refusal
naming the column."""

import warnings

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt

from vantrel._testing.column_kinds import ColumnKind, available, kind, missing_rows
from vantrel.data.holefill import Holefill
from vantrel.data.scoutplot import (BivariatePlot, CorrelationGraphPlot, DataDescriber, HisDensityPlot, MatrixPlot,
                                    MultivariatePlot, UnivariatePlot)
from vantrel.data.utils import auto_type_classification

N = 12
CHART_ROWS = 6
KINDS = available()


def numpy_of_its_own(k):
    made, numpy = k.make(N), k.numpy(N)
    return made.dtype == numpy.dtype and made.equals(numpy)


# a numpy column beside itself would show nothing: the grid's cells are the
# other kinds
READ = [k for k in KINDS if not numpy_of_its_own(k)]
READ_IDS = [k.name for k in READ]
# a category column with no category at all holds no value, as the other
# kinds with none: it is described and drawn as a column of NaN
NO_CATEGORY = ColumnKind("category of no category", "missing",
                         lambda n: pd.Series(pd.Categorical([None] * n, categories=[])),
                         lambda n: pd.Series(np.full(n, np.nan)), gaps=True)
DRAWN = READ + [NO_CATEGORY]
DRAWN_IDS = [k.name for k in DRAWN]
NUM = {"type": "numerical"}
CAT = {"type": "categorical"}
OTHER = np.round(np.sin(np.arange(N) * 1.3) * 5 + 10, 3)


LEVELS = np.array(["a", "b", "c"], dtype=object)


def frame_of(column):
    n = len(column)
    return pd.DataFrame({"v": column.reset_index(drop=True), "x": OTHER[:n], "k": LEVELS[np.arange(n) % 3]})


def level_equivalent(kind, n):
    """The numpy column a chart of levels is compared with: ints with a
    missing value keep their levels as ints, as a column of ints held as
    objects among NaN does, where floats would label them 1.0, 2.0."""
    expected = kind.numpy(n)
    if kind.family == "int" and kind.gaps and n > 1:
        out = pd.Series(kind.numpy(n).to_numpy().astype(object))
        present = ~missing_rows(n)
        out[present] = [int(v) for v in out[present]]
        return out.astype(object)
    return expected


def same(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return (isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
                and same(a.tolist(), b.tolist()))
    if isinstance(a, pd.DataFrame):
        return isinstance(b, pd.DataFrame) and a.equals(b) and list(a.columns) == list(b.columns)
    if type(a) is not type(b):
        return False
    try:
        if a == b:
            return True
    except (TypeError, ValueError):
        return False
    # NaN and NaT, each equal to nothing
    return bool(pd.api.types.is_scalar(a) and pd.isna(a) and pd.isna(b))


_NUMPY_OUTCOMES = {}


def numpy_outcome(entry, run, frame):
    """``outcome`` of a frame of numpy columns, once per entry point and frame
    (many kinds stand for the same numpy column)."""
    key = (entry, tuple(map(str, frame.dtypes)), repr(frame.to_dict("list")))
    if key not in _NUMPY_OUTCOMES:
        _NUMPY_OUTCOMES[key] = outcome(run, frame)
    return _NUMPY_OUTCOMES[key]


def outcome(run, frame):
    """What an entry point gives for a frame: its result, or the refusal
    (its type and message)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return ("result", run(frame))
        except Exception as e:  # compared with the numpy column's refusal
            return ("refused", type(e), str(e))


def drawn():
    """The artists of every open figure, then closes them."""
    out = []
    for number in plt.get_fignums():
        fig = plt.figure(number)
        for ax in fig.axes:
            out.append({
                "patches": [tuple(np.round(p.get_extents().bounds, 6)) for p in ax.patches],
                "lines": [np.round(line.get_xydata(), 9).tolist() for line in ax.lines],
                "collections": [np.round(np.asarray(c.get_offsets(), dtype=float), 9).tolist()
                                for c in ax.collections],
                "arrays": [np.ma.filled(np.asarray(c.get_array(), dtype=float), np.nan).round(9).tolist()
                           for c in ax.collections if c.get_array() is not None],
                "texts": [t.get_text() for t in ax.get_xticklabels() + ax.get_yticklabels()]
                + [ax.get_title(), ax.get_xlabel(), ax.get_ylabel()] + [t.get_text() for t in ax.texts],
            })
    plt.close("all")
    return out


def chart(draw):
    def run(frame):
        plt.close("all")
        try:
            draw(frame)
        except Exception:
            plt.close("all")
            raise
        return drawn()
    return run


DESCRIBED = {
    "describe": lambda f: DataDescriber(f).describe(),
    "describe_onetype numerical": lambda f: DataDescriber(f).describe_onetype({"v": NUM, "x": NUM, "k": CAT}),
    "describe_onetype categorical": lambda f: DataDescriber(f).describe_onetype({"v": CAT, "x": NUM, "k": CAT}),
    "chart-data summary": lambda f: DataDescriber(f).scoutplot_describe(),
    "histogram data": lambda f: HisDensityPlot().plot(f["v"][f["v"].notna()], jupyter=False, unique_num=4),
    "histogram data, three bins": lambda f: HisDensityPlot().plot(f["v"][f["v"].notna()], jupyter=True,
                                                                  unique_num=40),
}

CHARTS = {
    "density histogram": (lambda f: UnivariatePlot(f, {"v": NUM}).plot(["v"]), False),
    "count bars": (lambda f: UnivariatePlot(f, {"v": CAT}).plot(["v"]), True),
    "box chart": (lambda f: BivariatePlot(f, {"v": CAT, "x": NUM}).plot(["v", "x"]), True),
    "scatter chart": (lambda f: BivariatePlot(f, {"v": NUM, "x": NUM}).plot(["x", "v"]), False),
    "stacked bars": (lambda f: BivariatePlot(f, {"v": CAT, "k": CAT}).plot(["v", "k"]), True),
}


@pytest.mark.parametrize("entry", list(DESCRIBED))
@pytest.mark.parametrize("kind", DRAWN, ids=DRAWN_IDS)
def test_description_of_each_kind_is_that_of_its_numpy_column(kind, entry):
    run = DESCRIBED[entry]
    for n in (N, 1):
        got = outcome(run, frame_of(kind.make(n)))
        expected = numpy_outcome(entry, run, frame_of(kind.numpy(n)))
        assert same(got, expected), (n, got, expected)


@pytest.mark.parametrize("entry", list(CHARTS))
@pytest.mark.parametrize("kind", DRAWN, ids=DRAWN_IDS)
def test_charts_of_each_kind_are_those_of_its_numpy_column(kind, entry):
    draw, levels = CHARTS[entry]
    # few rows, as each chart's time goes mostly to laying out its ticks
    equivalent = level_equivalent(kind, CHART_ROWS) if levels else kind.numpy(CHART_ROWS)
    got = outcome(chart(draw), frame_of(kind.make(CHART_ROWS)))
    expected = numpy_outcome(entry, chart(draw), frame_of(equivalent))
    assert same(got, expected), (got, expected)


@pytest.mark.parametrize("kind", DRAWN, ids=DRAWN_IDS)
def test_type_guessed_for_each_kind_is_that_of_its_numpy_column(kind):
    for n in (N, 1):
        assert auto_type_classification(kind.make(n)) == auto_type_classification(kind.numpy(n)), n


def test_correlation_charts_and_pair_plot_of_every_kind_are_those_of_the_numpy_columns():
    made = pd.DataFrame({k.name: k.make(N) for k in KINDS + [NO_CATEGORY]}).assign(x=OTHER)
    numpy = pd.DataFrame({k.name: k.numpy(N) for k in KINDS + [NO_CATEGORY]}).assign(x=OTHER)
    graph, numpy_graph = CorrelationGraphPlot(made), CorrelationGraphPlot(numpy)
    assert list(graph.feature_names) == list(numpy_graph.feature_names)
    np.testing.assert_array_equal(graph.corr, numpy_graph.corr)
    # the charts themselves, of one kind of each family beside a number column
    drawn_kinds = [next(k.name for k in KINDS if k.family == family and k.gaps == gaps)
                   for family in ("float", "int", "bool", "text", "category-number", "date")
                   for gaps in (False, True)] + [k.name for k in KINDS if k.arrow and k.family == "bool"]
    drawn_kinds.append(NO_CATEGORY.name)
    made, numpy = made[drawn_kinds + ["x"]], numpy[drawn_kinds + ["x"]]
    # bools of every kind and numbers held as objects are among the correlated columns
    for name in ("bool[pyarrow]", "bool[pyarrow] null", "boolean NA", "object bools NaN", "object floats NA",
                 "object ints None", "Int64 NA", "double[pyarrow] null"):
        if name in made:
            assert name in list(graph.feature_names)
    for plot_type in ("Correlation Heatmap", "Correlation Graph"):
        assert same(chart(lambda f: MultivariatePlot(f).plot(None, plot_type))(made),
                    chart(lambda f: MultivariatePlot(f).plot(None, plot_type))(numpy))
    numbers = [name for name in drawn_kinds if name != NO_CATEGORY.name and kind(name).family in ("float", "bool")][:3]
    assert same(chart(lambda f: MatrixPlot(f).plot(numbers + ["x"]))(made),
                chart(lambda f: MatrixPlot(f).plot(numbers + ["x"]))(numpy))
    assert NO_CATEGORY.name in list(graph.feature_names)
    assert same(outcome(chart(lambda f: MatrixPlot(f).plot([NO_CATEGORY.name, "x"])), made),
                outcome(chart(lambda f: MatrixPlot(f).plot([NO_CATEGORY.name, "x"])), numpy))


def with_holes(n):
    x = OTHER[:n].copy()
    x[0] = np.nan
    return x


@pytest.mark.parametrize("strategy", ["median", "mean", "most_frequent", "constant"])
@pytest.mark.parametrize("kind", READ, ids=READ_IDS)
def test_holefill_fills_each_kind_as_its_numpy_column(kind, strategy):
    def run(frame):
        imputer = Holefill([0, 1], [], numeric_imputation_strategy=strategy)
        imputer.fit(frame, None)
        return imputer.transform(frame)

    for n in (N, 1):
        made, numpy = kind.make(n).reset_index(drop=True), kind.numpy(n)
        got = outcome(run, pd.DataFrame({"x": with_holes(n), "v": made}))
        expected = numpy_outcome(strategy, run, pd.DataFrame({"x": with_holes(n), "v": numpy}))
        assert same(got, expected), (n, got, expected)
        if got[0] == "result":
            # no text put into a column that held none
            filled = got[1][:, 1]
            assert not any(isinstance(v, str) for v in filled) or kind.family in ("text", "category-text")
