// The class families of the partial-dependence module; module.cpp creates
// them in this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace meaneffect {

namespace py = pybind11;

void register_meaneffect(py::module_ &m);

}  // namespace meaneffect
