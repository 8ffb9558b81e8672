// Reading a ConfigSpace: the hyperopt dimension of every parameter, and the
// parameter record of a sampled point.
#pragma once

#include <vantrel/vantrel.hpp>

namespace parzentune {

namespace py = pybind11;

// Appends one hyperopt dimension per entry of `config` to `space`, in the
// config's order.  An entry the search could not sample from is refused
// with a ValueError that names the parameter.
void append_dimensions(py::list space, py::handle hp, py::handle config);

// The parameter record of one sampled point: `point` holds one value per
// name of `para_names`, in that order.
py::dict decode_point(py::handle config, py::handle para_names, py::handle point);

// What fmin searches: the dimensions themselves, or, when there are none, a
// single one-choice dimension that yields an empty point (hyperopt cannot
// build a search over no dimension at all).
py::object searchable_space(py::handle hp, py::handle space);

}  // namespace parzentune
