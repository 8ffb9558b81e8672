// The class families of the explanation dashboard module; module.cpp creates
// them in this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace reasonboard {

namespace py = pybind11;

void register_reasonboard(py::module_ &m);

}  // namespace reasonboard
