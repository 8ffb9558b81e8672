"""The dashboards' support widgets: tables show every header and cell as
text, mark excluded and highlighted rows; spacers and the divider; the style
sheet names every class the dashboards add."""

import re
from html.parser import HTMLParser
from pathlib import Path

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from vantrel.dashboard import css
from vantrel.dashboard.util import is_colab
from vantrel.dashboard.widgets import VnWidget

HOSTILE = "<script>alert('x')</script>"


class _Cells(HTMLParser):
    """Rows of a rendered table: (row classes, [cell texts]) per <tr>, and
    every tag met."""

    def __init__(self, markup):
        super().__init__()
        self.rows, self.tags, self._text = [], [], None
        self.feed(markup)

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "tr":
            self.rows.append((dict(attrs).get("class", "").split(), []))
        elif tag in ("td", "th"):
            self._text = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.rows[-1][1].append(self._text)
            self._text = None

    def handle_data(self, data):
        if self._text is not None:
            self._text += data


def frame():
    return pd.DataFrame({"Name": ["age", HOSTILE, "a & b"], "Mean": [1.5, np.nan, 3.0],
                         HOSTILE: ['"quoted"', None, ["x", "y"]]}, index=[10, 11, HOSTILE])


@pytest.mark.parametrize("build", [
    lambda df: VnWidget.table(df),
    lambda df: VnWidget.table_without_row_number(df, prefix="<i>"),
])
def test_every_header_and_cell_is_text(build):
    w = build(frame())
    assert isinstance(w, widgets.HTML)
    parsed = _Cells(w.value)
    assert set(parsed.tags) <= {"table", "thead", "tbody", "tr", "th", "td"}
    texts = [t for _, cells in parsed.rows for t in cells]
    assert HOSTILE in texts and "a & b" in texts and '"quoted"' in texts
    assert "NaN" in texts and "['x', 'y']" in texts


def test_table_shows_row_labels_and_the_prefixed_headers():
    with_numbers = _Cells(VnWidget.table(frame()).value).rows
    assert with_numbers[0][1] == ["", "Name", "Mean", HOSTILE]
    assert [cells[0] for _, cells in with_numbers[1:]] == ["10", "11", HOSTILE]
    without = _Cells(VnWidget.table_without_row_number(frame(), prefix="<i>").value).rows
    assert without[0][1] == ["<i>Name", "<i>Mean", "<i>" + HOSTILE]
    assert without[1][1] == ["age", "1.5", '"quoted"']


@pytest.mark.parametrize("flags, highlight, expected", [
    (None, None, [[], [], []]),
    ([False, True, False], None, [[], ["excluded"], []]),
    (np.array([True, False, True]), None, [["excluded"], [], ["excluded"]]),
    (pd.Series([False, False, True]).tolist(), 1, [["highlight"], [], ["excluded"]]),
    ([True, False, False], 1, [["excluded", "highlight"], [], []]),
    (None, 3, [[], [], ["highlight"]]),
    (None, 7, [[], [], []]),
])
def test_excluded_and_highlighted_rows(flags, highlight, expected):
    rows = _Cells(VnWidget.table(frame(), exclude_list=flags, hightlight_row=highlight).value).rows
    assert [classes for classes, _ in rows[1:]] == expected


@pytest.mark.parametrize("kwargs, error, match", [
    (dict(df={"a": [1]}), TypeError, "df must be a pandas DataFrame"),
    (dict(df=pd.DataFrame({"a": [1, 2]}), exclude_list=[True]), ValueError, "1 flags for 2 rows"),
    (dict(df=pd.DataFrame({"a": [1, 2]}), hightlight_row="1"), TypeError, "hightlight_row"),
])
def test_table_refuses_bad_arguments(kwargs, error, match):
    with pytest.raises(error, match=match):
        VnWidget.table(**kwargs)


def test_long_cells_are_cut_and_empty_frames_render():
    rows = _Cells(VnWidget.table(pd.DataFrame({"a": ["x" * 500, "y" * 200]})).value).rows
    assert rows[1][1][1] == "x" * 197 + "..." and rows[2][1][1] == "y" * 200
    empty = _Cells(VnWidget.table(pd.DataFrame(columns=["a", "b"])).value).rows
    assert empty == [([], ["", "a", "b"])]


def test_spacers_and_divider():
    top, right = VnWidget.margin_top("5px"), VnWidget.margin_right("10px")
    assert isinstance(top, widgets.Box) and top.layout.height == "5px" and top.children == ()
    assert right.layout.width == "10px"
    assert VnWidget.margin_top("5px") is not top
    assert "<hr" in VnWidget.divider().value


CLASSES = ["card", "inner-card", "list", "list-item", "pbtn", "progress-train",
           "fix-config-from-overflow", "register-btn", "register-btn-colab", "fix-img",
           "notification", "info", "warn", "error", "data-summary-tab", "split-btn", "form",
           "input-width-with-parent", "inner-padding", "no-margin", "narrow-tab",
           "vn-table", "excluded", "highlight", "vn-divider"]


@pytest.mark.parametrize("name", CLASSES)
def test_style_sheet_styles_every_dashboard_class(name):
    assert re.search(r"\.%s[\s.,{:]" % re.escape(name), css.css_class)


def test_icon_font_link_is_pinned():
    link = css.font_awesome_link
    assert re.fullmatch(r"<link [^<>]*>", link)
    assert 'rel="stylesheet"' in link and "4.7.0/css/font-awesome.min.css" in link
    assert re.search(r'integrity="sha512-[A-Za-z0-9+/]{86}=="', link)
    assert 'crossorigin="anonymous"' in link and link.count("https://") == 1


def test_the_readme_says_what_the_page_loads_from_the_network_and_what_offline_loses():
    readme = " ".join((Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8").split())
    # every address a dashboard places on the page is named, and no sentence
    # says there is none
    for address in re.findall(r'href="([^"]+)"', css.font_awesome_link + css.css_class):
        assert address in readme
    assert "uses no network" not in readme
    assert "revert buttons without their icon" in readme


def test_not_colab_here():
    assert is_colab() is False
