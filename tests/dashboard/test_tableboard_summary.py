"""The data dashboard's summary panel: tables, the type-change and exclusion
rows and their buttons, driven as a notebook user drives them."""

import types

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

import vantrel.dashboard.css as css
import vantrel.dashboard.tableboard as tableboard_module
from vantrel.dashboard.tableboard import Tableboard
from vantrel.workflow import DataSet

# the package's data set takes '&' and '"' in names (markup brackets it refuses)
HTML_NAME = 'R&D "spend"'
SHOWN_NAME = "R&amp;D &quot;spend&quot;"


def small_frame(n=60, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "age": rng.normal(40, 10, n),
        HTML_NAME: rng.normal(size=n),
        "city": rng.choice(["north", "south", "east"], n),
        "flag": rng.integers(0, 2, n),
        "y": rng.normal(size=n),
    })


@pytest.fixture
def data():
    return DataSet(small_frame())


@pytest.fixture(autouse=True)
def pandas_options():
    # the settings table widens pandas' cell display for the whole process
    with pd.option_context("display.max_colwidth", pd.get_option("display.max_colwidth")):
        yield


def parts(panel):
    """The panel's widgets under the names the dashboard gives them."""
    shape, tab, space_a, change_box, space_b, exclude_box, cap_out = panel.children
    change_text, change_feature, change_type, cr_butt, space1 = change_box.children
    change_butt, but_space, revert_but_1 = cr_butt.children
    exclude_text, exclude_feature, er_butt, space0, space1_second = exclude_box.children
    exclude_butt, but_space_2, revert_but_2 = er_butt.children
    numer, cate = tab.children
    return types.SimpleNamespace(**{k: v for k, v in locals().items() if k != "panel"})


def table_html(outputs_of, area):
    shown = outputs_of(area)
    assert len(shown.html) == 1, shown.html
    return shown.html[0]


def marked_rows(html):
    """Names in the rows of a rendered table that are shown as excluded."""
    rows = html.split("<tr")[2:]
    return [r.split("<td>")[1].split("</td>")[0] for r in rows if "excluded" in r.split(">")[0]]


def test_module_binds_its_libraries_in_order_and_defines_one_class():
    names = [k for k in vars(tableboard_module) if not k.startswith("__")]
    assert names == ["widgets", "np", "pd", "display", "clear_output", "copy", "VnWidget", "Tableboard"]
    methods = [k for k in vars(Tableboard) if not k.startswith("__") or k == "__init__"]
    assert methods == ["__init__", "data_summary_panel", "config_panel", "data_prepare_panel"]
    assert Tableboard.__doc__ is None
    assert Tableboard(DataSet=None).DataSet is None


def test_summary_panel_tree(shell, outputs_of, data, monkeypatch):
    monkeypatch.delattr(css, "font_awesome_link", raising=False)
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    assert p.shape.value == "Data Shape:60 rows x 5 columns"
    assert [p.tab.get_title(0), p.tab.get_title(1)] == ["Numerical Attributes", "Categorical Attributes"]
    assert "data-summary-tab" in p.tab._dom_classes
    assert p.change_text.value == "Update Attribute:" and p.exclude_text.value == "Exclude Attribute:"
    columns = ("Select", "age", HTML_NAME, "city", "flag", "y")
    assert p.change_feature.options == columns and p.exclude_feature.options == columns
    assert p.change_type.options == ("Type", "categorical", "numerical")
    assert (p.change_feature.value, p.change_type.value, p.exclude_feature.value) == ("Select", "Type", "Select")
    for button in (p.revert_but_1, p.revert_but_2):
        assert (button.icon, button.description, button.button_style) == ("history", "", "danger")
        assert button.layout.width == "25px" and "pbtn" in button._dom_classes
    for button in (p.change_butt, p.exclude_butt):
        assert (button.description, button.button_style) == ("OK", "danger") and "pbtn" in button._dom_classes
    assert p.but_space is p.but_space_2 and p.space1 is not p.space1_second
    assert [w.layout.width for w in p.change_box.children] == ["20%"] * 4 + ["14%"]
    assert [w.layout.width for w in p.exclude_box.children] == ["20%"] * 4 + ["14%"]
    assert p.change_box.layout.justify_content == "space-between"
    assert p.space_a.layout.height == p.space_b.layout.height == "5px"

    # both tables show the one summary the build read; nothing is marked yet
    assert outputs_of(p.cap_out).records == []
    num_html, cat_html = table_html(outputs_of, p.numer), table_html(outputs_of, p.cate)
    assert board.numerical_df["Name"].tolist() == ["age", HTML_NAME, "y"]
    assert board.categorical_df["Name"].tolist() == ["city", "flag"]
    assert SHOWN_NAME in num_html and HTML_NAME not in num_html
    assert marked_rows(num_html) == [] and board.exclude_lis == []
    # without a pinned icon-font link only the style sheet is shown above the panel
    assert outputs_of(shell).html == [css.css_class] and len(outputs_of(shell).records) == 1


