// Placeholder body for methods whose implementation has not landed yet.
#pragma once

#include <vantrel/vantrel.hpp>

namespace frailscan {

inline pybind11::object pending(vantrel::Call &c) {
    std::string q = pybind11::str(c.function().attr("__qualname__"));
    PyErr_SetString(PyExc_NotImplementedError, (q + " is not implemented yet").c_str());
    throw pybind11::error_already_set();
}

}  // namespace frailscan
