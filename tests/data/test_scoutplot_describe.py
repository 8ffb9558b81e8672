"""DataDescriber: previews, per-column summaries and the chart-data summary."""

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes, load_iris

from vantrel.data import scoutplot
from vantrel.data.scoutplot import DataDescriber


@pytest.fixture(scope="module")
def iris_frame():
    frame = load_iris(as_frame=True).frame
    frame["species"] = np.array(["setosa", "versicolor", "virginica"])[frame["target"]]
    return frame


@pytest.fixture(scope="module")
def diabetes_frame():
    frame = load_diabetes(as_frame=True, scaled=False).frame
    frame["band"] = np.where(frame["bmi"] > 27, "high", "low")
    frame.loc[::17, "band"] = None
    frame.loc[::13, "bp"] = np.nan
    return frame


def meta_of(frame, **types):
    return {c: {"type": types.get(c, "numerical")} for c in frame.columns}


# Previews

@pytest.mark.parametrize("n, mid", [
    (5, range(0, 5)), (15, range(0, 15)), (20, range(0, 20)), (25, range(2, 22)), (1000, range(490, 510)),
])
def test_previews(n, mid):
    frame = pd.DataFrame({"a": np.arange(n), "b": np.arange(n) * 2.0})
    summary = DataDescriber(frame).describe()[2]
    assert list(summary) == ["preview", "features"]
    preview = summary["preview"]
    assert list(preview) == ["head", "mid", "tail"]
    assert [r[0] for r in preview["head"]] == list(range(min(n, 20)))
    assert [r[0] for r in preview["mid"]] == list(mid)
    assert [r[0] for r in preview["tail"]] == list(range(max(n - 20, 0), n))
    assert preview["head"][0] == [0, 0.0]


def test_frame_without_columns():
    frame = pd.DataFrame(index=range(3))
    for msg in (DataDescriber(frame).describe(), DataDescriber(frame).describe_onetype({})):
        assert msg[0] == "False" and msg[1] == "" and msg[3] == "describe"
        assert msg[2]["features"] == {}
        assert msg[2]["preview"]["head"] == [[], [], []]
    assert DataDescriber(frame).scoutplot_describe() == ("False", "", {"features": {}}, "describe")


# describe_onetype

def test_describe_onetype_sections_and_key_order(iris_frame):
    meta = meta_of(iris_frame, target="categorical", species="categorical")
    msg = DataDescriber(iris_frame).describe_onetype(meta)
    assert isinstance(msg, tuple) and len(msg) == 4
    features = msg[2]["features"]
    assert list(features) == list(iris_frame.columns)
    rec = features["sepal length (cm)"]
    assert list(rec) == ["signal", "categorical", "numerical", "id", "type"]
    assert rec["signal"] == "normal" and rec["id"] == 0 and rec["type"] == "numerical"
    assert rec["categorical"] == {}
    num = rec["numerical"]
    assert list(num) == ["count", "unique", "missing", "min", "max", "std", "median", "mean", "quantile",
                         "histogram"]
    col = iris_frame["sepal length (cm)"]
    assert num["count"] == 150 and num["unique"] == col.nunique() and num["missing"] == 0
    assert num["min"] == col.min() and num["max"] == col.max()
    assert num["mean"] == np.mean(col) and num["std"] == np.std(col.to_numpy())
    assert num["median"] == np.median(col) and num["quantile"] == [np.quantile(col, q) for q in (.25, .5, .75)]
    assert list(num["histogram"]) == ["10", "15", "20"]
    species = features["species"]
    assert species["numerical"] == {} and species["id"] == 5
    cat = species["categorical"]
    assert list(cat) == ["count", "missing", "unique", "top5", "bar_plot"]
    assert cat["bar_plot"] == [["setosa", "versicolor", "virginica"], [50, 50, 50]]
    assert cat["count"] == 150 and cat["missing"] == 0 and cat["unique"] == 3


