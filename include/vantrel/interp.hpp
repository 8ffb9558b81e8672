// Calls into the interpreter for what users see: printed lines, displayed
// objects, formatted numbers, with-blocks.  Names are looked up through the
// calling function's module globals so that they can be rebound.
#pragma once

#include "function.hpp"

#include <string>
#include <utility>

namespace vantrel {

inline std::string str(py::handle h) { return py::str(h); }

// Python's format(value, spec).
inline std::string format(py::handle value, const char *spec) {
    PyObject *r = PyObject_Format(value.ptr(), py::str(spec).ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(r);
}

template <class... Args>
inline void print(const Call &c, Args &&...args) {
    c.global("print")(std::forward<Args>(args)...);
}

inline void display(const Call &c, py::handle obj) { c.global("display")(obj); }

// Runs `body` inside `with ctx:` and gives __exit__ the exception, if any,
// exactly as the with statement does.
template <class F>
inline py::object with_block(py::object ctx, F &&body) {
    py::object exit = ctx.attr("__exit__");
    py::object entered = ctx.attr("__enter__")();
    try {
        py::object result = body(entered);
        exit(py::none(), py::none(), py::none());
        return result;
    } catch (py::error_already_set &e) {
        py::object suppress = exit(e.type(), e.value(), e.trace());
        if (!PyObject_IsTrue(suppress.ptr()))
            throw;
        return py::none();
    }
}

// The `:` of x[:, j]: a slice over everything.
inline py::object all_rows() { return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr)); }

// x[:, j] through the object's own indexing (numpy arrays, DataFrame.iloc).
inline py::object column_of(py::handle x, py::handle j) { return x[py::make_tuple(all_rows(), j)]; }

// The value of a Python expression that is None.
inline bool is_none(py::handle h) { return h.is_none(); }

}  // namespace vantrel
