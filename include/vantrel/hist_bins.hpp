// Values a histogram of equal-width bins can be drawn from.
//
// numpy cuts the range of the values into the bins asked for, and widens the
// range of values that are all one number by half a unit each way, so such
// values make one bar.  Values that differ only by rounding (interval widths
// that are differences of larger numbers, a column scaled and shifted) have a
// range of a few units in their last place: numpy either cannot cut it into
// that many bins ("Too many bins for data range") or spreads the values over
// bars narrower than their rounding, which tell nothing.  They are
// drawn as what they are, one value: their mean, repeated, which numpy then
// shows as one bar like any column of one value.  Values further apart are
// drawn as they are.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vantrel {

namespace py = pybind11;

namespace detail {

// The float values to check, or an empty object when numpy's own rules apply
// unchanged: a bin argument other than a positive count (edges, a rule's
// name), no values, values that are not floats (whole numbers are never
// closer than one unit; text and booleans numpy refuses as it always did) or
// values that are not all finite (numpy's own error says so).
inline py::object float_values_to_check(py::handle np, py::handle values, py::handle bins) {
    if (!PyIndex_Check(bins.ptr()) || PyBool_Check(bins.ptr()) ||
        py::cast<long long>(py::reinterpret_borrow<py::object>(bins)) < 1)
        return py::object();
    py::object a = np.attr("asarray")(values);
    if (py::cast<py::ssize_t>(a.attr("size")) == 0 ||
        py::str(a.attr("dtype").attr("kind")).cast<std::string>() != "f")
        return py::object();
    if (!py::bool_(np.attr("isfinite")(a).attr("all")()))
        return py::object();
    return a;
}

}  // namespace detail

// Units in the last place within which values count as one value: far more
// than the rounding of a few sums and differences of numbers up to a hundred
// times larger, far fewer than anything a histogram could show (a relative
// spread of 2e-13).
constexpr double kRoundingUnits = 1024;

// Whether `values` are one value to rounding: their spread is within
// kRoundingUnits units in the last place of their largest magnitude (in their
// own precision), or numpy cannot cut their range into `bins` bins.
inline bool equal_to_rounding(py::handle values, py::handle bins) {
    py::module_ np = py::module_::import("numpy");
    py::object a = detail::float_values_to_check(np, values, bins);
    if (!a)
        return false;
    py::object lo = a.attr("min")(), hi = a.attr("max")();
    // Values whose range overflows their float type (numpy cannot cut it
    // either) are as far apart as values can be, not one value.
    if (py::cast<double>(hi) - py::cast<double>(lo) >
        py::cast<double>(np.attr("finfo")(a.attr("dtype")).attr("max")))
        return false;
    if (!lo.equal(hi)) {
        py::object magnitude = np.attr("maximum")(np.attr("abs")(lo), np.attr("abs")(hi));
        py::object spread = hi - lo;
        if (py::bool_(spread <= np.attr("spacing")(magnitude) * py::float_(kRoundingUnits)))
            return true;
    }
    try {
        np.attr("histogram_bin_edges")(a, py::arg("bins") = bins);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError))
            throw;
        return true;
    }
    return false;
}

// `values` itself, or, when they are equal to rounding, their mean repeated
// (as float64, and summed so: numpy cannot widen a large float32 value by
// half a unit, and a float32 sum of large values overflows).
inline py::object binnable(py::handle values, py::handle bins) {
    if (!equal_to_rounding(values, bins))
        return py::reinterpret_borrow<py::object>(values);
    py::module_ np = py::module_::import("numpy");
    py::object a = np.attr("asarray")(values);
    return np.attr("full")(a.attr("shape"), a.attr("mean")(py::arg("dtype") = np.attr("float64")));
}

}  // namespace vantrel
