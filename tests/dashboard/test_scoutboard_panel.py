"""The exploratory dashboard: three chart columns redrawn from dropdowns."""

import gc
import types

import numpy as np
import pandas as pd
import pytest

import vantrel.dashboard.scoutboard as scoutboard_module
from vantrel.dashboard.scoutboard import Scoutboard
from vantrel.workflow import DataSet

DIABETES_OPTIONS = ("age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6", "target")


def parts(panel):
    uni, bi, mul = panel.children
    uni_name, ui0, uni_space, out0 = uni.children
    (uni_fea,) = ui0.children
    bi_name, ui, bi_space, out = bi.children
    fea1, fea2 = ui.children
    mul_name, ui2, mul_space, out2 = mul.children
    (pt,) = ui2.children
    return types.SimpleNamespace(**locals())


def dispatcher(dropdown, name):
    """The chart dispatcher (`name` "uni", "bi" or "mul") that the callback
    bound to `dropdown` draws with."""
    observer = dropdown._trait_notifiers["value"]["change"][-1]
    callback = dict(zip(observer.__code__.co_freevars, (c.cell_contents for c in observer.__closure__)))["f"]
    (captured,) = [r for r in gc.get_referents(callback) if isinstance(r, list)]
    return captured[0][name]


def chart(outputs_of, area):
    """The one figure an output area shows."""
    shown = outputs_of(area)
    assert len(shown.images) == 1 and shown.errors == [], (shown.errors, shown.texts)
    return shown.images[0]


def bar_heights(fig):
    return [p.get_height() for p in fig.axes[0].patches]


def test_module_binds_its_libraries_and_the_chart_dispatchers():
    names = [k for k in vars(scoutboard_module) if not k.startswith("__")]
    assert names == ["widgets", "pd", "np", "VnWidget", "UnivariatePlot", "BivariatePlot",
                     "MultivariatePlot", "Scoutboard"]
    assert [k for k in vars(Scoutboard) if k in ("__init__", "scoutboard")] == ["__init__", "scoutboard"]


@pytest.mark.parametrize("platform,space", [
    ("colab", "30px"), ("jupyter", "5px"), (None, "5px"), ("Colab", "5px")])
def test_panel_tree_and_the_three_first_charts(shell, outputs_of, reg_data, platform, space):
    board = Scoutboard(reg_data, platform)
    assert vars(board) == {"DataSet": reg_data, "scoutplot_name_space": space}
    panel = board.scoutboard()
    p = parts(panel)
    assert "fix-img" in panel._dom_classes
    assert (panel.layout.width, panel.layout.justify_content) == ("100%", "space-around")
    assert [p.uni_name.value, p.bi_name.value, p.mul_name.value] == [
        "<h4>Univariate:</h4>", "<h4>Bivariate:</h4>", "<h4>Multivariate:</h4>"]
    for column in (p.uni, p.bi, p.mul):
        assert (column.layout.width, column.layout.flex_flow, column.layout.align_items) == ("30%", "column", "center")
    assert p.uni_space.layout.height == p.bi_space.layout.height == p.mul_space.layout.height == space
    assert len({id(p.uni_space), id(p.bi_space), id(p.mul_space)}) == 3
    assert p.uni_fea.options == p.fea1.options == p.fea2.options == DIABETES_OPTIONS
    assert (p.uni_fea.value, p.fea1.value, p.fea2.value) == ("age", "age", "sex")
    assert [w.layout.width for w in (p.uni_fea, p.fea1, p.fea2, p.pt)] == ["70%", "80%", "80%", "100%"]
    assert p.pt.style.description_width == "initial"
    assert (p.pt.options, p.pt.value, p.pt.description) == (
        ("Correlation Heatmap", "Correlation Graph"), "Correlation Heatmap", "Plot Type:")

    # age: density histogram; age against sex: one box per class; heat map of every column
    assert len(bar_heights(chart(outputs_of, p.out0))) == 20
    assert len(chart(outputs_of, p.out).axes[0].lines) > 0
    heatmap = chart(outputs_of, p.out2)
    assert [t.get_text() for t in heatmap.axes[0].get_xticklabels()] == list(DIABETES_OPTIONS)