def test_describe_onetype_leaves_both_sections_empty_for_other_types():
    frame = pd.DataFrame({"key": [1, 2, 3]})
    rec = DataDescriber(frame).describe_onetype({"key": {"type": "id"}})[2]["features"]["key"]
    assert rec["categorical"] == {} and rec["numerical"] == {} and rec["type"] == "id"


def test_top_five_most_frequent_first():
    values = list("aaaaaaabbbbbbccccceeeedddfgg")
    frame = pd.DataFrame({"c": values})
    cat = DataDescriber(frame).describe_onetype({"c": {"type": "categorical"}})[2]["features"]["c"]["categorical"]
    assert cat["top5"] == [["a", "b", "c", "e", "d"], [7, 6, 5, 4, 3]]
    assert cat["unique"] == 7
    small = pd.DataFrame({"c": ["x", "y", "y"]})
    cat = DataDescriber(small).describe_onetype({"c": {"type": "categorical"}})[2]["features"]["c"]["categorical"]
    assert cat["top5"] == [["y", "x"], [2, 1]]


# The text-form fallback: missing entries are counted with isna and left out;
# a real "qan" value stays a value.

@pytest.mark.parametrize("values, bar_plot, missing", [
    (["b", None, "a", "b", np.nan], [["a", "b"], [1, 2]], 2),
    (["qan", 1, "qan", 2.5, "qan"], [["1", "2.5", "qan"], [1, 1, 3]], 0),
    (["qan", 1, None, "x"], [["1", "qan", "x"], [1, 1, 1]], 1),
])
def test_text_form_fallback(values, bar_plot, missing):
    frame = pd.DataFrame({"c": pd.Series(values, dtype=object)})
    cat = DataDescriber(frame).describe_onetype({"c": {"type": "categorical"}})[2]["features"]["c"]["categorical"]
    assert cat["bar_plot"] == bar_plot
    assert cat["missing"] == missing
    assert cat["unique"] == len(bar_plot[0])
    assert cat["count"] == len(values)


# Levels are the values the rows hold: not a Categorical's unused
# categories, not the missing entries

LEVEL_COLUMNS = {
    "unused category": (pd.Categorical(["a", "b"] * 50, categories=["a", "b", "zz"]), 2, 0),
    "unused categories and missing text": (pd.Categorical(["a", None, "c", "a"] * 25,
                                                          categories=["a", "b", "c", "zz"]), 2, 25),
    "unused ratings and missing": (pd.Categorical([1, None, 2, 2] * 25, categories=[1, 2, 3]), 2, 25),
    "numbers with missing": (pd.Series([1.0, np.nan, 2.0, 2.0] * 25), 2, 25),
    "integers with missing": (pd.Series([1, None, 2, 2] * 25, dtype="Int64"), 2, 25),
}


@pytest.mark.parametrize("column", list(LEVEL_COLUMNS))
def test_categorical_sections_count_the_levels_present(column):
    values, levels, missing = LEVEL_COLUMNS[column]
    frame = pd.DataFrame({"c": values, "x": np.arange(100.0)})
    describer = DataDescriber(frame)
    for cat in (describer.describe_onetype(meta_of(frame, c="categorical"))[2]["features"]["c"]["categorical"],
                describer.describe()[2]["features"]["c"]["categorical"]):
        assert (cat["unique"], cat["missing"]) == (levels, missing)
        assert [v for v in cat["bar_plot"][0] if not pd.isna(v)] == sorted(set(frame["c"].dropna()))


def test_qan_text_is_an_ordinary_value_when_the_values_sort():
    frame = pd.DataFrame({"c": ["qan", "b", "qan"]})
    cat = DataDescriber(frame).describe_onetype({"c": {"type": "categorical"}})[2]["features"]["c"]["categorical"]
    assert cat["bar_plot"] == [["b", "qan"], [1, 2]] and cat["missing"] == 0 and cat["unique"] == 2


