"""Columns typed by what they hold: dates, durations and numbers stored as
objects are numbers; booleans, text and a pandas Categorical are levels
unless the user sets them numerical; a refusal names what the column
holds."""

import datetime

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.dataset import numeric_values

N = 60
RNG = np.random.default_rng(3)
FLOATS = RNG.normal(10, 3, N).round(3)


def _with_gaps(values, every=7):
    values = pd.Series(values, dtype=object)
    values[::every] = None
    return values


COLUMNS = {
    "dates": pd.date_range("2017-01-01", periods=N, freq="D"),
    "datetimes with a time zone": pd.date_range("2017-01-01 06:00", periods=N, freq="13h",
                                                tz="Europe/Oslo"),
    "dates with gaps": pd.Series(pd.date_range("2017-01-01", periods=N, freq="D")).where(
        lambda s: s.index % 5 != 0),
    "durations": pd.to_timedelta(np.arange(N) * 1.5, unit="h"),
    "dates as objects": pd.Series([datetime.date(2020, 1, 1) + datetime.timedelta(days=i)
                                   for i in range(N)], dtype=object),
    "floats as objects": pd.Series(list(FLOATS), dtype=object),
    "floats as objects with gaps": _with_gaps(FLOATS),
    "floats as objects with NaN": pd.Series(list(FLOATS), dtype=object).where(
        lambda s: s.index % 4 != 0, np.nan),
    "integers as objects": pd.Series(list(range(N)), dtype=object),
    "nullable integers": pd.Series(range(N), dtype="Int64"),
    # levels, as before
    "booleans": pd.Series(np.arange(N) % 3 == 0),
    "booleans as objects": pd.Series([bool(i % 2) for i in range(N)], dtype=object),
    "text": pd.Series(["t%d" % i for i in range(N)]),
    "numbers as text": pd.Series([str(v) for v in FLOATS]),
    "Categorical of numbers": pd.Series(pd.Categorical(RNG.integers(1, 6, N))),
    "Categorical of dates": pd.Series(pd.Categorical(pd.date_range("2017-01-01", periods=N))),
}
NUMERICAL = ["dates", "datetimes with a time zone", "dates with gaps", "durations", "dates as objects",
             "floats as objects", "floats as objects with gaps", "floats as objects with NaN",
             "integers as objects", "nullable integers"]


def frame_with(column):
    values = pd.Series(COLUMNS[column]).reset_index(drop=True)
    return pd.DataFrame({"v": values, "x": RNG.normal(size=N), "y": np.arange(N) % 2 == 0})


@pytest.mark.parametrize("column", list(COLUMNS))
def test_a_column_is_typed_by_what_it_holds(column):
    data = DataSet(frame_with(column))
    assert data.meta_info["v"]["type"] == ("numerical" if column in NUMERICAL else "categorical")


@pytest.mark.parametrize("column", NUMERICAL + ["numbers as text", "Categorical of numbers",
                                                "Categorical of dates"])
def test_a_column_of_numbers_is_prepared_as_its_numbers_and_may_be_levels(column):
    frame = frame_with(column)
    data = DataSet(frame)
    data.set_meta_info("v", "numerical")
    expected = numeric_values(frame["v"])
    data.data_prepare(target_feature="y", task_type="Classification")
    gaps = np.isnan(expected)
    np.testing.assert_allclose(data.x[~gaps, 0], expected[~gaps])
    # missing values get the median, as in any numerical column
    np.testing.assert_allclose(data.x[gaps, 0], np.nanmedian(expected))
    assert data.missing_filled.get("v", 0) == int(gaps.sum())
    summary = data.summary()["Numerical"].set_index("Name")
    assert summary.loc["v", "Min"] == round(np.nanmin(expected), 4)
    assert summary.loc["v", "Max"] == round(np.nanmax(expected), 4)
    # set categorical, the column is levels again: one code per distinct value
    data.set_meta_info("v", "categorical")
    data.data_prepare(target_feature="y", task_type="Classification")
    assert data.x[:, 0].max() == frame["v"].nunique() - (0 if gaps.any() else 1)
    assert "v" in list(data.summary()["Categorical"]["Name"])


