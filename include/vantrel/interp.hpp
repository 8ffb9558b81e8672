// Calls into the interpreter for what users see: printed lines, displayed
// objects, formatted numbers, with-blocks.  Names are looked up through the
// calling function's module globals so that they can be rebound.
#pragma once

#include "function.hpp"

#include <stdexcept>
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

// Runs `body` inside `with ctx:` exactly as Python's with statement does:
// __enter__ and __exit__ are looked up on the type, __exit__ gets the
// exception (a C++ one is turned into its Python form first) and its answer
// decides by truth whether the exception is suppressed; an error of that
// truth test, or of __exit__ itself, replaces the original exception.
template <class F>
inline py::object with_block(py::object ctx, F &&body) {
    py::object type = py::type::of(ctx);
    if (!py::hasattr(type, "__enter__") || !py::hasattr(type, "__exit__")) {
        std::string q = py::str(type.attr("__qualname__"));
        PyErr_Format(PyExc_TypeError,
                     "'%s' object does not support the context manager protocol", q.c_str());
        throw py::error_already_set();
    }
    py::object exit = type.attr("__exit__");
    py::object entered = type.attr("__enter__")(ctx);
    bool raised = false;
    py::object result;
    try {
        result = body(entered);
    } catch (py::error_already_set &e) {
        e.restore();
        raised = true;
    } catch (py::builtin_exception &e) {
        e.set_error();
        raised = true;
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
        raised = true;
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        raised = true;
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception inside a with block");
        raised = true;
    }
    if (!raised) {
        exit(ctx, py::none(), py::none(), py::none());
        return result;
    }
    py::error_already_set err;  // takes the pending exception
    py::object tb = err.trace() ? py::reinterpret_borrow<py::object>(err.trace()) : py::none();
    py::object answer = exit(ctx, err.type(), err.value(), tb);
    int suppress = PyObject_IsTrue(answer.ptr());
    if (suppress < 0)
        throw py::error_already_set();
    if (!suppress)
        throw err;
    return py::none();
}

// The `:` of x[:, j]: a slice over everything.
inline py::object all_rows() { return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr)); }

// x[:, j] through the object's own indexing (numpy arrays, DataFrame.iloc).
inline py::object column_of(py::handle x, py::handle j) { return x[py::make_tuple(all_rows(), j)]; }

// The value of a Python expression that is None.
inline bool is_none(py::handle h) { return h.is_none(); }

}  // namespace vantrel
