// The class families of the hyper-parameter search module.
#pragma once

#include <vantrel/vantrel.hpp>

namespace parzentune {

namespace py = pybind11;

void register_parzentune(py::module_ &m);

}  // namespace parzentune
