// What every column chart shares: the frame's value array and label array,
// and finding a column by its label.
#pragma once

#include <vantrel/vantrel.hpp>

namespace scoutplot {

namespace py = pybind11;

// The labels as an array in frame order.  Labels of mixed kinds are kept as
// objects, so that an integer label is still found by its number rather
// than by its text.
py::object column_label_array(py::handle np, py::handle labels);

// The first position whose label equals `name`; IndexError naming the label
// when there is none.
py::ssize_t column_position(py::handle np, py::handle columns, py::handle name);

// Column `position` of a two-dimensional array, as numpy's data[:, position].
py::object array_column(py::handle data, py::ssize_t position);

}  // namespace scoutplot