def test_numerical_statistics_skip_missing_entries():
    values = [4.0, np.nan, 1.0, 3.0, np.nan, 10.0]
    frame = pd.DataFrame({"x": values})
    num = DataDescriber(frame).describe_onetype(meta_of(frame))[2]["features"]["x"]["numerical"]
    present = np.array([4.0, 1.0, 3.0, 10.0])
    assert num["count"] == 6 and num["missing"] == 2 and num["unique"] == 5  # NaN is one of numpy's values
    assert num["min"] == 1.0 and num["max"] == 10.0
    assert num["mean"] == np.mean(present) and num["std"] == np.std(present)
    assert num["median"] == np.median(present) == 3.5
    assert num["quantile"] == [np.quantile(present, q) for q in (0.25, 0.5, 0.75)]
    assert all(type(v) is np.float64 for v in [num["median"], *num["quantile"]])
    # the histogram is built from the four present values, one bar per distinct one
    assert len(num["histogram"]["10"]["height"]) == 4


@pytest.mark.parametrize("dtype", ["float64", "int64", "float32", "object"])
def test_order_statistics_match_numpy_on_present_values(dtype):
    rng = np.random.RandomState(1)
    for n in (1, 2, 3, 4, 7, 100, 1001):
        raw = rng.normal(scale=50, size=n)
        if dtype == "int64":
            values = pd.Series(np.round(raw).astype("int64"))
        else:
            values = pd.Series(raw).astype(dtype)
            values.iloc[::3] = np.nan if n > 3 else values.iloc[::3]
        frame = pd.DataFrame({"x": values, "y": np.arange(n)})
        num = DataDescriber(frame).describe_onetype(meta_of(frame))[2]["features"]["x"]["numerical"]
        present = values.dropna().to_numpy()
        assert num["median"] == np.median(present)
        assert num["quantile"] == [np.quantile(present, q) for q in (0.25, 0.5, 0.75)]


@pytest.mark.parametrize("values", [[7.0] * 4, [np.nan] * 3, [5], [2.0, np.nan, 2.0]])
def test_constant_or_missing_numeric_column_does_not_break_the_summary(values):
    frame = pd.DataFrame({"x": values, "y": np.arange(len(values)) * 1.5})
    for op in ("describe", "describe_onetype", "scoutplot_describe"):
        d = DataDescriber(frame)
        msg = d.describe_onetype(meta_of(frame)) if op == "describe_onetype" else getattr(d, op)()
        hist = msg[2]["features"]["x"]["numerical"]["histogram"]
        entry = hist["10"]
        present = [v for v in values if v == v]
        assert len(entry["height"]) == (1 if present else 0)
        assert all(entry[k] == [] for k in entry if k.startswith("density"))
        assert "y" in msg[2]["features"]


def test_duplicate_column_names_keep_the_later_record():
    frame = pd.DataFrame([[1.0, "a"], [2.0, "b"], [3.0, "a"]], columns=["c", "c"])
    for msg in (DataDescriber(frame).describe(),
                DataDescriber(frame).describe_onetype({"c": {"type": "categorical"}}),
                DataDescriber(frame).scoutplot_describe()):
        rec = msg[2]["features"]["c"]
        assert list(msg[2]["features"]) == ["c"]
        assert rec["id"] == 1
        assert rec["categorical"]["bar_plot"] == [["a", "b"], [2, 1]]


def test_errors_name_the_column():
    frame = pd.DataFrame({"x": [1.0, 2.0], "word": ["a", "b"]})
    with pytest.raises(ValueError, match="column 'word' holds text .* and cannot be numerical") as info:
        DataDescriber(frame).describe_onetype(meta_of(frame))
    assert "while describing column 'word' (position 1)" in info.value.__notes__
    with pytest.raises(KeyError, match="word"):
        DataDescriber(frame).describe_onetype({"x": {"type": "numerical"}})