def test_icon_font_link_is_shown_once_above_each_panel(shell, outputs_of, data, monkeypatch):
    link = '<link rel="stylesheet" href="https://example.org/fa.css" integrity="sha384-x" crossorigin="anonymous">'
    monkeypatch.setattr(css, "font_awesome_link", link, raising=False)
    board = Tableboard(data)
    board.data_summary_panel()
    board.data_summary_panel()
    assert outputs_of(shell).html == [css.css_class, link, css.css_class, link]


@pytest.mark.parametrize("revert", ["revert_but_1", "revert_but_2"])
def test_type_change_then_either_history_button_rereads_the_summary(shell, outputs_of, data, revert):
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    p.exclude_feature.value = "flag"
    p.exclude_butt.click()
    p.change_feature.value, p.change_type.value = "flag", "numerical"
    p.change_butt.click()
    assert data.meta_info["flag"]["type"] == "numerical"
    assert board.numerical_df["Name"].tolist() == ["age", HTML_NAME, "flag", "y"]
    # the excluded feature is marked in the table of its new type
    assert marked_rows(table_html(outputs_of, p.numer)) == ["flag"]
    assert marked_rows(table_html(outputs_of, p.cate)) == []
    # the message area shows the outcome of the last action only: the
    # exclusion message goes with the type change that followed it
    assert outputs_of(p.cap_out).records == []
    p.exclude_feature.value = "age"
    p.exclude_butt.click()
    getattr(p, revert).click()
    assert data.meta_info["flag"]["type"] == "numerical"
    assert board.exclude_lis == ["flag", "age"]
    assert marked_rows(table_html(outputs_of, p.numer)) == ["age", "flag"]
    assert outputs_of(p.cap_out).records == []


@pytest.mark.parametrize("refused", ["prompt", "data set"])
@pytest.mark.parametrize("then", ["change_butt", "revert_but_1", "revert_but_2"])
def test_a_refusal_goes_with_the_next_successful_action(shell, outputs_of, data, refused, then):
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    if refused == "prompt":
        p.change_feature.value = "age"  # the type is still the prompt "Type"
    else:
        p.change_feature.value, p.change_type.value = "city", "numerical"
    p.change_butt.click()
    assert len(outputs_of(p.cap_out).html) == 1
    p.change_feature.value, p.change_type.value = "flag", "numerical"
    getattr(p, then).click()
    assert outputs_of(p.cap_out).records == []
    assert shell.frontend.exceptions == []


def test_exclusion_escapes_the_name_and_marks_its_row(shell, outputs_of, data):
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    for name in (HTML_NAME, "city", HTML_NAME):
        p.exclude_feature.value = name
        p.exclude_butt.click()
    assert board.exclude_lis == [HTML_NAME, "city", HTML_NAME]
    assert outputs_of(p.cap_out).html == [
        '<p class="notification info">Excluded attribute "%s"</p>' % SHOWN_NAME]
    assert marked_rows(table_html(outputs_of, p.numer)) == [SHOWN_NAME]
    assert marked_rows(table_html(outputs_of, p.cate)) == ["city"]
    assert data.meta_info[HTML_NAME]["type"] == "numerical"  # an exclusion never touches the data set


