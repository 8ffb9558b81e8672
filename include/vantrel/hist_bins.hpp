// Values a histogram of equal-width bins can be drawn from.
//
// numpy cuts the range of the values into the bins asked for, in the values'
// own precision, and widens the range of values that are all one number by
// half a unit each way, so such values make one bar.  Distinct values whose
// range is a few units in their last place (interval widths that are
// differences of larger numbers, a column scaled and shifted) may be too
// close for that: numpy either cannot cut their range into that many bins
// ("Too many bins for data range") or cuts bars so narrow that the rounding
// of their edges makes them unequal (and, narrower still, its counts are not
// those of its edges or a density over them is infinite).  Only such values
// are drawn as one value: their mean, repeated, which numpy then shows as
// one bar like any column of one value.  Values numpy cuts into bars of
// equal width, however close, are drawn as they are: a float32 or float16
// column whose values lie within a ten-thousandth of each other keeps its
// bars.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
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

// How much wider one of numpy's equal-width bars may come out than another
// (a share of the narrower one) before the rounding of their edges, not the
// data, shapes the histogram: bars a few units in the last place wide are cut
// one unit wider or narrower, those of a range of rounding among them.
constexpr double kBarWidthSpread = 0.25;

// Whether numpy's histogram of `a` in `bins` bins is one of these values:
// it cuts the range into bars of equal width to rounding, every value is
// counted in the bar its edges name, and the density over the bars is
// finite.
inline bool numpy_bins_apart(py::handle np, py::handle a, py::handle bins) {
    py::object edges;
    try {
        edges = np.attr("histogram_bin_edges")(a, py::arg("bins") = bins);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError))
            throw;
        return false;
    }
    py::list widths = np.attr("diff")(edges).attr("astype")(py::type::of(py::float_())).attr("tolist")();
    double narrowest = HUGE_VAL, widest = 0;
    for (py::handle w : widths) {
        narrowest = std::fmin(narrowest, w.cast<double>());
        widest = std::fmax(widest, w.cast<double>());
    }
    // numpy 2.0 makes edges that coincide where later numpy refuses them
    if (!(narrowest > 0) || widest - narrowest > narrowest * kBarWidthSpread)
        return false;
    // Bars at least the smallest normal number of the type wide are cut
    // evenly enough for numpy's own correction of its counts, and no count
    // over them overflows a density: the common case needs no counting.
    const double size = py::cast<double>(a.attr("size"));
    if (narrowest >= py::cast<double>(np.attr("finfo")(edges.attr("dtype")).attr("tiny")) &&
        std::isfinite(size / narrowest))
        return true;
    py::object counts = np.attr("histogram")(a, py::arg("bins") = bins)[py::int_(0)];
    py::list n = counts.attr("tolist")();
    double total = 0;
    for (py::handle k : n)
        total += k.cast<double>();
    py::ssize_t i = 0;
    for (py::handle k : n) {
        // numpy's density: count / width / total, in that order
        if (!std::isfinite(k.cast<double>() / widths[i++].cast<double>() / total))
            return false;
    }
    const py::ssize_t n_bins = py::len(n);
    py::object at = np.attr("searchsorted")(edges, a.attr("ravel")(), py::arg("side") = "right") - py::int_(1);
    py::object by_edges = np.attr("bincount")(np.attr("minimum")(at, n_bins - 1), py::arg("minlength") = n_bins);
    return py::bool_(np.attr("array_equal")(counts, by_edges));
}

}  // namespace detail

// Whether `values` are one value to a histogram of `bins` bins: distinct
// floats numpy cannot bin apart (see above), or values all equal that numpy
// cannot widen in their own precision.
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
    return !detail::numpy_bins_apart(np, a, bins);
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
