// The class families of the resilience module; module.cpp creates them in
// this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace resilience {

namespace py = pybind11;

void register_resilience_single(py::module_ &m);
void register_resilience(py::module_ &m);
void register_perturb_resilience(py::module_ &m);

}  // namespace resilience
