// The class families of the reliability module; module.cpp creates them in
// this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace trustband {

namespace py = pybind11;

void register_reliability(py::module_ &m);
void register_adaptive_conformal_classifier(py::module_ &m);
void register_residual_conformal_regressor(py::module_ &m);
void register_reliability_without_uncertain(py::module_ &m);

}  // namespace trustband
