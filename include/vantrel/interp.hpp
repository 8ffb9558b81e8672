// Calls into the interpreter for what users see: printed lines, displayed
// objects, formatted numbers, with-blocks.  Names are looked up through the
// calling function's module globals so that they can be rebound.
#pragma once

#include "function.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>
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

namespace detail {

// type(obj).name bound to obj, the way the interpreter looks up the special
// methods of a statement: never the instance dict, never the metaclass.
inline py::object lookup_special(py::handle obj, const char *name) {
    PyTypeObject *type = Py_TYPE(obj.ptr());
    py::str key(name);
    PyObject *found = _PyType_Lookup(type, key.ptr());  // borrowed
    if (!found)
        return py::object();
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (!get)
        return py::reinterpret_borrow<py::object>(found);
    PyObject *bound = get(found, obj.ptr(), reinterpret_cast<PyObject *>(type));
    if (!bound)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(bound);
}

// While __exit__ runs, the exception it is given is the one being handled,
// as inside the interpreter's own with statement: sys.exc_info() sees it
// and an exception raised there gets it as its __context__.
class HandlingException {
public:
#if PY_VERSION_HEX >= 0x030B0000
    explicit HandlingException(PyObject *exc) : previous_(PyErr_GetHandledException()) {
        PyErr_SetHandledException(exc);
    }
    ~HandlingException() {
        PyErr_SetHandledException(previous_);
        Py_XDECREF(previous_);
    }
#else
    explicit HandlingException(PyObject *exc) {
        PyErr_GetExcInfo(&type_, &previous_, &tb_);
        Py_INCREF(Py_TYPE(exc));
        Py_INCREF(exc);
        PyErr_SetExcInfo(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc, PyException_GetTraceback(exc));
    }
    ~HandlingException() { PyErr_SetExcInfo(type_, previous_, tb_); }
#endif
    HandlingException(const HandlingException &) = delete;
    HandlingException &operator=(const HandlingException &) = delete;

private:
    PyObject *previous_ = nullptr;
#if PY_VERSION_HEX < 0x030B0000
    PyObject *type_ = nullptr, *tb_ = nullptr;
#endif
};

}  // namespace detail

// Runs `body(entered)` inside `with ctx:` exactly as Python's with statement
// does: __enter__ and __exit__ are looked up on the type, __exit__ gets the
// exception (a C++ one is turned into its Python form first) and its answer
// decides by truth whether the exception is suppressed; an error of that
// truth test, or of __exit__ itself, replaces the original exception.
// Returns what the body returned, or None when an exception was suppressed.
template <class F>
inline py::object with_block(py::object ctx, F &&body) {
    py::object enter = detail::lookup_special(ctx, "__enter__");
    if (!enter) {
        PyErr_Format(PyExc_TypeError, "'%s' object does not support the context manager protocol",
                     Py_TYPE(ctx.ptr())->tp_name);
        throw py::error_already_set();
    }
    py::object exit = detail::lookup_special(ctx, "__exit__");
    if (!exit) {
        PyErr_Format(PyExc_TypeError,
                     "'%s' object does not support the context manager protocol (missed __exit__ method)",
                     Py_TYPE(ctx.ptr())->tp_name);
        throw py::error_already_set();
    }
    py::object entered = enter();
    py::object result = py::none();
    bool raised = false;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F, py::object &>>) {
            body(entered);
        } else {
            py::object value = body(entered);
            if (value)
                result = std::move(value);
        }
    } catch (...) {
        detail::set_python_error(nullptr);
        raised = true;
    }
    if (!raised) {
        exit(py::none(), py::none(), py::none());
        return result;
    }
    py::error_already_set err;  // takes the pending exception
    py::object value = err.value();
    // pybind11 keeps the traceback beside the exception; __exit__ and
    // sys.exc_info() read it from the exception itself.
    py::object tb = err.trace() ? py::reinterpret_borrow<py::object>(err.trace())
                                : py::reinterpret_steal<py::object>(PyException_GetTraceback(value.ptr()));
    if (tb)
        PyException_SetTraceback(value.ptr(), tb.ptr());
    bool suppress;
    {
        detail::HandlingException handling(value.ptr());
        py::object answer = exit(err.type(), value, tb ? tb : py::none());
        int truth = PyObject_IsTrue(answer.ptr());
        if (truth < 0)
            throw py::error_already_set();
        suppress = truth != 0;
    }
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