def test_dates_and_durations_are_read_as_days():
    when = pd.Series(pd.to_datetime(["1970-01-01", "2017-01-01 18:00", None, "1969-12-31"], format="ISO8601"),
                     name="when")
    np.testing.assert_allclose(numeric_values(when), [0.0, 17167.75, np.nan, -1.0])
    # a time zone counts from 1970-01-01 UTC: 06:00 in Oslo in winter is 05:00 UTC
    oslo = pd.Series(pd.to_datetime(["2017-01-01 06:00"]).tz_localize("Europe/Oslo"), name="oslo")
    np.testing.assert_allclose(numeric_values(oslo), [17167 + 5 / 24])
    mixed_zones = pd.Series([pd.Timestamp("2017-01-01 09:00", tz="Asia/Tokyo"),
                             pd.Timestamp("2017-01-01", tz="UTC")], dtype=object, name="zones")
    np.testing.assert_allclose(numeric_values(mixed_zones), [17167.0, 17167.0])
    waits = pd.Series(pd.to_timedelta(["36h", None, "-1D"]), name="waits")
    np.testing.assert_allclose(numeric_values(waits), [1.5, np.nan, -1.0])
    # the coarser units of pandas read the same
    coarse = pd.Series(pd.to_datetime(["2017-01-01"]).as_unit("s"), name="coarse")
    np.testing.assert_allclose(numeric_values(coarse), [17167.0])


def test_a_categorical_of_numbers_reads_as_its_numbers_not_its_codes():
    ratings = pd.Series(pd.Categorical([5, 1, None, 3], categories=[5, 3, 1]), name="rating")
    np.testing.assert_allclose(numeric_values(ratings), [5.0, 1.0, np.nan, 3.0])


@pytest.mark.parametrize("values, match", [
    (["abc", "def", None], "column 'v' holds text such as 'abc' and cannot be numerical"),
    ([1.5, "abc", 2.0], "column 'v' holds text such as 'abc' and cannot be numerical"),
    (pd.Categorical(["low", "high", "low"]), "column 'v' holds text such as 'high'"),
    ([True, False, True], "column 'v' holds booleans such as True and cannot be numerical"),
    (pd.array([True, None, False], dtype="boolean"), "column 'v' holds booleans such as True"),
    ([True, 2.0, None], "column 'v' holds booleans such as True"),
    ([1 + 2j, 2j, 1j], r"column 'v' holds complex numbers such as \(1\+2j\)"),
    ([pd.Timestamp("2017-01-01"), 3.0, 4.0], "column 'v' holds dates and numbers mixed"),
    # pandas 2.2 cannot infer a dtype for them: they are objects
    (pd.Series([10 ** 400, 1, 2], dtype=object),
     "column 'v' holds numbers beyond the float range, such as one of 401 digits"),
    ([2.5, "3", -10 ** 400], "column 'v' holds numbers beyond the float range, such as one of 401 digits"),
], ids=["text", "text among numbers", "Categorical of text", "booleans", "nullable booleans",
        "a boolean among numbers", "complex numbers", "dates and numbers", "integers beyond floats",
        "an integer beyond floats among numbers and text"])
def test_a_column_that_reads_as_no_number_is_refused_saying_what_it_holds(values, match):
    data = DataSet(pd.DataFrame({"v": pd.Series(values), "y": [1.0, 2.0, 3.0]}))
    before = data.meta_info["v"]["type"]
    with pytest.raises(ValueError, match=match):
        data.set_meta_info("v", "numerical")
    assert data.meta_info["v"]["type"] == before == "categorical"


def test_integers_beyond_the_float_range_are_levels():
    big = pd.Series([10 ** 400, 1, 2, 1] * 5, dtype=object)
    data = DataSet(pd.DataFrame({"big": big, "x": np.arange(20.0), "y": np.arange(20.0) % 3}))
    assert data.meta_info["big"]["type"] == "categorical"
    assert data.summary()["Categorical"].set_index("Name").loc["big", "Levels"] == 3
    data.data_prepare(target_feature="y")
    np.testing.assert_array_equal(data.x[:4, 0], [2, 0, 1, 0])
    with pytest.raises(ValueError, match="a regression target must be numeric; target_feature 'big' is not: "
                                         "column 'big' holds numbers beyond the float range"):
        data.data_prepare(target_feature="big")


