// Columns with very many levels (identifiers, free text) in the bar,
// stacked-bar and box charts: only the most frequent levels are drawn, and
// the chart says how many were left out.  Beyond a few dozen levels the bars
// and boxes are too thin to read, and drawing thousands of them takes
// minutes.
#pragma once

#include "chart_columns.hpp"

#include <string>
#include <vector>

namespace scoutplot {

// The most levels of one column a chart draws.
constexpr py::ssize_t kDrawnLevels = 50;

// The stacked bar chart's segment of the rows of the stacking levels left
// out: named plainly, and grey so that it does not read as one more level.
constexpr const char *kLeftOutLevelsLabel = "other levels";
constexpr const char *kLeftOutLevelsColour = "lightgrey";

// Every capped chart keeps the same levels of a column: the most frequent,
// equal counts going to the level that comes first in ascending order (that
// of numpy's unique).  Values that cannot be ordered together (numbers with
// texts) are ordered by their text, as the data description does; only the
// box charts get that far, the bar charts cannot count such a column.  The
// choice depends on the column's values alone, never on the order of its
// rows.
//
// Missing values are no level: they take none of the places and are not
// counted among the levels, so a column shows the same levels and the same
// note in every chart.  Each chart draws its missing values as it does when
// nothing is left out: the bar chart a bar of their count, the stacked bars
// a position or legend entry of no height, the box charts nothing.

// The drawn part of a column's levels (ascending, with the missing values
// last, see column_levels): the most frequent present levels in their
// original order, then the missing ones; `shown` and `total` count present
// levels.
struct DrawnLevels {
    py::object values;
    py::object counts;
    py::ssize_t shown = 0;
    py::ssize_t total = 0;
};
DrawnLevels most_frequent_levels(py::handle np, const ColumnLevels &levels);

// The rows of a box chart whose group (the value of `column`) is one of the
// most frequent groups.  Missing values form no group, as in the box plot.
// `rows` is None when every group is drawn.  The groups are found by
// hashing, so a column of any values is grouped without being sorted; only
// the groups are ordered, to break ties.
struct DrawnGroups {
    py::object rows;
    py::ssize_t shown = 0;
    py::ssize_t total = 0;
};
DrawnGroups rows_of_frequent_groups(py::handle np, py::handle column);

// A column whose levels were cut to the drawn ones.
struct LeftOut {
    py::object name;
    py::ssize_t shown;
    py::ssize_t total;
};

// Puts one line per column that lost levels above the chart, e.g.
// "id: the 50 most frequent of 20,000 levels shown, 19,950 left out"; draws
// nothing when no column lost any.
void note_left_out_levels(py::handle plt, const std::vector<LeftOut> &columns);

// Puts "<name>: 3 missing values left out" above a chart drawn from the
// present values of a column; draws nothing when none is missing.
void note_missing_values(py::handle plt, py::handle name, py::ssize_t n_missing);

// Puts `text` above the current chart, small and as written: the notes of
// what a chart leaves out.
void note_above(py::handle plt, const std::string &text);

}  // namespace scoutplot
