// One SimpleImputer per column inside a ColumnTransformer.
#pragma once

#include <vantrel/vantrel.hpp>

namespace holefill {

namespace py = pybind11;

// NotFittedError naming fit, before `method` reads the fitted imputer.
void require_fitted(py::handle self, const char *method);

void fit(const vantrel::Call &c, py::handle self, py::object x, py::object y);

// The fitted imputers' table for `x`.
py::object transform(const vantrel::Call &c, py::handle self, py::object x);

}  // namespace holefill