@pytest.mark.parametrize("feature,new_type,button", [
    ("Select", "numerical", "change_butt"),
    ("flag", "Type", "change_butt"),
    ("Select", "Type", "change_butt"),
    ("Select", None, "exclude_butt"),
])
def test_ok_with_a_prompt_warns_and_changes_nothing(shell, outputs_of, data, feature, new_type, button):
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    types_before = {k: dict(v) for k, v in data.meta_info.items()}
    tables_before = outputs_of(p.numer).records, outputs_of(p.cate).records
    frames_before = board.numerical_df, board.categorical_df
    if button == "change_butt":
        p.change_feature.value, p.change_type.value = feature, new_type
    else:
        p.exclude_feature.value = feature
    getattr(p, button).click()
    shown = outputs_of(p.cap_out)
    assert len(shown.html) == 1 and shown.html[0].startswith('<p class="notification warn">')
    assert {k: dict(v) for k, v in data.meta_info.items()} == types_before
    assert board.exclude_lis == []
    assert (board.numerical_df, board.categorical_df) == frames_before
    assert (outputs_of(p.numer).records, outputs_of(p.cate).records) == tables_before


def test_refused_type_change_shows_the_data_sets_reason(shell, outputs_of, data):
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    p.change_feature.value, p.change_type.value = "city", "numerical"
    p.change_butt.click()
    shown = outputs_of(p.cap_out)
    assert len(shown.html) == 1 and shown.html[0].startswith('<p class="notification error">')
    assert "&#x27;city&#x27;" in shown.html[0]
    assert data.meta_info["city"]["type"] == "categorical"
    assert board.categorical_df["Name"].tolist() == ["city", "flag"]
    assert shell.frontend.exceptions == []


def test_rebuild_forgets_exclusions_and_old_buttons_act_on_the_new_state(shell, outputs_of, data):
    board = Tableboard(data)
    old = parts(board.data_summary_panel())
    old.exclude_feature.value = "age"
    old.exclude_butt.click()
    new = parts(board.data_summary_panel())
    assert board.exclude_lis == []
    old.exclude_feature.value = "y"
    old.exclude_butt.click()
    assert board.exclude_lis == ["y"]
    assert marked_rows(table_html(outputs_of, old.numer)) == ["y"]
    assert marked_rows(table_html(outputs_of, new.numer)) == []


def test_panels_need_a_data_set_and_the_summary_first(data):
    with pytest.raises(ValueError, match="DataSet"):
        Tableboard().data_summary_panel()
    with pytest.raises(ValueError, match="DataSet"):
        Tableboard().data_prepare_panel()
    with pytest.raises(AttributeError, match="data_summary_panel"):
        Tableboard(data).data_prepare_panel()
    with pytest.raises(ValueError, match="No data preparation"):
        Tableboard(data).config_panel()


def test_summary_errors_of_the_data_set_reach_the_caller():
    class Broken:
        columns = ["a"]

        def summary(self):
            return {"Numerical": pd.DataFrame({"Name": ["a"]})}

    with pytest.raises(KeyError, match="Categorical"):
        Tableboard(Broken()).data_summary_panel()


class MarkupNamedData:
    """A data-set object from elsewhere: its column names hold markup, and it
    has no categorical attribute."""

    columns = ["<b>bold</b>", "<script>x</script>", "y"]

    def summary(self):
        numerical = pd.DataFrame({"Name": self.columns, "Mean": [0.5, 1.5, 2.5]})
        return {"Numerical": numerical, "Categorical": pd.DataFrame({"Name": []}),
                "Shape": "<i>3</i> rows"}


