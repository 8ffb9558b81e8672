// Checks made where data and settings first reach a slicer or detector, so
// that bad input fails with a message naming the argument instead of deep
// inside numpy, scikit-learn or the kernels.
#pragma once

#include <vantrel/model_rows.hpp>
#include <vantrel/vantrel.hpp>

#include <cmath>
#include <string>

namespace vantrel::slicing {

namespace py = pybind11;

// A pandas DataFrame or Series as a plain numpy array (columns and rows keep
// their positions); anything else unchanged.  The kernels and the positional
// indexing of the searches read plain arrays only.
inline py::object plain_rows(py::handle data) {
    if (py::hasattr(data, "iloc") && py::hasattr(data, "to_numpy"))
        return data.attr("to_numpy")();
    return py::reinterpret_borrow<py::object>(data);
}

using vantrel::is_frame;

// The rows an engine keeps: a frame the caller gave as it is (what it
// predicts is chosen per model, below), anything else as its plain array.
inline py::object kept_rows(py::handle given, py::handle plain) {
    return py::reinterpret_borrow<py::object>(is_frame(given) ? given : plain);
}

// The rows handed to the estimator: a frame the caller gave goes to a model
// fitted on its column names as the frame itself, to one fitted on an array
// as its plain array (scikit-learn warns of the other form on every call);
// any other input as its plain array.
inline py::object rows_to_predict(py::handle model, py::handle given, py::handle plain) {
    return py::reinterpret_borrow<py::object>(is_frame(given) && vantrel::reads_frame(model, given) ? given : plain);
}

// The same for the rows at `positions`.
inline py::object rows_to_predict(py::handle model, py::handle given, py::handle plain, py::handle positions) {
    if (is_frame(given) && vantrel::reads_frame(model, given))
        return given.attr("iloc")[positions];
    return plain[positions];
}

// A count setting (bins, trees, depth, neighbours) must be an integer of at
// least `least`.
inline void require_count(py::handle value, const char *name, long least = 1) {
    const bool integral = !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr());
    if (!integral)
        throw py::type_error(std::string(name) + " must be an integer, got " + std::string(py::repr(value)));
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index)
        throw py::error_already_set();
    const long long v = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (v < least)
        throw py::value_error(std::string(name) + " must be " +
                              (least == 1 ? std::string("a positive integer") : "at least " + std::to_string(least)) +
                              ", got " + std::to_string(v));
}

// Numeric targets must be finite: a NaN or an infinity makes every mean
// score, the threshold and thus the whole search NaN or infinite.  Labels of
// other kinds (strings, objects) are left to the score function.
inline void require_finite_targets(py::handle np, py::handle y, const char *name) {
    py::object arr = np.attr("asarray")(y);
    const char kind = py::cast<std::string>(arr.attr("dtype").attr("kind"))[0];
    if (kind != 'f' && kind != 'c')
        return;
    if (!py::cast<bool>(np.attr("isfinite")(arr).attr("all")()))
        throw py::value_error(std::string(name) +
                              " holds NaN or infinite values; drop or impute those rows before the analysis.");
}

// Per-sample scores that came out NaN or infinite from finite targets: the
// squared errors (or the configured score) overflowed.
inline void require_finite_scores(py::handle np, py::handle scores, py::handle score_name, const char *side) {
    if (!py::cast<bool>(np.attr("isfinite")(np.attr("asarray")(scores, py::arg("dtype") = np.attr("float64")))
                            .attr("all")()))
        throw py::value_error("The per-sample " + std::string(py::str(score_name)) + " scores of the " + side +
                              " rows overflowed to infinity or NaN; rescale the targets (or the score) first.");
}

// A slicing column with NaN or infinity would put rows in no region or make
// the searches' bounds meaningless.
inline void require_finite_column(vantrel::VecView v, py::handle name) {
    for (py::ssize_t i = 0; i < v.size; ++i)
        if (!std::isfinite(v[i]))
            throw py::value_error("Slicing feature " + std::string(py::repr(name)) +
                                  " holds NaN or infinite values; drop or impute those rows before slicing.");
}

// fnames names one or two features; a lone string would be read letter by letter.
inline void require_name_list(py::handle fnames) {
    if (PyUnicode_Check(fnames.ptr()))
        throw py::type_error("fnames must be a list of one or two feature names, got the string " +
                             std::string(py::repr(fnames)) + "; write [" + std::string(py::repr(fnames)) + "].");
}

// "Unknown feature 'BMI'; the features are ['X0', 'X1']".
inline std::string unknown_feature_message(const char *what, py::handle name, py::handle names) {
    return std::string(what) + " " + std::string(py::repr(name)) + ": it is not one of the feature names " +
           std::string(py::repr(py::list(py::reinterpret_borrow<py::object>(names)))) + ".";
}

// Raised when a drawing or summary asks for results that do not exist yet:
// scikit-learn's NotFittedError, which is both a ValueError and an
// AttributeError, naming the method to call first.
[[noreturn]] inline void raise_not_fitted(py::handle self, const char *first) {
    py::object error = py::module_::import("sklearn.exceptions").attr("NotFittedError");
    std::string cls = py::str(py::type::handle_of(self).attr("__name__"));
    PyErr_SetString(error.ptr(), (cls + " has no results yet: call " + first + " first.").c_str());
    throw py::error_already_set();
}

// A subclass's get_index must give row positions; anything without a length
// (None, a number) is refused by name instead of failing inside the search.
inline void require_positions(py::handle self, py::handle rows) {
    if (!PySequence_Check(rows.ptr()) && !py::hasattr(rows, "__len__"))
        throw py::type_error(std::string(py::str(py::type::handle_of(self).attr("__name__"))) + ".get_index returned " + std::string(py::repr(rows)) +
                             "; it must return an array of row positions.");
}

}  // namespace vantrel::slicing