TIMES = {
    "dates": pd.Series(pd.date_range("2024-01-01", periods=3)),
    "dates with a zone": pd.Series(pd.date_range("2024-01-01", periods=3, tz="UTC")),
    "dates as objects": pd.Series(list(pd.date_range("2024-01-01", periods=3)), dtype=object),
    "durations": pd.Series(pd.to_timedelta([1, 2, 3], unit="D")),
    "periods": pd.Series(pd.period_range("2024-01", periods=3, freq="M")),
    "intervals": pd.Series(pd.arrays.IntervalArray.from_breaks([0, 1, 2, 3])),
}


@pytest.mark.parametrize("column", list(TIMES))
def test_dates_durations_periods_and_intervals_typed_numerical_are_refused_by_name(column):
    frame = pd.DataFrame({"x": [1.0, 2.0, 3.0], "t": TIMES[column]})
    held = column.split(" ")[0]
    with pytest.raises(ValueError, match="column 't' holds " + held + ", which cannot be numerical: give it as "
                                         "numbers .* or type it categorical in meta_info") as info:
        DataDescriber(frame).describe_onetype({"x": {"type": "numerical"}, "t": {"type": "numerical"}})
    assert "while describing column 't' (position 1)" in info.value.__notes__
    # typed categorical, it is described by its levels
    levels = DataDescriber(frame).describe_onetype({"x": {"type": "numerical"}, "t": {"type": "categorical"}})
    assert levels[2]["features"]["t"]["categorical"]["unique"] == 3


def test_describing_a_nullable_frame_holds_no_more_than_its_numpy_twin():
    # each column is read as it is described, not the whole frame first
    import tracemalloc
    rng = np.random.default_rng(0)
    twin = pd.DataFrame({"c%d" % j: rng.normal(size=20_000) for j in range(12)})
    twin.iloc[::7, :] = np.nan
    nullable = twin.astype("Float64")
    numerical = {name: {"type": "numerical"} for name in twin}
    peaks = []
    for frame in (twin, nullable):
        DataDescriber(frame).describe_onetype(numerical)
        tracemalloc.start()
        DataDescriber(frame).describe_onetype(numerical)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    assert peaks[1] < 1.5 * peaks[0], peaks


@pytest.mark.parametrize("data, shown", [([[1, 2]], "builtins.list"), (np.ones((3, 2)), "numpy.ndarray")])
def test_data_that_is_not_a_frame_is_refused(data, shown):
    with pytest.raises(TypeError, match="DataDescriber expects a pandas DataFrame as data, got " + shown):
        DataDescriber(data)


# describe: types from the classifier, statistics by element type

def test_describe_stores_the_classifier_answer_and_chooses_statistics_by_element_type(monkeypatch):
    frame = pd.DataFrame({"code": [1, 2, 2, 3] * 10, "word": ["a", "b", "c", "d"] * 10})
    answers = {"code": "categorical", "word": "numerical"}
    seen = []

    def classify(column):
        seen.append(column.name)
        return answers[column.name]

    monkeypatch.setattr(scoutplot, "auto_type_classification", classify)
    features = DataDescriber(frame).describe()[2]["features"]
    assert seen == ["code", "word"]
    code, word = features["code"], features["word"]
    assert code["type"] == "categorical"
    assert list(code["numerical"])[-1] == "histogram" and "box_plot" not in code["numerical"]
    assert code["categorical"]["bar_plot"] == [[1, 2, 3], [10, 20, 10]]
    assert word["type"] == "numerical"
    assert word["categorical"]["bar_plot"] == [["a", "b", "c", "d"], [10] * 4]
    assert list(word["numerical"]) == ["count", "unique", "missing", "min", "max", "std", "median", "mean",
                                       "quantile", "histogram", "box_plot"]
    assert word["numerical"]["count"] == 40 and word["numerical"]["unique"] == 4