def test_names_with_markup_are_shown_as_text(shell, outputs_of):
    board = Tableboard(MarkupNamedData())
    p = parts(board.data_summary_panel())
    assert p.shape.value == "Data Shape:&lt;i&gt;3&lt;/i&gt; rows"
    table, note = outputs_of(p.cate).html
    assert "<td>" not in table and note == NO_CATEGORICAL
    assert p.change_feature.options == ("Select", "<b>bold</b>", "<script>x</script>", "y")
    p.exclude_feature.value = "<script>x</script>"
    p.exclude_butt.click()
    html = table_html(outputs_of, p.numer)
    assert "<b>" not in html and "<script>" not in html
    assert marked_rows(html) == ["&lt;script&gt;x&lt;/script&gt;"]
    assert outputs_of(p.cap_out).html == [
        '<p class="notification info">Excluded attribute "&lt;script&gt;x&lt;/script&gt;"</p>']


@pytest.mark.parametrize("in_notebook", [True, False])
def test_table_errors_in_a_notebook_stay_in_their_area(request, data, in_notebook):
    """In a notebook the area shows the error and the click goes on; with no
    notebook shell the error ends the click and reaches the widget library,
    which logs it."""
    outputs_of = request.getfixturevalue("outputs_of") if in_notebook else None
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    board.numerical_df = "not a frame"
    p.exclude_feature.value = "city"
    if in_notebook:
        p.exclude_butt.click()
        assert outputs_of(p.numer).errors == ["AttributeError"]
        assert marked_rows(table_html(outputs_of, p.cate)) == ["city"]
        assert outputs_of(p.cap_out).html == ['<p class="notification info">Excluded attribute "city"</p>']
    else:
        caplog = request.getfixturevalue("caplog")
        p.exclude_butt.click()
        assert [r.exc_info[0] for r in caplog.records] == [AttributeError]
        assert "exclude_fea" in caplog.records[0].getMessage()
    assert board.exclude_lis == ["city"]


NO_NUMERICAL = '<p class="notification info">The data set has no numerical attribute</p>'
NO_CATEGORICAL = '<p class="notification info">The data set has no categorical attribute</p>'


def text_frame(n=40, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"class": rng.choice(["first", "second", "crew"], n),
                         "child": rng.integers(0, 2, n).astype(bool),
                         "survived": rng.choice(["no", "yes"], n)})


@pytest.mark.parametrize("frame, empty, note, full", [
    (text_frame(), "numer", NO_NUMERICAL, "cate"),
    (small_frame()[["age", "y"]], "cate", NO_CATEGORICAL, "numer"),
], ids=["text only", "numbers only"])
def test_a_summary_table_without_rows_says_so(shell, outputs_of, frame, empty, note, full):
    board = Tableboard(DataSet(frame))
    p = parts(board.data_summary_panel())
    for click in (None, "revert_but_1", "exclude_butt"):
        if click == "exclude_butt":
            p.exclude_feature.value = frame.columns[0]
        if click:
            getattr(p, click).click()
        table, shown_note = outputs_of(getattr(p, empty)).html
        assert "<td>" not in table and shown_note == note
        names = marked_rows(table_html(outputs_of, getattr(p, full)))
        assert names == ([frame.columns[0]] if click == "exclude_butt" else [])
    assert shell.frontend.exceptions == []


def test_a_column_named_like_the_prompt_is_a_column(shell, outputs_of):
    frame = small_frame().rename(columns={"age": "Select"})
    data = DataSet(frame)
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    assert p.change_feature.options == ("Select", "Select", HTML_NAME, "city", "flag", "y")
    # a person picks the second entry: the column, not the prompt
    p.exclude_feature.index = 1
    p.exclude_butt.click()
    assert board.exclude_lis == ["Select"]
    assert outputs_of(p.cap_out).html == ['<p class="notification info">Excluded attribute "Select"</p>']
    assert marked_rows(table_html(outputs_of, p.numer)) == ["Select"]
    p.change_feature.index, p.change_type.value = 1, "categorical"
    p.change_butt.click()
    assert data.meta_info["Select"]["type"] == "categorical"
    assert board.categorical_df["Name"].tolist() == ["Select", "city", "flag"]
    # the prompt itself is still refused
    p.change_feature.index = 0
    p.change_butt.click()
    assert outputs_of(p.cap_out).html == ['<p class="notification warn">Select an attribute and a type first</p>']
    assert shell.frontend.exceptions == []


