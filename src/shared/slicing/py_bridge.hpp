// Small conversions between the slicing kernels and Python objects.
#pragma once

#include <vantrel/vantrel.hpp>

#include <cstdint>
#include <vector>

namespace vantrel {
namespace slicing {

// Row positions as a numpy integer array, usable as a fancy index.
inline py::array_t<std::int64_t> positions_array(const std::vector<std::int64_t> &rows) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    std::int64_t *p = out.mutable_data();
    for (size_t i = 0; i < rows.size(); ++i)
        p[i] = rows[i];
    return out;
}

// float(obj), with Python's conversion rules and errors.
inline double to_double(py::handle h) {
    double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

}  // namespace slicing
}  // namespace vantrel