def test_dropdowns_redraw_their_own_column_only(shell, outputs_of, reg_data):
    p = parts(Scoutboard(reg_data).scoutboard())
    before_bi, before_mul = chart(outputs_of, p.out), chart(outputs_of, p.out2)

    p.uni_fea.value = "bmi"
    bmi_hist = bar_heights(chart(outputs_of, p.out0))
    p.fea1.value, p.fea2.value = "bmi", "bmi"
    # the same name twice draws the one-feature chart of that name
    assert bar_heights(chart(outputs_of, p.out)) == bmi_hist
    assert chart(outputs_of, p.out2) is before_mul and chart(outputs_of, p.out) is not before_bi

    p.uni_fea.value = "sex"
    assert bar_heights(chart(outputs_of, p.out0)) == [235.0, 207.0]
    # the target is charted like a feature
    p.uni_fea.value = "target"
    assert len(bar_heights(chart(outputs_of, p.out0))) == 20

    p.pt.value = "Correlation Graph"
    assert chart(outputs_of, p.out2).axes[0].get_title() == "Correlation Cut-off at 0.20"
    p.pt.value = "Correlation Heatmap"
    assert chart(outputs_of, p.out2).axes[0].get_xticklabels()[0].get_text() == "age"


def test_later_type_changes_are_used_and_errors_stay_in_their_column(shell, outputs_of, reg_data, loose_copy):
    reg_data = loose_copy(reg_data)
    p = parts(Scoutboard(reg_data).scoutboard())
    reg_data.meta_info["bmi"]["type"] = "categorical"
    p.uni_fea.value = "bmi"
    levels = len(np.unique(reg_data.active_all_data[:, 2]))
    bars = chart(outputs_of, p.out0)
    assert levels > 50 and len(bar_heights(bars)) == 50
    assert bars.axes[0].get_title() == f"bmi: the 50 most frequent of {levels} levels shown, {levels - 50} left out"
    del reg_data.meta_info["s1"]
    bi_before = outputs_of(p.out).records
    p.uni_fea.value = "s1"
    assert outputs_of(p.out0).errors == ["KeyError"] and outputs_of(p.out0).images == []
    assert outputs_of(p.out).records == bi_before
    p.uni_fea.value = "age"
    assert len(bar_heights(chart(outputs_of, p.out0))) == 20


@pytest.mark.parametrize("table", ["numbers", "text"])
def test_build_never_writes_into_the_data_set(shell, outputs_of, reg_data, penguin_data, table):
    data = reg_data if table == "numbers" else penguin_data[1]
    values = data.active_all_data
    raw = values.copy()
    p = parts(Scoutboard(data).scoutboard())
    p.fea1.value, p.fea2.value = data.feature_names[-1], data.feature_names[1]
    # numbers stay numbers beside text columns, and the build neither
    # replaces nor converts the data set's array
    assert data.active_all_data is values and values.dtype == np.float64
    assert values.tobytes() == raw.tobytes()


def test_every_chart_reads_one_frame_of_numbers_and_named_levels(shell, outputs_of, penguin_data):
    frame, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    uni, bi, mul = dispatcher(p.uni_fea, "uni"), dispatcher(p.fea1, "bi"), dispatcher(p.pt, "mul")
    charts = [uni.hisden, uni.bar, bi.hisden, bi.bar, bi.stack, bi.bvp, bi.bhp, bi.sca]
    # the eight charts read the frame the dispatchers hold, none a copy of it
    assert all(c.data is uni.data for c in charts) and bi.data is uni.data
    column = dict(zip(data.active_feature + ["sex"], range(len(data.active_feature) + 1)))
    mass = uni.data.iloc[:, column["body_mass_g"]].to_numpy()
    # numbers as 32-bit floats, which the correlation charts read in place too
    assert mass.dtype == np.float32
    assert np.shares_memory(mass, mul.data.iloc[:, column["body_mass_g"]].to_numpy())
    np.testing.assert_array_equal(mass, frame["body_mass_g"].to_numpy(np.float32))
    # levels by their names
    species = uni.data.iloc[:, column["species"]]
    assert list(species.cat.categories) == ["Adelie", "Chinstrap", "Gentoo"]
    assert species.tolist() == frame["species"].tolist()
    assert list(uni.data.iloc[:, column["grade"]].cat.categories) == ["small", "mid", "large"]