def test_a_regression_target_of_numbers_stored_as_objects_is_its_numbers():
    frame = pd.DataFrame({"x": FLOATS, "y": pd.Series(list(FLOATS * 2), dtype=object)})
    data = DataSet(frame)
    data.data_prepare(target_feature="y", task_type="Regression")
    np.testing.assert_allclose(data.y, FLOATS * 2)
    text = DataSet(pd.DataFrame({"x": FLOATS, "y": ["a%d" % i for i in range(N)]}))
    with pytest.raises(ValueError, match="a regression target must be numeric; target_feature 'y' "
                                         "is not: column 'y' holds text such as 'a0'"):
        text.data_prepare(target_feature="y", task_type="Regression")


def weather(days=730, seed=0):
    """Daily rows; a wet day is likelier in winter and in spells of wet weeks."""
    rng = np.random.default_rng(seed)
    dates = pd.date_range("2017-01-01", periods=days, freq="D")
    season = np.cos(2 * np.pi * (dates.day_of_year.to_numpy() - 15) / 365.25)
    spell = pd.Series(rng.normal(0, 1, days)).rolling(21, center=True, min_periods=1).mean().to_numpy()
    temp = 14 - 9 * season + rng.normal(0, 3, days)
    wet = rng.uniform(size=days) < 1 / (1 + np.exp(-(-1.5 + season + 9 * spell)))
    return pd.DataFrame({"date": dates, "temp": temp, "wet": np.where(wet, "yes", "no")})


@pytest.fixture(scope="module")
def weather_data():
    data = DataSet(weather(), name="weather")
    data.data_prepare(target_feature="wet", task_type="Classification")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return data


def test_a_date_column_reaches_every_model_as_an_ordered_quantity(weather_data):
    data = weather_data
    assert data.meta_info["date"]["type"] == "numerical"
    # scaled like any numerical feature: the first day 0, the last 1, in order
    assert np.all(np.diff(data.x[:, 0]) > 0) and data.x[0, 0] == 0 and data.x[-1, 0] == 1
    offset, scale = data.scaler_params["date"]
    assert (offset, scale) == (17167.0, 729.0)
    summary = data.summary()["Numerical"].set_index("Name")
    assert (summary.loc["date", "Min"], summary.loc["date", "Max"]) == (17167.0, 17896.0)

    exp = Experiment(data)
    exp.model_config_setting(ebm_outer_bags=2, ebm_interactions=0, gami_interactions=0)
    exp.model_list = ["ebm", "gaminet"]
    entries = exp.model_prepare()
    # the model families are told the date is a quantity, not levels
    assert entries["ebm"]["pipeline"].estimator.feature_types[0] == "continuous"
    assert entries["gaminet"]["pipeline"].estimator.categorical_features == []
    auc = data.scoring["AUC"]
    scores = {}
    for key in ("ebm", "gaminet"):
        exp.custom_model_dict[key] = entries[key]
        pipeline = exp.singlerun(key)
        exp.register_model(pipeline, name=key)
        scores[key] = auc(pipeline.estimator, data.test_x, data.test_y)
    logistic = LogisticRegression().fit(data.train_x, data.train_y)
    exp.register_model(logistic, name="logistic")
    # each test day is a value between known days, not a level never seen
    assert scores["ebm"] > 0.65 and scores["gaminet"] > 0.65, scores
    board = exp.get_Regboard("AUC").set_index("Model")
    assert list(exp.registered_pipeline) == ["ebm", "gaminet", "logistic"]
    np.testing.assert_allclose(board.loc[["ebm", "gaminet"], "AUC"].astype(float),
                               [scores["ebm"], scores["gaminet"]], atol=1e-3)