def test_describe_float_column_with_missing_entries():
    frame = pd.DataFrame({"x": [1.5, 1.5, 2.5, np.nan, 2.5, 2.5]})
    rec = DataDescriber(frame).describe()[2]["features"]["x"]
    num, cat = rec["numerical"], rec["categorical"]
    assert num["count"] == 6 and num["missing"] == 1
    # NaN is among numpy's distinct values and bars, but it is no level
    assert cat["count"] == 5 and cat["missing"] == 1 and cat["unique"] == 2
    assert cat["bar_plot"][1] == [2.0, 3.0, 1.0]
    assert cat["bar_plot"][0][:2] == [1.5, 2.5] and np.isnan(cat["bar_plot"][0][2])
    assert cat["top5"][1] == [3, 2, 1] and all(type(v) is int for v in cat["top5"][1])


def test_describe_placeholders_are_distinct_objects():
    frame = pd.DataFrame({"a": ["x", "y"], "b": ["u", "v"]})
    features = DataDescriber(frame).describe()[2]["features"]
    features["a"]["numerical"]["min"].append(1)
    features["a"]["numerical"]["histogram"]["10"]["height"].append(1)
    assert features["b"]["numerical"]["min"] == []
    assert features["b"]["numerical"]["histogram"]["10"]["height"] == []
    assert features["a"]["numerical"]["histogram"]["15"]["height"] == []


# numbers as numpy reads them, and numbers whose missing values pandas marks
# otherwise (objects with None, Int64 with pd.NA), read as floats with NaN
@pytest.mark.parametrize("values, numeric", [
    ([True, False, True], False),
    (pd.Series([1, 2.5, 3], dtype=object), True),
    (pd.Series([1, "a"], dtype=object), False),
    (pd.Series([1, None], dtype=object), True),
    (pd.Series([True, 2], dtype=object), True),
    (pd.Series([2 ** 70, 1], dtype=object), True),
    (pd.date_range("2024-01-01", periods=3), False),
    (pd.Series(["a", None], dtype="str"), False),
    (pd.Series([1, 2, None], dtype="Int64"), True),
    (pd.Series([1.5, 2.5]), True),
    (pd.Series(pd.Categorical([1, 2, 1])), True),
])
def test_numeric_test_matches_numpy_on_the_values_read(values, numeric):
    column = pd.Series(values)
    rec = DataDescriber(pd.DataFrame({"c": column})).scoutplot_describe()[2]["features"]["c"]
    assert (rec["numerical"]["histogram"]["10"].get("density_x") is not None) == numeric


# scoutplot_describe

def test_chart_data_summary_records():
    frame = pd.DataFrame({
        "t": ["a", "b", "a", "c"],
        "f": [1.5, 1.5, 2.5, np.nan],
        "d": pd.date_range("2024-01-01", periods=4),
        "o": pd.Series([1, 2, 2, 3], dtype=object),
    })
    msg = DataDescriber(frame).scoutplot_describe()
    assert msg[0] == "False" and msg[1] == "" and msg[3] == "describe" and list(msg[2]) == ["features"]
    t, f, d, o = (msg[2]["features"][k] for k in "tfdo")
    assert list(t) == ["categorical", "numerical", "id"] and t["id"] == 0
    assert t["categorical"] == {"type": "categorical", "bar_plot": [["a", "b", "c"], [2, 1, 1]]}
    assert list(t["numerical"]) == ["type", "histogram", "box_plot"]
    assert t["numerical"]["histogram"]["20"] == {"height": [], "mid": [], "density": []}
    assert f["categorical"]["bar_plot"] == [[1.5, 2.5], [2.0, 1.0]]
    assert list(f["numerical"]) == ["type", "histogram"]
    entry = f["numerical"]["histogram"]["10"]
    assert len(entry["height"]) == 2 and len(entry["density_y"]) == 100
    # dates take the non-numeric path; their counts are kept next to the dates
    assert d["categorical"]["bar_plot"][1] == [1, 1, 1, 1]
    assert list(d["numerical"]) == ["type", "histogram", "box_plot"]
    assert o["categorical"]["bar_plot"] == [[1, 2, 3], [1, 2, 1]]
    assert len(o["numerical"]["histogram"]["10"]["height"]) == 3