def test_text_columns_keep_their_values_and_long_names_are_shortened(shell, outputs_of, loose_copy):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a_rather_long_feature_name": rng.normal(size=80), "b": rng.normal(size=80),
                          "label": rng.integers(0, 2, 80)})
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="label", task_type="Classification")
    p = parts(Scoutboard(data).scoutboard())
    heatmap = chart(outputs_of, p.out2)
    short = data.truncated_columns_dict[10]["a_rather_long_feature_name"]
    assert short != "a_rather_long_feature_name"
    assert [t.get_text() for t in heatmap.axes[0].get_xticklabels()] == [short, "b", "label"]
    assert p.uni_fea.options == ("a_rather_long_feature_name", "b", "label")

    # a column of text keeps its values; the numeric ones around it still chart
    data = loose_copy(data)
    data.active_all_data = data.active_all_data.astype(object)
    data.active_all_data[:, 2] = np.where(data.y == 1, "yes", "no")
    p = parts(Scoutboard(data).scoutboard())
    p.uni_fea.value = "label"
    assert sorted(bar_heights(chart(outputs_of, p.out0))) == sorted(np.bincount(data.y).astype(float).tolist())


def test_an_identifier_column_draws_its_most_frequent_levels_with_a_note(shell, outputs_of):
    # A text identifier is categorical by default, so the panel opens on its
    # bars and on its boxes against the next feature.
    rng = np.random.default_rng(1)
    codes = np.concatenate([np.arange(400), np.repeat(np.arange(10), 30)])
    frame = pd.DataFrame({"customer": np.array(["C%04d" % k for k in range(400)])[codes],
                          "amount": rng.gamma(2.0, 5.0, len(codes)),
                          "region": rng.choice(["north", "south", "east"], len(codes)),
                          "y": rng.normal(size=len(codes))})
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="y", task_type="Regression")
    p = parts(Scoutboard(data).scoutboard())
    note = "customer: the 50 most frequent of 400 levels shown, 350 left out"

    bars = chart(outputs_of, p.out0)
    assert bars.axes[0].get_title() == note
    heights = bar_heights(bars)
    assert len(heights) == 50 and heights[:10] == [31.0] * 10 and set(heights[10:]) == {1.0}
    boxes = chart(outputs_of, p.out).axes[0]
    assert boxes.get_title() == note and len(boxes.patches) == 50

    p.fea2.value = "region"
    stacked = chart(outputs_of, p.out).axes[0]
    assert stacked.get_title() == note
    assert [len(c.patches) for c in stacked.containers] == [50, 50, 50]
    p.fea1.value, p.fea2.value = "amount", "customer"
    boxes = chart(outputs_of, p.out).axes[0]
    assert boxes.get_title() == note and len(boxes.get_yticklabels()) == 50


@pytest.mark.parametrize("setup,error,match", [
    ("none", ValueError, "DataSet"),
    ("unprepared", ValueError, "active_all_data"),
    ("no_features", ValueError, "feature_names"),
    ("width", ValueError, "shape"),
    ("no_short_name", KeyError, "age"),
])
def test_build_errors_reach_the_caller(reg_data, loose_copy, setup, error, match):
    data = loose_copy(reg_data)
    if setup == "none":
        data = None
    elif setup == "unprepared":
        data = DataSet.load("diabetes")
    elif setup == "no_features":
        data.feature_names = []
    elif setup == "width":
        data.active_all_data = data.active_all_data[:, 1:]
    else:
        del data.truncated_columns_dict[10]["age"]
    with pytest.raises(error, match=match):
        Scoutboard(data).scoutboard()


# ---- the data in its own names and units --------------------------------------
N_PENGUINS = 150


