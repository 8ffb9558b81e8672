// The class families of the imputation module; module.cpp creates them in
// this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace holefill {

namespace py = pybind11;

void register_holefill(py::module_ &m);

}  // namespace holefill