def test_a_date_column_is_shown_as_days_and_its_type_changes_both_ways(shell, outputs_of):
    frame = pd.DataFrame({"date": pd.date_range("2019-03-01", periods=40, freq="D"),
                          "reading": pd.Series([float(v) for v in range(40)], dtype=object),
                          "city": ["Oslo", "Rome"] * 20})
    data = DataSet(frame)
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    numer = table_html(outputs_of, p.numer)
    assert board.numerical_df["Name"].tolist() == ["date", "reading"]
    assert "days since 1970-01-01 (2019-03-01 to 2019-04-09)" in numer and "17956.0" in numer
    p.change_feature.value, p.change_type.value = "date", "categorical"
    p.change_butt.click()
    assert board.numerical_df["Name"].tolist() == ["reading"]
    assert "Unit" not in board.numerical_df.columns
    assert board.categorical_df.set_index("Name").loc["date", "Levels"] == 40
    p.change_type.value = "numerical"
    p.change_butt.click()
    assert board.numerical_df["Name"].tolist() == ["date", "reading"]
    p.change_feature.value = "city"
    p.change_butt.click()
    refusal = outputs_of(p.cap_out).html[0]
    assert "holds text such as &#x27;Oslo&#x27; and cannot be numerical" in refusal
    assert shell.frontend.exceptions == []


def test_the_categorical_table_counts_the_levels_the_rows_hold(shell, outputs_of):
    frame = small_frame()
    frame["grade"] = pd.Categorical(["a", "b"] * 30, categories=["a", "b", "zz"])
    board = Tableboard(DataSet(frame))
    p = parts(board.data_summary_panel())
    row = board.categorical_df.set_index("Name").loc["grade"]
    assert (row["Missing"], row["Levels"]) == (0, 2)
    rows = table_html(outputs_of, p.cate).split("<tr")[2:]
    cells, = [r.split("<td>")[1:] for r in rows if r.split("<td>")[1].startswith("grade<")]
    assert [c.split("</td>")[0] for c in cells[:3]] == ["grade", "0", "2"]


@pytest.mark.parametrize("name, new_type, prepared", [("age", "categorical", "numerical"),
                                                      ("flag", "numerical", "categorical")])
def test_a_type_change_on_prepared_data_says_it_waits_for_update(shell, outputs_of, data, name, new_type, prepared):
    data.data_prepare(target_feature="y")
    board = Tableboard(data)
    p = parts(board.data_summary_panel())
    p.change_feature.value, p.change_type.value = name, new_type
    p.change_butt.click()
    assert outputs_of(p.cap_out).html == [
        '<p class="notification warn">Attribute "%s" is now %s: the prepared data, and the models and analyses '
        'on them, read it as %s until the data are prepared again (UPDATE)</p>' % (name, new_type, prepared)]
    assert data.feature_types[data.feature_names.index(name)] == prepared
    # back to the type it was prepared with, or a column that is no feature: nothing waits
    p.change_type.value = prepared
    p.change_butt.click()
    assert outputs_of(p.cap_out).records == []
    p.change_feature.value, p.change_type.value = "y", "categorical"
    p.change_butt.click()
    assert outputs_of(p.cap_out).records == []


def test_a_waiting_type_change_names_a_marked_up_name_as_text(shell, outputs_of, data):
    data.data_prepare(target_feature="y")
    p = parts(Tableboard(data).data_summary_panel())
    p.change_feature.value, p.change_type.value = HTML_NAME, "categorical"
    p.change_butt.click()
    assert outputs_of(p.cap_out).html[0].startswith(
        '<p class="notification warn">Attribute "%s" is now categorical:' % SHOWN_NAME)
