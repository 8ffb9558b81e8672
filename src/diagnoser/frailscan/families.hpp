// The class families of the weak-spot module; module.cpp creates them in
// this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace frailscan {

namespace py = pybind11;

void register_base_slicing(py::module_ &m);
void register_histogram_slicing(py::module_ &m);
void register_hdr_slicing(py::module_ &m);
void register_tree_slicing(py::module_ &m);
void register_ensemble_tree_slicing(py::module_ &m);
void register_manual_slicing(py::module_ &m);
void register_weak_spot(py::module_ &m);

}  // namespace frailscan
