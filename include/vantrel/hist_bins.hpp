// Values a histogram of equal-width bins can be drawn from.
//
// numpy cuts the range of the values into the bins asked for, and widens the
// range of values that are all one number by half a unit each way, so such
// values make one bar.  Values that differ only by rounding (interval widths
// or a scaled column equal to their last bits) have a range that numpy cannot
// cut into that many bins: it raises "Too many bins for data range" instead of
// drawing.  They are drawn as what they are, one value: their mean, repeated,
// which numpy then shows as one bar like any column of one value.  Values
// numpy can bin are drawn as they are.
#pragma once

#include <pybind11/pybind11.h>

namespace vantrel {

namespace py = pybind11;

namespace detail {

// The float values to check, or an empty object when numpy's own rules apply
// unchanged: a bin argument other than a positive count (edges, a rule's
// name), no values, values that are not floats (whole numbers are never
// closer than one unit; text and booleans numpy refuses as it always did) or
// values that are not all finite (numpy's own error says so).
inline py::object float_values_to_check(py::handle np, py::handle values, py::handle bins) {
    if (!PyIndex_Check(bins.ptr()) || PyBool_Check(bins.ptr()) || py::cast<long long>(py::reinterpret_borrow<py::object>(bins)) < 1)
        return py::object();
    py::object a = np.attr("asarray")(values);
    if (py::cast<py::ssize_t>(a.attr("size")) == 0 || py::str(a.attr("dtype").attr("kind")).cast<std::string>() != "f")
        return py::object();
    if (!py::bool_(np.attr("isfinite")(a).attr("all")()))
        return py::object();
    return a;
}

}  // namespace detail

// Whether numpy cannot cut the range of `values` into `bins` equal-width bins
// because the values are equal to rounding.
inline bool equal_to_rounding(py::handle values, py::handle bins) {
    py::module_ np = py::module_::import("numpy");
    py::object a = detail::float_values_to_check(np, values, bins);
    if (!a)
        return false;
    try {
        np.attr("histogram_bin_edges")(a, py::arg("bins") = bins);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError))
            throw;
        return true;
    }
    return false;
}

// `values` itself, or, when they are equal to rounding for `bins` bins, their
// mean repeated (as float64, whose half-unit widening numpy can always cut).
inline py::object binnable(py::handle values, py::handle bins) {
    if (!equal_to_rounding(values, bins))
        return py::reinterpret_borrow<py::object>(values);
    py::module_ np = py::module_::import("numpy");
    py::object a = np.attr("asarray")(values);
    return np.attr("full")(a.attr("shape"), np.attr("float64")(a.attr("mean")()));
}

}  // namespace vantrel
