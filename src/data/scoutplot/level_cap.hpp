// Columns with very many levels (identifiers, free text) in the bar,
// stacked-bar and box charts: only the most frequent levels are drawn, and
// the chart says how many were left out.  Beyond a few dozen levels the bars
// and boxes are too thin to read, and drawing thousands of them takes
// minutes.
#pragma once

#include "chart_columns.hpp"

#include <vector>

namespace scoutplot {

// The most levels of one column a chart draws.
constexpr py::ssize_t kDrawnLevels = 50;

// The drawn part of a column's levels: the most frequent ones (ties go to the
// earlier level) in their original order, and how many levels there were.
struct DrawnLevels {
    py::object values;
    py::object counts;
    py::ssize_t shown = 0;
    py::ssize_t total = 0;
};
DrawnLevels most_frequent_levels(py::handle np, const ColumnLevels &levels);

// The rows of a box chart whose group (the value of `column`) is one of the
// most frequent groups.  Missing values form no group, as in the box plot.
// `rows` is None when every group is drawn.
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

}  // namespace scoutplot
