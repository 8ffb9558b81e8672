// Conversions between the interpreter's objects and the kernels' plain
// values, shared by the class families of the gap module.
#pragma once

#include <vantrel/vantrel.hpp>

#include <slicing/door_checks.hpp>
#include <slicing/py_bridge.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace gapprobe {

namespace py = pybind11;
namespace vt = vantrel;

using vantrel::slicing::positions_array;
using vantrel::slicing::to_double;

inline bool truthy(py::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0)
        throw py::error_already_set();
    return r == 1;
}

// a <= b, a == b ... with the interpreter's comparison.
inline bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0)
        throw py::error_already_set();
    return r == 1;
}

// Rows of a table-like object by position: .iloc for pandas objects, plain
// indexing of the array form otherwise.
inline py::object take_rows(const vt::Call &c, py::handle data, py::handle positions) {
    if (py::hasattr(data, "iloc"))
        return data.attr("iloc")[positions];
    return c.global("np").attr("asarray")(data)[positions];
}

inline py::ssize_t row_count(const vt::Call &c, py::handle data) {
    py::tuple shape = c.global("np").attr("shape")(data);
    if (shape.size() == 0)
        throw py::value_error("expected an array of rows, got a scalar");
    return shape[0].cast<py::ssize_t>();
}

// The feature names a search uses: a list copy of the stored names, or
// "X0", "X1", ... for the columns of x.
inline py::list settled_feature_names(const vt::Call &c, py::handle stored, py::handle x) {
    if (!stored.is_none())
    {
        // a new list even when the names already are one
        PyObject *copy = PySequence_List(stored.ptr());
        if (!copy)
            throw py::error_already_set();
        return py::reinterpret_steal<py::list>(copy);
    }
    py::tuple shape = c.global("np").attr("shape")(x);
    if (shape.size() < 2)
        throw py::index_error("tuple index out of range");
    py::ssize_t n = shape[1].cast<py::ssize_t>();
    py::list names;
    for (py::ssize_t i = 0; i < n; ++i)
        names.append(py::str("X" + std::to_string(i)));
    return names;
}

// The pairing of each test row with its nearest training rows measures
// distances over every column: a column that does not read as numbers (text,
// dates, categories of text) or holds NaN or infinity is refused by its name
// among `names` (a position past them is named by number), where the
// neighbour search would fail naming none or measure nothing.  `x` is the
// plain array of the rows (slicing::plain_rows).
inline void require_neighbour_columns(const vt::Call &c, py::handle x, py::handle names, const char *what) {
    py::object np = c.global("np");
    py::object values = np.attr("asarray")(x);
    if (py::len(values.attr("shape")) != 2)
        return;
    const auto width = values.attr("shape")[py::int_(1)].cast<py::ssize_t>();
    auto column_name = [&](py::ssize_t j) {
        if (!names.is_none() && j < static_cast<py::ssize_t>(py::len(names)))
            return std::string(py::repr(names[py::int_(j)]));
        return std::to_string(j);
    };
    const std::string kind = py::str(values.attr("dtype").attr("kind"));
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b") {
        py::slice all{py::none(), py::none(), py::none()};
        for (py::ssize_t j = 0; j < width; ++j) {
            py::object column = values[py::make_tuple(all, j)];
            std::string why;
            const std::string column_kind = py::str(column.attr("dtype").attr("kind"));
            if (column_kind == "M" || column_kind == "m") {
                why = "dates or durations";
            } else {
                try {
                    np.attr("asarray")(column, py::arg("dtype") = np.attr("float64"));
                } catch (py::error_already_set &e) {
                    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
                        throw;
                    why = vt::objects_held(column);
                    if (why.empty())
                        why = "values that are not numbers (" + std::string(py::str(e.value())) + ")";
                }
            }
            if (!why.empty())
                throw py::value_error(std::string(what) + " column " + column_name(j) + " holds " + why +
                                      ": the test rows are paired with their nearest training rows over every "
                                      "column, which needs numbers; encode it as numbers first (one-hot columns "
                                      "or codes)");
        }
        values = np.attr("asarray")(values, py::arg("dtype") = np.attr("float64"));
    }
    py::object finite = np.attr("isfinite")(values);
    py::object whole = finite.attr("all")(py::arg("axis") = 0);
    if (py::cast<bool>(whole.attr("all")()))
        return;
    const auto j = np.attr("argmin")(whole).cast<py::ssize_t>();
    py::slice all{py::none(), py::none(), py::none()};
    const auto row = np.attr("argmin")(finite[py::make_tuple(all, j)]).cast<py::ssize_t>();
    throw py::value_error(std::string(what) + " column " + column_name(j) + " holds NaN or infinite values (row " +
                          std::to_string(row) + "): the test rows are paired with their nearest training rows "
                          "over every column, which needs every value; impute or drop them first");
}

// Positions of the named features in `names`, each distinct position once,
// in order of first mention.  An unknown name raises ValueError naming it.
inline std::vector<py::ssize_t> feature_positions(py::list names, py::handle fnames) {
    std::vector<py::ssize_t> out;
    for (py::handle name : fnames) {
        py::ssize_t pos = -1;
        for (py::ssize_t i = 0; i < (py::ssize_t)names.size(); ++i)
            if (compare(names[i], name, Py_EQ)) {
                pos = i;
                break;
            }
        if (pos < 0)
            throw py::value_error("unknown feature name " + std::string(py::repr(name)) +
                                  "; the features are " + std::string(py::repr(names)));
        bool seen = false;
        for (py::ssize_t p : out)
            seen = seen || p == pos;
        if (!seen)
            out.push_back(pos);
    }
    return out;
}

inline py::list as_list(const std::vector<py::ssize_t> &v) {
    py::list out;
    for (py::ssize_t p : v)
        out.append(py::int_(p));
    return out;
}

// Column j of an array-like, as the interpreter would index x[:, j].
inline py::object column_object(const vt::Call &c, py::handle x, py::ssize_t j) {
    py::object arr = c.global("np").attr("asarray")(x);
    return arr[py::make_tuple(c.global("slice")(py::none()), j)];
}

}  // namespace gapprobe
