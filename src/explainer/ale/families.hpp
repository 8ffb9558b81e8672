// The class families of the accumulated-local-effects module; module.cpp
// creates them in this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace ale {

namespace py = pybind11;

void register_ale(py::module_ &m);

}  // namespace ale
