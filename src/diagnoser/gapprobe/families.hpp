// The class families of the gap module; module.cpp creates them in this
// order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace gapprobe {

namespace py = pybind11;

void register_base_detector(py::module_ &m);
void register_histogram_detector(py::module_ &m);
void register_tree_detector(py::module_ &m);
void register_fronts(py::module_ &m);

}  // namespace gapprobe
