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

using vantrel::is_frame;

// A pandas DataFrame or Series as a plain numpy array (columns and rows keep
// their positions); anything else unchanged.  The kernels and the positional
// indexing of the searches read plain arrays only.  A frame whose columns
// all read as numbers gives them as float64, pd.NA as NaN, as the array of
// the same values would be given (vantrel::frame_values); so does a Series
// of pandas' nullable numbers (a category Series of labels stays as it is).
inline py::object plain_rows(py::handle data) {
    if (is_frame(data))
        return vantrel::frame_values(data);
    if (py::hasattr(data, "iloc") && py::hasattr(data, "to_numpy")) {
        py::object dtype = data.attr("dtype");
        if (vantrel::nullable_number_column(dtype))
            return vantrel::column_numbers(data);
        return data.attr("to_numpy")();
    }
    return py::reinterpret_borrow<py::object>(data);
}

// The rows `x` (an array, or a frame kept as given) as float64 numbers for
// the searches, which read only the sliced columns of them, each checked to
// be numbers first.  The other columns of a frame or array that hold text
// (a model that reads the text itself is given its own form of the rows)
// read as NaN; a frame's nullable columns read pd.NA as NaN.
inline vantrel::F64Array slicing_numbers(py::handle given) {
    py::object np = py::module_::import("numpy");
    // a frame's columns as their numpy kinds, read once for both readings
    py::object x = is_frame(given) ? vantrel::read_frame(given) : py::reinterpret_borrow<py::object>(given);
    py::object values = is_frame(x) ? vantrel::frame_values(x) : np.attr("asarray")(x);
    const std::string kind = py::str(values.attr("dtype").attr("kind"));
    if (kind != "O" || py::len(values.attr("shape")) != 2)
        return vantrel::as_f64(values);
    py::object float64 = np.attr("float64"), nan = np.attr("nan");
    py::object out = np.attr("full")(values.attr("shape"), nan);
    py::slice all{py::none(), py::none(), py::none()};
    const auto width = values.attr("shape")[py::int_(1)].cast<py::ssize_t>();
    for (py::ssize_t j = 0; j < width; ++j) {
        try {
            if (is_frame(x)) {
                py::object column = x.attr("iloc")[py::make_tuple(all, j)];
                if (!vantrel::read_number_column(column))
                    continue;
                out[py::make_tuple(all, j)] = vantrel::column_numbers(column);
            } else {
                out[py::make_tuple(all, j)] = values[py::make_tuple(all, j)].attr("astype")(float64);
            }
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
                throw;
        }
    }
    return vantrel::as_f64(out);
}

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
    if (!is_frame(given))
        return py::reinterpret_borrow<py::object>(plain);
    if (vantrel::reads_frame(model, given))
        return py::reinterpret_borrow<py::object>(given);
    vantrel::require_values_as_numbers(given);
    return py::reinterpret_borrow<py::object>(plain);
}

// The same for the rows at `positions`.
inline py::object rows_to_predict(py::handle model, py::handle given, py::handle plain, py::handle positions) {
    if (is_frame(given)) {
        if (vantrel::reads_frame(model, given))
            return given.attr("iloc")[positions];
        vantrel::require_values_as_numbers(given);
    }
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
