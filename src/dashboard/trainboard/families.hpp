// The class families of the model dashboard.
#pragma once

#include <vantrel/vantrel.hpp>

namespace trainboard {

namespace py = pybind11;

void register_parameter_panel(py::module_ &m);
void register_tuning_panel(py::module_ &m);
void register_training_panel(py::module_ &m);

}  // namespace trainboard
