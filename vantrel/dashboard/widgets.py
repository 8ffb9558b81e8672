"""Small widgets the dashboards place: spacers, a divider and HTML tables."""

import html

import ipywidgets as widgets
import pandas as pd


class VnWidget:
    """Widget factory used through the class (no instance is made)."""

    @classmethod
    def margin_top(cls, size):
        return widgets.Box(layout=widgets.Layout(height=size, min_height=size, width="100%"))

    @classmethod
    def margin_right(cls, size):
        return widgets.Box(layout=widgets.Layout(width=size, min_width=size))

    @classmethod
    def divider(cls):
        return widgets.HTML("<hr class='vn-divider'>", layout=widgets.Layout(width="100%"))

    @staticmethod
    def _cell(value):
        text = "" if value is None else str(value)
        if len(text) > 200:
            text = text[:197] + "..."
        return html.escape(text)

    @classmethod
    def table(cls, df, exclude_list=None, hightlight_row=None):
        """The frame as an HTML table; every header and cell is escaped.
        ``exclude_list``: one flag per row, flagged rows shown as excluded;
        ``hightlight_row``: 1 marks the first row."""
        if not isinstance(df, pd.DataFrame):
            raise TypeError("df must be a pandas DataFrame, got %s" % type(df).__name__)
        if exclude_list is not None and len(exclude_list) != len(df):
            raise ValueError("exclude_list has %d flags for %d rows" % (len(exclude_list), len(df)))
        head = "".join("<th>%s</th>" % cls._cell(c) for c in [""] + list(df.columns))
        rows = []
        for i, (idx, row) in enumerate(df.iterrows()):
            classes = []
            if exclude_list is not None and exclude_list[i]:
                classes.append("excluded")
            if hightlight_row is not None and i + 1 == hightlight_row:
                classes.append("highlight")
            attr = " class='%s'" % " ".join(classes) if classes else ""
            cells = "".join("<td>%s</td>" % cls._cell(v) for v in row.tolist())
            rows.append("<tr%s><th>%s</th>%s</tr>" % (attr, cls._cell(idx), cells))
        return widgets.HTML("<table class='vn-table'><thead><tr>%s</tr></thead><tbody>%s</tbody></table>"
                            % (head, "".join(rows)))

    @classmethod
    def table_without_row_number(cls, df, prefix=""):
        if not isinstance(df, pd.DataFrame):
            raise TypeError("df must be a pandas DataFrame, got %s" % type(df).__name__)
        head = "".join("<th>%s</th>" % cls._cell(prefix + str(c)) for c in df.columns)
        rows = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % cls._cell(v) for v in row)
                       for row in df.itertuples(index=False))
        return widgets.HTML("<table class='vn-table'><thead><tr>%s</tr></thead><tbody>%s</tbody></table>"
                            % (head, rows))
