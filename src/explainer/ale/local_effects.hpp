// Accumulated local effects of one feature or a pair through the package's
// `ale` routine, turned into plain grids and an effect matrix, and their two
// figures.
#pragma once

#include <vantrel/vantrel.hpp>

namespace ale {

namespace py = pybind11;

void store_settings(py::handle self, py::object estimator, py::object feature_names,
                    py::object grid);
void fit(const vantrel::Call &c, py::handle self, py::object X);
py::object explain(const vantrel::Call &c, py::handle self, py::object name0, py::object name1);
void show(const vantrel::Call &c, py::handle self, py::object name0, py::object name1,
          py::object id0, py::object id1, py::object figsize);

}  // namespace ale