def test_chart_data_summary_integer_column_with_many_values():
    frame = pd.DataFrame({"i": np.arange(50).repeat(2)})
    rec = DataDescriber(frame).scoutplot_describe()[2]["features"]["i"]
    assert all(type(v) is int for v in rec["categorical"]["bar_plot"][1])
    x = frame["i"].to_numpy()
    width = 2 * (np.quantile(x, .75) - np.quantile(x, .25)) / len(x) ** (1 / 3)
    assert len(rec["numerical"]["histogram"]["10"]["height"]) == int(np.ceil(49 / width))


# Real frames and awkward ones

def test_real_frames_describe_in_all_three_ways(iris_frame, diabetes_frame):
    for frame in (iris_frame, diabetes_frame):
        d = DataDescriber(frame)
        meta = {c: {"type": scoutplot.auto_type_classification(frame[c])} for c in frame.columns}
        for msg in (d.describe(), d.describe_onetype(meta), d.scoutplot_describe()):
            assert list(msg[2]["features"]) == list(frame.columns)
    features = DataDescriber(diabetes_frame).describe()[2]["features"]
    band = features["band"]["categorical"]
    assert band["missing"] == diabetes_frame["band"].isna().sum()
    assert sum(band["bar_plot"][1]) + band["missing"] == len(diabetes_frame)
    bp = features["bp"]["numerical"]
    assert bp["missing"] == diabetes_frame["bp"].isna().sum()
    assert bp["median"] == diabetes_frame["bp"].median()
    for key in ("10", "15", "20"):
        entry = bp["histogram"][key]
        w = entry["mid"][1] - entry["mid"][0]
        assert np.sum(np.asarray(entry["height"]) * w) == pytest.approx(1.0)


@pytest.mark.parametrize("frame", [
    pd.DataFrame({0: [1.0, 2.0, 3.0], 1: ["a", "b", "a"]}),
    pd.DataFrame({"flag": [True, False, True], "x": [1.0, 2.0, 4.0]}),
    pd.DataFrame({"mix": pd.Series(["a", 1, 2.5, None], dtype=object)}),
    pd.DataFrame({"x": [3.0], "t": ["a"]}),
])
def test_awkward_frames_describe(frame):
    d = DataDescriber(frame)
    for msg in (d.describe(), d.scoutplot_describe(),
                d.describe_onetype({c: {"type": "categorical"} for c in frame.columns})):
        assert list(msg[2]["features"]) == list(frame.columns)


# A True/False column with blanks, as read_csv reads it (objects, NaN for a
# blank): two levels, counted by value, the blanks missing and no level.
FLAGS_WITH_BLANKS = pd.Series([True, False, False, True, np.nan] * 6, dtype=object)


@pytest.mark.parametrize("describe", [
    lambda f: DataDescriber(f).describe_onetype({"flag": {"type": "categorical"}}),
    lambda f: DataDescriber(f).describe(),
], ids=["describe_onetype", "describe"])
def test_a_true_false_column_with_blanks_has_two_levels(describe):
    cat = describe(pd.DataFrame({"flag": FLAGS_WITH_BLANKS}))[2]["features"]["flag"]["categorical"]
    assert cat["unique"] == 2 and cat["missing"] == 6
    assert cat["top5"] == [[True, False], [12, 12]]
    assert cat["bar_plot"] == [[False, True], [12, 12]]


def test_a_column_of_missing_objects_has_no_level_and_one_value():
    frame = pd.DataFrame({"gap": pd.Series([np.nan] * 9, dtype=object)})
    cat = DataDescriber(frame).describe_onetype({"gap": {"type": "categorical"}})[2]["features"]["gap"]["categorical"]
    assert cat["unique"] == 0 and cat["missing"] == 9
    # as a float column of NaN: one value, NaN, held by every row
    assert len(cat["bar_plot"][0]) == 1 and cat["bar_plot"][1] == [9]