def test_the_summary_names_what_the_numbers_of_dates_and_durations_count():
    frame = pd.DataFrame({
        "day": pd.date_range("2017-01-01", "2020-12-31", freq="D"),
        "stamp": pd.date_range("2017-01-01 06:30", periods=1461, freq="D", tz="Europe/Oslo"),
        "wait": pd.to_timedelta(np.arange(1461) % 7, unit="D"),
        "x": np.arange(1461) * 0.5,
        "wet": np.arange(1461) % 4 == 0,
    })
    table = DataSet(frame).summary()["Numerical"].set_index("Name")
    assert list(table.columns) == ["Missing", "Mean", "Std", "Min", "Median", "Max", "Unit"]
    assert table.loc["day", "Unit"] == "days since 1970-01-01 (2017-01-01 to 2020-12-31)"
    assert (table.loc["day", "Min"], table.loc["day", "Max"]) == (17167.0, 18627.0)
    # 06:30 in Oslo in winter is 05:30 UTC; in summer the same clock time is 04:30 UTC
    assert table.loc["stamp", "Unit"] == ("days since 1970-01-01 UTC (2017-01-01 05:30:00 to "
                                          "2020-12-31 05:30:00)")
    assert table.loc["wait", "Unit"] == "days" and table.loc["wait", "Max"] == 6.0
    assert table.loc["x", "Unit"] == ""
    # a table without dates or durations has no unit column
    plain = DataSet(frame[["x", "wet"]]).summary()["Numerical"]
    assert list(plain.columns) == ["Name", "Missing", "Mean", "Std", "Min", "Median", "Max"]


def test_numbers_as_text_with_a_written_nan_count_it_missing():
    frame = pd.DataFrame({"v": ["1.5", "nan", "2.5", "4"], "y": ["2", "3", "NaN", "5"],
                          "x": [1.0, 2.0, 3.0, 4.0]})
    data = DataSet(frame)
    data.set_meta_info("v", "numerical")
    data.data_prepare(target_feature="x", task_type="Regression")
    np.testing.assert_allclose(data.x[:, 0], [1.5, 2.5, 2.5, 4.0])
    assert data.missing_filled == {"v": 1}
    assert data.summary()["Numerical"].set_index("Name").loc["v", "Missing"] == 1
    with pytest.raises(ValueError, match="target_feature 'y' has 1 missing values"):
        data.data_prepare(target_feature="y", task_type="Regression")


# Every kind of column beside the numpy column it stands for: typed,
# summarised, set numerical (or refused, by name) and prepared the same.

from vantrel._testing.column_kinds import available  # noqa: E402


def _numpy_of_its_own(kind):
    made, numpy = kind.make(12), kind.numpy(12)
    return made.dtype == numpy.dtype and made.equals(numpy)


READ_KINDS = [k for k in available() if not _numpy_of_its_own(k)]


def _data_set_outcome(column, n):
    frame = pd.DataFrame({"v": column.reset_index(drop=True), "x": np.arange(n) * 1.5,
                          "y": np.arange(n) % 2 == 0})
    data = DataSet(frame)
    out = {"type": data.meta_info["v"]["type"], "summary": data.summary()}
    try:
        data.set_meta_info("v", "numerical")
        out["numerical"] = data.summary()["Numerical"]
    except ValueError as e:
        out["numerical"] = str(e)
    if n > 1:
        data.data_prepare(target_feature="y", task_type="Classification")
        out["x"] = data.x
    return out


def _same(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, pd.DataFrame):
        return a.equals(b)
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=True)
    return a == b


@pytest.mark.parametrize("n", [12, 1], ids=["12 rows", "one row"])
@pytest.mark.parametrize("kind", READ_KINDS, ids=[k.name for k in READ_KINDS])
def test_each_kind_of_column_is_typed_and_prepared_as_its_numpy_column(kind, n):
    got = _data_set_outcome(kind.make(n), n)
    expected = _data_set_outcome(kind.numpy(n), n)
    assert _same(got, expected), (got, expected)


def test_durations_in_arrow_are_read_as_days():
    pa = pytest.importorskip("pyarrow")
    waits = pd.Series(pd.to_timedelta(np.arange(N) * 1.5, unit="h")).astype(pd.ArrowDtype(pa.duration("ns")))
    data = DataSet(pd.DataFrame({"wait": waits, "y": np.arange(N) % 2 == 0}))
    assert data.meta_info["wait"]["type"] == "numerical"
    row = data.summary()["Numerical"].set_index("Name").loc["wait"]
    assert row["Unit"] == "days" and row["Max"] == round((N - 1) * 1.5 / 24, 4)
