// Partial dependence of an estimator on one feature or a pair, through
// scikit-learn's partial_dependence, and its two figures.
#pragma once

#include <vantrel/vantrel.hpp>

namespace meaneffect {

namespace py = pybind11;

void store_settings(const vantrel::Call &c, py::handle self, py::object estimator,
                    py::object feature_names, py::object percentiles, py::object grid,
                    py::object kind);
void fit(const vantrel::Call &c, py::handle self, py::object X);
py::object explain(const vantrel::Call &c, py::handle self, py::object name0, py::object name1);
void show(const vantrel::Call &c, py::handle self, py::object name0, py::object name1,
          py::object id0, py::object id1, py::object figsize);

}  // namespace meaneffect
