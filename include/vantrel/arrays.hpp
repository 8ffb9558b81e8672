// Views of numpy buffers for the native kernels.  The kernels take plain
// views and know nothing of Python; these helpers turn Python objects into
// views and results back into arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "view.hpp"

namespace vantrel {

namespace py = pybind11;

// A float64 array whose data and strides are aligned to whole elements, so
// that a kernel can step through it in elements.  Converting an object that
// is not (another dtype, a field of a packed record array, a view at an odd
// byte offset) makes such a copy; a well-formed array is used in place,
// whatever its order, strides or writeability.
using F64Array = py::array_t<double, py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_>;

// The array itself when its data and strides are aligned to whole elements,
// else an aligned copy: what a kernel stepping in elements needs.
inline py::array aligned(py::array a) {
    if (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)
        return a;
    return py::module_::import("numpy").attr("require")(a, py::arg("requirements") = "A");
}

// The step along dimension `dim` in elements.  An array that is not aligned
// has no such step; the conversions above never hand one to a kernel.
inline std::ptrdiff_t element_stride(const py::array &a, py::ssize_t dim) {
    // numpy leaves the stride of a dimension of length one unchecked, and
    // nothing ever steps along it.
    if (a.shape(dim) <= 1)
        return 0;
    const py::ssize_t item = a.itemsize();
    const py::ssize_t bytes = a.strides(dim);
    if (item <= 0 || bytes % item != 0 || reinterpret_cast<std::uintptr_t>(a.data()) % item != 0) {
        PyErr_Format(PyExc_SystemError, "an array with a stride of %zd bytes and %zd-byte elements reached a kernel",
                     bytes, item);
        throw py::error_already_set();
    }
    return static_cast<std::ptrdiff_t>(bytes / item);
}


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
    return {a.data(), static_cast<std::ptrdiff_t>(a.shape(0)), element_stride(a, 0)};
}

// Column j of a two-dimensional array, without copying.
inline VecView column(const F64Array &a, std::ptrdiff_t j) {
    if (a.ndim() != 2)
        throw py::value_error("expected a two-dimensional array, got " +
                              std::to_string(a.ndim()) + " dimensions");
    if (j < 0 || j >= a.shape(1))
        throw py::index_error("column " + std::to_string(j) + " is out of range for an array with " +
                              std::to_string(a.shape(1)) + " columns");
    return {a.data() + j * element_stride(a, 1), static_cast<std::ptrdiff_t>(a.shape(0)),
            element_stride(a, 0)};
}

inline py::array_t<double> new_f64(std::ptrdiff_t n) { return py::array_t<double>(n); }

template <class T>
inline py::array_t<T> new_array(std::ptrdiff_t n) {
    return py::array_t<T>(n);
}

}  // namespace vantrel