@pytest.fixture(scope="module")
def penguin_data():
    """A penguin-like table after the default preparation (minmax scaling):
    text species, body mass in grams with two missing values, flipper length
    in millimetres, a nullable boolean and a nullable text column with
    missing values, a column with no value at all, whole-number levels, sizes
    by body mass as text and as an ordered Categorical, and a two-class text
    target."""
    rng = np.random.default_rng(3)
    n = N_PENGUINS
    species = np.array(["Adelie", "Chinstrap", "Gentoo"])[np.arange(n) % 3]
    mass = np.round(rng.uniform(2700, 6300, n), 0)
    mass[[5, 17]] = np.nan
    frame = pd.DataFrame({
        "species": species,
        "body_mass_g": mass,
        "flipper_length_mm": np.round(170 + (np.nan_to_num(mass, nan=4500) - 2700) / 60
                                      + rng.normal(0, 3, n), 1),
        "banded": pd.array([True, False, None] * (n // 3), dtype="boolean"),
        "island": pd.array(["Biscoe", "Dream", None, "Dream", "Torgersen"] * (n // 5), dtype="string"),
        "comment": pd.Series([None] * n, dtype=object),
        "clutch": np.arange(n) % 2 + 1,
        "size": np.array(["small", "mid", "large"])[np.digitize(np.nan_to_num(mass, nan=4500), [3900, 5100])],
        "grade": pd.Categorical(np.digitize(np.nan_to_num(mass, nan=4500), [3900, 5100]), ordered=True)
        .rename_categories(["small", "mid", "large"]),
        "sex": np.where(np.arange(n) % 5 < 2, "female", "male"),
    })
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="sex", task_type="Classification")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    return frame, data


def tick_texts(labels):
    return [t.get_text() for t in labels]


@pytest.mark.parametrize("feature,ticks,heights", [
    ("species", ["Adelie", "Chinstrap", "Gentoo"], [50, 50, 50]),
    # missing values are no ordinary level: their bar is the one for NaN
    ("banded", ["False", "True", "nan"], [50, 50, 50]),
    ("island", ["Biscoe", "Dream", "Torgersen", "nan"], [30, 60, 30, 30]),
    ("comment", ["nan"], [N_PENGUINS]),
    # whole-number levels keep their own text
    ("clutch", ["1", "2"], [75, 75]),
    # text in ascending order, an ordered Categorical in the order of its categories
    ("size", ["large", "mid", "small"], None),
    ("grade", ["small", "mid", "large"], None),
    # the target by its labels
    ("sex", ["female", "male"], [60, 90]),
])
def test_bar_charts_name_the_levels(shell, outputs_of, penguin_data, feature, ticks, heights):
    _, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    p.uni_fea.value = "body_mass_g"
    p.uni_fea.value = feature
    ax = chart(outputs_of, p.out0).axes[0]
    assert tick_texts(ax.get_xticklabels()) == ticks
    if heights is None:
        heights = penguin_data[0][feature].astype(str).value_counts()[ticks].tolist()
    assert bar_heights(ax.figure) == heights
    assert ax.get_xlabel() == feature


def test_numerical_features_are_drawn_in_their_units(shell, outputs_of, penguin_data):
    frame, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    p.uni_fea.value = "body_mass_g"
    ax = chart(outputs_of, p.out0).axes[0]
    mass = frame["body_mass_g"].dropna()
    (curve,) = ax.lines
    np.testing.assert_allclose(curve.get_xdata()[[0, -1]], [mass.min(), mass.max()])
    assert sum(b.get_height() * b.get_width() for b in ax.patches) == pytest.approx(1.0)
    assert ax.get_title() == "body_mass_g: 2 missing values left out"

    p.fea1.value, p.fea2.value = "body_mass_g", "flipper_length_mm"
    ax = chart(outputs_of, p.out).axes[0]
    (points,) = ax.collections
    drawn = np.ma.compress_rows(np.ma.masked_invalid(points.get_offsets()))
    np.testing.assert_allclose(drawn.min(axis=0), [mass.min(), frame["flipper_length_mm"][mass.index].min()],
                               rtol=1e-6)
    assert len(drawn) == N_PENGUINS - 2


@pytest.mark.parametrize("first,second,levels_on,levels", [
    ("species", "body_mass_g", "x", ["Adelie", "Chinstrap", "Gentoo"]),
    ("body_mass_g", "sex", "y", ["female", "male"]),
    ("grade", "body_mass_g", "x", ["small", "mid", "large"]),
    ("body_mass_g", "size", "y", ["large", "mid", "small"]),
])
def test_box_charts_name_the_levels_and_keep_the_units(shell, outputs_of, penguin_data, first, second,
                                                       levels_on, levels):
    frame, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    p.fea1.value, p.fea2.value = first, second
    ax = chart(outputs_of, p.out).axes[0]
    assert tick_texts(getattr(ax, "get_%sticklabels" % levels_on)()) == levels
    low, high = ax.get_ylim() if levels_on == "x" else ax.get_xlim()
    assert low < frame["body_mass_g"].min() and frame["body_mass_g"].max() < high < 7000


def test_stacked_bars_name_the_levels_of_both_features(shell, outputs_of, penguin_data):
    _, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    p.fea1.value, p.fea2.value = "species", "sex"
    ax = chart(outputs_of, p.out).axes[0]
    assert tick_texts(ax.get_xticklabels()) == ["Adelie", "Chinstrap", "Gentoo"]
    assert tick_texts(ax.get_legend().get_texts()) == ["female", "male"]
    p.fea1.value, p.fea2.value = "sex", "banded"
    ax = chart(outputs_of, p.out).axes[0]
    assert tick_texts(ax.get_xticklabels()) == ["female", "male"]
    assert tick_texts(ax.get_legend().get_texts())[:2] == ["False", "True"]
    p.fea1.value, p.fea2.value = "grade", "size"
    ax = chart(outputs_of, p.out).axes[0]
    assert tick_texts(ax.get_xticklabels()) == ["small", "mid", "large"]
    assert tick_texts(ax.get_legend().get_texts()) == ["large", "mid", "small"]


def level_codes(values, levels):
    """Codes 0, 1, ... of `values` in the order of `levels`, missing values NaN."""
    codes = pd.Series(pd.Categorical(np.asarray(values, dtype=object), categories=levels)).cat.codes
    return codes.astype(float).where(codes >= 0)


def test_correlations_read_numbers_and_level_codes(shell, outputs_of, penguin_data):
    frame, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    ax = chart(outputs_of, p.out2).axes[0]
    columns = data.active_feature + ["sex"]
    names = [data.truncated_columns_dict[10][n] for n in columns]
    assert tick_texts(ax.get_xticklabels()) == names
    (mesh,) = ax.collections
    cells = np.ma.filled(mesh.get_array(), np.nan).reshape(len(names), len(names))
    # numbers as they are (missing ones left out); categorical columns as the
    # codes of their levels in ascending order (an ordered Categorical's in
    # the order of its categories), missing values left out rather than
    # coded as one more level; the target by its codes: 1 for "male", the
    # second of its sorted labels
    expected = pd.DataFrame({
        "species": level_codes(frame["species"], ["Adelie", "Chinstrap", "Gentoo"]),
        "body_mass_g": frame["body_mass_g"],
        "flipper_length_mm": frame["flipper_length_mm"],
        "banded": level_codes(frame["banded"], [False, True]),
        "island": level_codes(frame["island"], ["Biscoe", "Dream", "Torgersen"]),
        "comment": np.nan,
        "clutch": frame["clutch"] - 1.0,
        "size": level_codes(frame["size"], ["large", "mid", "small"]),
        "grade": level_codes(frame["grade"], ["small", "mid", "large"]),
        "sex": level_codes(frame["sex"], ["female", "male"]),
    })[columns].corr()
    np.testing.assert_allclose(cells, expected.to_numpy(), atol=1e-5)
    at = {n: k for k, n in enumerate(columns)}
    # the sizes go with the mass: down the text's ascending order, up the categories'
    assert cells[at["size"], at["body_mass_g"]] < -0.8 and cells[at["grade"], at["body_mass_g"]] > 0.8


@pytest.mark.parametrize("first,second", [("comment", "body_mass_g"), ("flipper_length_mm", "comment")])
def test_a_column_of_missing_values_against_numbers_is_an_empty_box_chart(shell, outputs_of, penguin_data,
                                                                        first, second):
    _, data = penguin_data
    p = parts(Scoutboard(data).scoutboard())
    p.fea1.value, p.fea2.value = first, second
    ax = chart(outputs_of, p.out).axes[0]
    assert len(ax.patches) == 0
    assert ax.get_title() == "no row holds values of both %s and %s" % (first, second)
    assert shell.frontend.exceptions == []


def test_a_date_set_numerical_after_the_preparation_is_drawn_as_days(shell, outputs_of):
    # prepared as levels, then set numerical on the data dashboard: the
    # charts, which go by the type, read the days
    n = 60
    frame = pd.DataFrame({"day": pd.date_range("2019-03-01", periods=n, freq="D"),
                          "mass": np.linspace(2700.0, 6300.0, n),
                          "sex": np.where(np.arange(n) % 3 == 0, "female", "male")})
    data = DataSet(frame)
    data.set_meta_info("day", "categorical")
    data.data_prepare(target_feature="sex", task_type="Classification")
    data.set_meta_info("day", "numerical")
    p = parts(Scoutboard(data).scoutboard())
    p.uni_fea.value = "day"
    ax = chart(outputs_of, p.out0).axes[0]
    first = (pd.Timestamp("2019-03-01") - pd.Timestamp("1970-01-01")).days
    np.testing.assert_allclose(ax.lines[0].get_xdata()[[0, -1]], [first, first + n - 1])
    p.fea1.value, p.fea2.value = "day", "mass"
    (points,) = chart(outputs_of, p.out).axes[0].collections
    np.testing.assert_allclose(points.get_offsets()[:, 0], first + np.arange(n))
    assert shell.frontend.exceptions == []
