// What every column chart shares: the frame it reads and its label array,
// and finding a column by its label.
#pragma once

#include <vantrel/vantrel.hpp>

namespace scoutplot {

namespace py = pybind11;

// The labels as an array in frame order.  Labels of mixed kinds are kept as
// objects, so that an integer label is still found by its number rather
// than by its text.
py::object column_label_array(py::handle np, py::handle labels);

// The charts and the describer read a pandas DataFrame by its labels:
// anything else is refused with a TypeError naming the class.
void require_frame(vantrel::Call &c, py::handle data);

// A frame without rows would give an empty chart (or summary) and no word
// of why: refused with a ValueError naming the class.  `data` is the frame
// or its value array; `task` says what the class does ("draw").
void require_rows(vantrel::Call &c, py::handle data, const char *task);

// The first position whose label equals `name`; IndexError naming the label
// when there is none.
py::ssize_t column_position(py::handle np, py::handle columns, py::handle name);

// Runs the drawing of a chart; an error raised there (values that cannot be
// ordered or drawn) carries a note naming the columns it was drawing.
void add_column_note(py::error_already_set &e, std::initializer_list<py::handle> names);

template <class F>
py::object drawing_columns(std::initializer_list<py::handle> names, F &&draw) {
    try {
        return draw();
    } catch (py::error_already_set &e) {
        add_column_note(e, names);
        throw;
    }
}

// Column `position` of a frame as the module reads every column: pandas'
// kinds as the numpy kinds they stand for (vantrel._columns.read_data_series:
// a category column with no category at all as float64 NaN), a column of
// numpy's kinds, or of a kind without a numpy counterpart (periods,
// intervals), as it is.
py::object door_column(py::handle frame, py::ssize_t position);

// Column `position` of a chart's frame as the charts read it (read at the
// door first, see door_column).  A pandas
// Categorical stays one (a pandas Categorical array), so that its levels
// keep the order of its categories; numbers and booleans of a numpy type
// are the frame's own array, read in place; any other column becomes an
// array of generic objects, one per value (Timestamps for dates, pandas' NA
// where a nullable column has no value).
py::object chart_column(py::handle frame, py::ssize_t position);

// Column `position` as a chart of levels reads it (the count bars, the
// stacked bars, a box chart's groups): as chart_column, but an integer
// column with a missing value, which the door reads as floats, keeps its
// levels as ints (objects, NaN for the missing ones), so that they are
// labelled as the column without a missing value labels them.
py::object level_column(py::handle frame, py::ssize_t position);

// The bar charts order a column's levels (see column_levels), which Python's
// complex numbers, held as objects, cannot be (numpy orders its own): such a
// column read by level_column is refused by name, rather than failing on
// '<' naming none.
void require_ordered_levels(py::handle column, py::handle name);

// Whether a column is a pandas Categorical (or a pandas column of one).
bool is_categorical(py::handle column);

// The distinct values of a column in ascending order with their counts
// (numpy's unique).  In a generic-object column every missing number would
// be a level of its own, and would upset the ordering of the others: there
// the present values are ordered and the missing entries form one last
// level, as numpy does for a floating-point column.  A Categorical's levels
// are the categories its rows hold, in the order of its categories (the
// order its codes follow), as generic objects; its missing entries form one
// last level, NaN.
struct ColumnLevels {
    py::object values;
    py::object counts;
};
ColumnLevels column_levels(py::handle np, py::handle column);

}  // namespace scoutplot
