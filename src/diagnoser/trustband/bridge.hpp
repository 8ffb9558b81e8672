// The thin layer between numpy objects and the kernels, and the checks every
// engine makes at the door.
#pragma once

#include "kernels.hpp"

#include <vantrel/model_rows.hpp>
#include <vantrel/vantrel.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace trustband {

namespace py = pybind11;
namespace vt = vantrel;

inline kernels::Vec vec(const vt::F64Array &a) {
    vt::VecView v = vt::view(a);
    return {v.data, v.size, v.stride};
}

inline kernels::Mat mat(const vt::F64Array &a, const char *what) {
    if (a.ndim() != 2)
        throw py::value_error(std::string(what) + " must be a two-dimensional matrix (rows x classes), got " +
                              std::to_string(a.ndim()) + " dimensions");
    return {a.data(), static_cast<std::ptrdiff_t>(a.shape(0)), static_cast<std::ptrdiff_t>(a.shape(1)),
            vt::element_stride(a, 0), vt::element_stride(a, 1)};
}

inline py::array_t<double> to_array(const std::vector<double> &v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

inline py::array_t<std::int64_t> to_array(const std::vector<std::int64_t> &v) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The model's predictions and class probabilities of `x`: a frame goes to a
// model fitted on an array as its values (vantrel::rows_as_fitted).
inline py::object predict(py::handle model, py::handle x) {
    return model.attr("predict")(vt::rows_as_fitted(model, x));
}
inline py::object predict_proba(py::handle model, py::handle x) {
    return model.attr("predict_proba")(vt::rows_as_fitted(model, x));
}

// The rows the engine's own models (the quantile models of the regression
// intervals) are fitted on and predict: a frame's values by position as
// numbers, as those models read the array of the same values.  Given the
// frame, LightGBM would split its category columns as categories and the
// array as numbers, so the same rows would give other intervals.  A frame of
// int and float columns gives its values as they are; any other reads as
// float64, bool as 0 and 1, pd.NA as NaN, a category of numbers as those
// numbers and a category of text by its codes among `levels` (the
// categories of the training rows, vantrel::coded_levels), so that every
// frame reads a level by the same code.  A column of text or dates is
// refused by name.  Anything but a frame is handed on unchanged.
inline py::object numeric_rows(py::handle x, py::handle levels, const char *name) {
    if (!vt::is_frame(x))
        return py::reinterpret_borrow<py::object>(x);
    if (vt::plain_number_columns(x) && levels.is_none())
        return x.attr("to_numpy")();
    return vt::frame_numbers_by_levels(
        x, levels.is_none() ? py::object(vt::coded_levels(x)) : py::reinterpret_borrow<py::object>(levels), name,
        "the intervals' quantile models read a frame's values by position as numbers, as they read an array; "
        "give that column as numbers or as a category column (frame[column].astype('category'))");
}

// A float vector of the flattened values, numpy's `ravel` first so that
// lists, pandas Series and column vectors are all accepted.
inline vt::F64Array flat(const vt::Call &c, py::handle obj) {
    return vt::as_f64_flat(c.global("np").attr("ravel")(obj));
}

// scikit-learn's NotFittedError (an AttributeError and a ValueError) naming
// the method that was called too early, when `attr` has not been set by fit.
inline void require_fitted(py::handle self, const char *attr, const char *method) {
    if (py::hasattr(self, attr))
        return;
    py::object error = py::module_::import("sklearn.exceptions").attr("NotFittedError");
    const std::string attr_name = attr;
    std::string cls = py::str(py::type::handle_of(self).attr("__name__"));
    PyErr_SetObject(error.ptr(), py::str("This " + cls + " is not fitted yet (it has no '" + attr_name + "'): call fit before " + method + ".").ptr());
    throw py::error_already_set();
}

// 0 < alpha < 1, or a ValueError naming the argument.
inline void check_open_unit(py::handle value, const char *name) {
    double v;
    try {
        v = py::cast<double>(value);
    } catch (py::cast_error &) {
        throw py::type_error(std::string(name) + " must be a number strictly between 0 and 1, got " +
                             vt::str(py::repr(value)));
    }
    if (!(v > 0.0 && v < 1.0))
        throw py::value_error(std::string(name) + " must lie strictly between 0 and 1, got " +
                              vt::str(py::repr(value)));
}

inline py::ssize_t row_count(const vt::Call &c, py::handle x, const char *name) {
    py::tuple shape = c.global("np").attr("shape")(x);
    if (shape.size() != 2)
        throw py::value_error(std::string(name) + " must be a two-dimensional array (rows x features), got " +
                              std::to_string(shape.size()) + " dimension(s)");
    return py::cast<py::ssize_t>(shape[0]);
}

inline py::ssize_t value_count(const vt::Call &c, py::handle y) {
    return py::cast<py::ssize_t>(c.global("np").attr("size")(y));
}

// Features two-dimensional and one target value per row.
inline void check_rows(const vt::Call &c, py::handle x, py::handle y, const char *xname, const char *yname) {
    const py::ssize_t rows = row_count(c, x, xname);
    const py::ssize_t values = value_count(c, y);
    if (rows != values)
        throw py::value_error(std::string(xname) + " has " + std::to_string(rows) + " rows but " + yname +
                              " has " + std::to_string(values) + " values");
    if (rows == 0)
        throw py::value_error(std::string(xname) + " has no rows");
}

// Targets and labels must be numbers: a NaN would silently fall out of every
// coverage count.
inline void check_no_nan(const vt::Call &c, py::handle y, const char *name) {
    vt::F64Array v = vt::as_f64_flat(c.global("np").attr("ravel")(y));
    const double *d = v.data();
    for (py::ssize_t i = 0; i < v.size(); ++i)
        if (d[i] != d[i])
            throw py::value_error(std::string(name) + " contains NaN at position " + std::to_string(i));
}

// The distinct labels of `y` as Python writes a list, at most ten of them:
// sorted where they compare, else in order of appearance.
inline std::string labels_found(const vt::Call &c, py::handle y) {
    py::object np = c.global("np");
    py::object values = np.attr("ravel")(y);
    py::list distinct;
    try {
        distinct = np.attr("unique")(values).attr("tolist")();
    } catch (py::error_already_set &) {
        distinct = py::list(py::dict(py::module_::import("builtins").attr("dict").attr("fromkeys")(
            values.attr("tolist")())));
    }
    const py::ssize_t n = py::len(distinct);
    if (n <= 10)
        return vt::str(py::repr(distinct));
    std::string shown = vt::str(py::repr(distinct[py::slice(0, 10, 1)]));
    shown.pop_back();
    return shown + ", ...] (" + std::to_string(n) + " distinct)";
}

inline std::string class_codes_text(std::ptrdiff_t k) {
    if (k == 1)
        return "0";
    if (k == 2)
        return "0 and 1";
    return "0 to " + std::to_string(k - 1);
}

// A classifier's labels as floats, refused unless every one is a class code
// 0 to k - 1, the column of its class among the k columns of predict_proba.
// Prediction sets hold column codes, so any other label is never found in
// its set, and calibration would score another class's column.
inline vt::F64Array class_codes(const vt::Call &c, py::handle y, std::ptrdiff_t k, const char *name) {
    auto refuse = [&]() {
        throw py::value_error(std::string(name) + " holds the labels " + labels_found(c, y) +
                              ", but a classifier's labels must be its class codes " + class_codes_text(k) +
                              ", the columns of predict_proba (" + std::to_string(k) +
                              " here): give each label's position among the model's classes (for a "
                              "scikit-learn model, np.searchsorted(model.classes_, " + name + "))");
    };
    vt::F64Array v;
    try {
        v = flat(c, y);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
            throw;
        refuse();
    }
    const double *d = v.data();
    const double top = static_cast<double>(k);
    for (py::ssize_t i = 0; i < v.size(); ++i) {
        if (d[i] != d[i])
            throw py::value_error(std::string(name) + " contains NaN at position " + std::to_string(i));
        if (!(d[i] >= 0.0 && d[i] < top && d[i] == std::floor(d[i])))
            refuse();
    }
    return v;
}

inline void check_same_features(const vt::Call &c, py::handle a, py::handle b, const char *aname,
                                const char *bname) {
    py::tuple sa = c.global("np").attr("shape")(a);
    py::tuple sb = c.global("np").attr("shape")(b);
    if (py::cast<py::ssize_t>(sa[1]) != py::cast<py::ssize_t>(sb[1]))
        throw py::value_error(std::string(aname) + " has " + vt::str(sa[1]) + " features but " + bname +
                              " has " + vt::str(sb[1]));
}

// What both fit methods are given, read by name, and the instance's alpha
// once it is known to lie strictly between 0 and 1.
struct FitArgs {
    py::object model, train_x, train_y, test_x, test_y, calib_x, calib_y;
    double alpha = 0.;
};

inline FitArgs fit_args(vt::Call &c) {
    FitArgs a{c.arg("model"),  c.arg("train_x"), c.arg("train_y"), c.arg("test_x"),
              c.arg("test_y"), c.arg("calib_x"), c.arg("calib_y")};
    py::object alpha = c.self().attr("alpha");
    check_open_unit(alpha, "alpha");
    a.alpha = py::cast<double>(alpha);
    return a;
}

// Rows that match their targets, and targets without NaN.
inline void check_labelled_rows(const vt::Call &c, py::handle x, py::handle y, const char *xname,
                                const char *yname) {
    check_rows(c, x, y, xname, yname);
    check_no_nan(c, y, yname);
}

// (1 - alpha)(n + 1)/n, the finite-sample conformal level.  Calibration sets
// smaller than 1/alpha - 1 push it above 1, where the largest score is
// already the answer; clipping keeps numpy's quantile in its range.
inline double conformal_level(double alpha, py::ssize_t n) {
    const double level = (1.0 - alpha) * static_cast<double>(n + 1) / static_cast<double>(n);
    return level > 1.0 ? 1.0 : level;
}

// Shows the three result lines under a reliability chart.
inline void display_results(const vt::Call &c, py::handle coverage, py::handle mean_width) {
    py::object np = c.global("np");
    py::object html = c.global("widgets").attr("HTML");
    vt::display(c, html(py::str("<b>Results:</b>")));
    vt::display(c, html(py::str("Empirical Coverage: {}").format(py::str(np.attr("round")(coverage, 6)))));
    vt::display(c, html(py::str("Average Bandwidth: {}").format(py::str(np.attr("round")(mean_width, 6)))));
}

}  // namespace trustband
