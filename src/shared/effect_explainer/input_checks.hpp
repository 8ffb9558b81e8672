// Checks the two effect explainers make on their data before handing it to
// the outside routines, which otherwise answer bad data with a grid of NaN,
// a division by zero or a message about the model not being fitted.
#pragma once

#include "frame_rows.hpp"

#include <vantrel/vantrel.hpp>

#include <cmath>
#include <string>

namespace effect_explainer {

namespace py = pybind11;
namespace vt = vantrel;

inline std::string repr_text(py::handle h) { return py::repr(h); }

// An array X as a float64 array for the checks; X itself is stored
// unchanged.  (A frame is checked column by column, by its dtypes.)
inline py::object numeric_view(const vt::Call &c, py::handle X) {
    py::object np = c.global("np");
    py::object shape = np.attr("shape")(X);
    if (py::len(shape) != 2)
        throw py::value_error("X must be a two-dimensional array (rows by features), got shape " +
                              std::string(py::str(shape)));
    // numpy would read numbers written as text; the models would not.
    const std::string kind = py::str(np.attr("asarray")(X).attr("dtype").attr("kind"));
    if (kind == "U" || kind == "S")
        throw py::type_error("X must hold numbers only (encode text or category columns first), "
                             "got an array of text");
    try {
        return np.attr("asarray")(X, py::arg("dtype") = np.attr("float64"));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
            throw;
        throw py::type_error("X must hold numbers only (encode text or category columns first): " +
                             std::string(py::str(e.value())));
    }
}

// The shape and number checks of fit; returns the number of rows.  A
// frame's columns are checked by their dtypes (require_readable_frame), not
// read here: a model fitted on the frame may read columns of text itself.
inline py::ssize_t check_features(const vt::Call &c, py::handle X, py::ssize_t min_rows,
                                  const char *why) {
    py::object shape = vt::is_frame(X) ? X.attr("shape") : numeric_view(c, X).attr("shape");
    const auto rows = shape[py::int_(0)].cast<py::ssize_t>();
    const auto cols = shape[py::int_(1)].cast<py::ssize_t>();
    if (rows < min_rows)
        throw py::value_error("X has " + std::to_string(rows) + " rows; " + why);
    if (cols < 1)
        throw py::value_error("X has no columns");
    return rows;
}

// The column the explainer works on must hold finite numbers; with
// `varying`, also at least two distinct values.  `values` is X as
// numeric_view gives it, made once per call for all the columns checked.
inline void check_column(const vt::F64Array &values, std::ptrdiff_t col, py::handle name,
                         const char *argument, bool varying) {
    vt::VecView v = vt::column(values, col);
    for (std::ptrdiff_t i = 0; i < v.size; ++i)
        if (!std::isfinite(v[i]))
            throw py::value_error(std::string(argument) + "=" + repr_text(name) +
                                  ": its column of X holds NaN or infinite values (row " +
                                  std::to_string(i) + "); fill or drop them before explaining");
    if (!varying)
        return;
    for (std::ptrdiff_t i = 1; i < v.size; ++i)
        if (v[i] != v[0])
            return;
    throw py::value_error(std::string(argument) + "=" + repr_text(name) +
                          ": its column of X is constant, so it has no local effects to accumulate");
}

// The checks of check_column on each explained column of X (positions
// `columns`, named `given[k]` by the argument `arguments[k]`).  Of a frame
// only those columns are read, and one that does not read as numbers is
// refused by name (explained_numbers).
inline void check_explained(const vt::Call &c, py::handle X, const py::list &columns, const py::object *given,
                            const char *const *arguments, const char *who, bool objects, bool varying) {
    if (vt::is_frame(X)) {
        const vt::F64Array values =
            explained_numbers(X, columns, given, arguments, who, objects).cast<vt::F64Array>();
        for (size_t k = 0; k < py::len(columns); ++k)
            check_column(values, static_cast<std::ptrdiff_t>(k), given[k], arguments[k], varying);
        return;
    }
    const vt::F64Array values = numeric_view(c, X).cast<vt::F64Array>();
    for (size_t k = 0; k < py::len(columns); ++k)
        check_column(values, columns[k].cast<std::ptrdiff_t>(), given[k], arguments[k], varying);
}

// Names are matched to the columns of X by position.
inline void require_name_per_column(const vt::Call &c, py::handle names, py::handle X) {
    const auto n = py::len(names);
    const auto cols = c.global("np").attr("shape")(X)[py::int_(1)].cast<py::ssize_t>();
    if (static_cast<py::ssize_t>(n) != cols)
        throw py::value_error("feature_names holds " + std::to_string(n) + " names but X has " +
                              std::to_string(cols) + " columns; give one name per column");
}

// Grid sizes the outside routines would turn into an empty grid.
inline void require_positive_grid(py::handle grid) {
    PyObject *index = PyNumber_Index(grid.ptr());
    if (!index) {
        PyErr_Clear();
        throw py::type_error("grid must be a positive integer, got " + repr_text(grid));
    }
    const long long g = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (g < 1 || PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error("grid must be a positive integer, got " + repr_text(grid));
    }
}

// Explanations computed from finite data can still overflow inside the
// model; such a result is refused rather than returned as NaN.
inline void require_finite_result(py::handle values, const char *what) {
    vt::F64Array flat = vt::as_f64_flat(values);
    vt::VecView v = vt::view(flat);
    for (std::ptrdiff_t i = 0; i < v.size; ++i)
        if (!std::isfinite(v[i]))
            throw py::value_error(std::string(what) +
                                  " holds NaN or infinite values: the model's predictions on X are "
                                  "not finite numbers (values too large for the model?)");
}

}  // namespace effect_explainer
