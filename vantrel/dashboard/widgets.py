"""Small widgets the dashboards place: spacers, a divider and HTML tables."""

import html
import numbers

import ipywidgets as widgets
import pandas as pd

# longer cell texts are cut so that one long value cannot stretch a table
CELL_LIMIT = 200


def _cell(value):
    """The escaped text of one header or cell."""
    if value is None:
        text = ""
    elif not isinstance(value, (list, tuple, dict, set)) and pd.api.types.is_scalar(value) \
            and pd.isna(value):
        text = "NaN"
    else:
        text = str(value)
    if len(text) > CELL_LIMIT:
        text = text[: CELL_LIMIT - 3] + "..."
    return html.escape(text, quote=True)


def _check_frame(df):
    if not isinstance(df, pd.DataFrame):
        raise TypeError("df must be a pandas DataFrame, got %s" % type(df).__name__)


def _table(head, rows):
    return widgets.HTML("<table class='vn-table'><thead><tr>%s</tr></thead><tbody>%s</tbody></table>"
                        % (head, "".join(rows)))


class VnWidget:
    """Widget factory used through the class (no instance is made)."""

    @classmethod
    def margin_top(cls, size):
        """A vertical spacer of the CSS length ``size`` ("5px")."""
        return widgets.Box(layout=widgets.Layout(height=size, min_height=size, width="100%"))

    @classmethod
    def margin_right(cls, size):
        """A horizontal spacer of the CSS length ``size`` ("10px")."""
        return widgets.Box(layout=widgets.Layout(width=size, min_width=size))

    @classmethod
    def divider(cls):
        """A separator line across the parent box."""
        return widgets.HTML("<hr class='vn-divider'>", layout=widgets.Layout(width="100%"))

    @classmethod
    def table(cls, df, exclude_list=None, hightlight_row=None):
        """The frame as an HTML table with its row labels in the first column;
        every header and cell is shown as text (escaped).

        ``exclude_list``: one flag per row, in row order; rows flagged true
        carry the class "excluded" (struck through). ``hightlight_row``: the
        row number, counted from 1, that carries the class "highlight"."""
        _check_frame(df)
        if exclude_list is not None:
            exclude_list = list(exclude_list)
            if len(exclude_list) != len(df):
                raise ValueError("exclude_list has %d flags for %d rows" % (len(exclude_list), len(df)))
        if hightlight_row is not None and (isinstance(hightlight_row, bool)
                                           or not isinstance(hightlight_row, numbers.Integral)):
            raise TypeError("hightlight_row must be a row number counted from 1, got %r"
                            % (hightlight_row,))
        head = "".join("<th>%s</th>" % _cell(c) for c in [""] + list(df.columns))
        rows = []
        for i, (label, *values) in enumerate(df.itertuples(index=True, name=None)):
            classes = []
            if exclude_list is not None and exclude_list[i]:
                classes.append("excluded")
            if hightlight_row is not None and i + 1 == hightlight_row:
                classes.append("highlight")
            attr = " class='%s'" % " ".join(classes) if classes else ""
            cells = "".join("<td>%s</td>" % _cell(v) for v in values)
            rows.append("<tr%s><th>%s</th>%s</tr>" % (attr, _cell(label), cells))
        return _table(head, rows)

    @classmethod
    def table_without_row_number(cls, df, prefix=""):
        """The frame as an HTML table without its row labels; each header is
        ``prefix`` followed by the column name. Everything is escaped."""
        _check_frame(df)
        head = "".join("<th>%s</th>" % _cell(str(prefix) + str(c)) for c in df.columns)
        rows = ["<tr>%s</tr>" % "".join("<td>%s</td>" % _cell(v) for v in row)
                for row in df.itertuples(index=False, name=None)]
        return _table(head, rows)
