// Views of numpy buffers for the native kernels.  The kernels take plain
// views and know nothing of Python; these helpers turn Python objects into
// views and results back into arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "view.hpp"

namespace vantrel {

namespace py = pybind11;

using F64Array = py::array_t<double, py::array::forcecast>;


// The object as a float64 array; numpy's own conversion rules and errors.
inline F64Array as_f64(py::handle obj) {
    py::module_ np = py::module_::import("numpy");
    py::object a = np.attr("asarray")(obj, py::arg("dtype") = np.attr("float64"));
    return a.cast<F64Array>();
}

// The object flattened into a contiguous float64 vector.
inline F64Array as_f64_flat(py::handle obj) {
    F64Array a = as_f64(obj);
    py::object flat = a.attr("ravel")();
    return py::module_::import("numpy").attr("ascontiguousarray")(flat).cast<F64Array>();
}

inline VecView view(const F64Array &a) {
    if (a.ndim() != 1)
        throw py::value_error("expected a one-dimensional array, got " +
                              std::to_string(a.ndim()) + " dimensions");
    return {a.data(), static_cast<std::ptrdiff_t>(a.shape(0)),
            static_cast<std::ptrdiff_t>(a.strides(0) / (py::ssize_t)sizeof(double))};
}

// Column j of a two-dimensional array, without copying.
inline VecView column(const F64Array &a, std::ptrdiff_t j) {
    if (a.ndim() != 2)
        throw py::value_error("expected a two-dimensional array, got " +
                              std::to_string(a.ndim()) + " dimensions");
    if (j < 0 || j >= a.shape(1))
        throw py::index_error("column " + std::to_string(j) + " is out of range for an array with " +
                              std::to_string(a.shape(1)) + " columns");
    return {a.data() + j * (a.strides(1) / (py::ssize_t)sizeof(double)),
            static_cast<std::ptrdiff_t>(a.shape(0)),
            static_cast<std::ptrdiff_t>(a.strides(0) / (py::ssize_t)sizeof(double))};
}

inline py::array_t<double> new_f64(std::ptrdiff_t n) { return py::array_t<double>(n); }

template <class T>
inline py::array_t<T> new_array(std::ptrdiff_t n) {
    return py::array_t<T>(n);
}

}  // namespace vantrel
