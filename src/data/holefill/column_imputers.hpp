// One SimpleImputer per column inside a ColumnTransformer.
#pragma once

#include <vantrel/vantrel.hpp>

namespace holefill {

namespace py = pybind11;

void fit(const vantrel::Call &c, py::handle self, py::object x, py::object y);

}  // namespace holefill
