// A lazy iterator driven by C++, for the methods that behave as generator
// functions.  It answers the whole generator protocol (next, send, throw,
// close) the way a generator function whose body catches nothing does.
// Python objects the iteration holds live in `refs`, which the garbage
// collector traverses.
#pragma once

#include <pybind11/pybind11.h>

#include "errors.hpp"

#include <memory>
#include <vector>

namespace vantrel {

namespace py = pybind11;

struct GeneratorState {
    virtual ~GeneratorState() = default;
    // The next item, or a null object when the iteration is over.
    virtual py::object next() = 0;
    std::vector<py::object> refs;
};

struct GeneratorObject {
    PyObject_HEAD
    GeneratorState *state;  // null once the iteration is over or closed
    PyObject *weaklist;
    bool started;
    bool running;  // inside state->next(): the state must stay put
};

namespace detail {

inline int generator_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    if (g->state)
        for (auto &r : g->state->refs)
            Py_VISIT(r.ptr());
    return 0;
}

// Ends the iteration for good.  The state is detached before it is deleted:
// its destructor releases Python objects, whose finalizers may come back here.
inline void generator_finish(GeneratorObject *g) {
    if (GeneratorState *s = g->state) {
        g->state = nullptr;
        delete s;
    }
}

inline int generator_clear(PyObject *self) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    // A running walk is referenced from the C stack, so the collector never
    // finds it unreachable; its state is only ever released between steps.
    if (!g->running)
        generator_finish(g);
    return 0;
}

inline void generator_dealloc(PyObject *self) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    PyObject_GC_UnTrack(self);
    if (g->weaklist)
        PyObject_ClearWeakRefs(self);
    generator_finish(g);
    Py_TYPE(self)->tp_free(self);
}

inline PyObject *generator_iter(PyObject *self) {
    Py_INCREF(self);
    return self;
}

inline bool refuse_if_running(GeneratorObject *g) {
    if (!g->running)
        return false;
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return true;
}

// One step: the next item, or null with no error set at the end, or null with
// the error the iteration raised (which ends it).
inline PyObject *generator_step(GeneratorObject *g) {
    if (!g->state || refuse_if_running(g))
        return nullptr;
    py::object keep = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(g));
    g->started = true;
    g->running = true;
    PyObject *out = nullptr;
    try {
        py::object item = g->state->next();
        out = item ? item.release().ptr() : nullptr;
    } catch (...) {
        g->running = false;
        set_python_error(nullptr);
        // As in a generator function, a StopIteration escaping the body would
        // silently end the caller's loop: it becomes a RuntimeError instead.
        if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyErr_NormalizeException(&type, &value, &tb);
            if (tb)
                PyException_SetTraceback(value, tb);
            PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
            PyObject *type2, *value2, *tb2;
            PyErr_Fetch(&type2, &value2, &tb2);
            PyErr_NormalizeException(&type2, &value2, &tb2);
            Py_INCREF(value);
            PyException_SetCause(value2, value);
            PyException_SetContext(value2, value);
            PyErr_Restore(type2, value2, tb2);
            Py_XDECREF(type);
            Py_XDECREF(tb);
        }
    }
    g->running = false;
    if (!out)
        generator_finish(g);
    return out;
}

inline PyObject *generator_next(PyObject *self) { return generator_step(reinterpret_cast<GeneratorObject *>(self)); }

inline PyObject *generator_send(PyObject *self, PyObject *value) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    if (!g->started && g->state && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject *out = generator_step(g);
    if (!out && !PyErr_Occurred())
        PyErr_SetNone(PyExc_StopIteration);
    return out;
}

// throw(value) or throw(type[, value[, traceback]]): the exception is raised
// where the iteration stands, and nothing inside catches it, so it ends the
// iteration and comes straight back out.
inline PyObject *generator_throw(PyObject *self, PyObject *args) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    PyObject *type = nullptr, *value = Py_None, *tb = Py_None;
    if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &tb))
        return nullptr;
    if (tb != Py_None && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    PyObject *exc_type = nullptr;
    PyObject *exc_value = nullptr;
    if (PyExceptionClass_Check(type)) {
        exc_type = type;
        exc_value = value;
    } else if (PyExceptionInstance_Check(type)) {
        if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        exc_type = PyExceptionInstance_Class(type);
        exc_value = type;
    } else {
        PyErr_Format(PyExc_TypeError,
                     "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    if (refuse_if_running(g))
        return nullptr;
    g->started = true;
    generator_finish(g);
    PyErr_SetObject(exc_type, exc_value);
    if (tb != Py_None) {
        PyObject *t, *v, *old_tb;
        PyErr_Fetch(&t, &v, &old_tb);
        PyErr_NormalizeException(&t, &v, &old_tb);
        PyException_SetTraceback(v, tb);
        Py_XDECREF(old_tb);
        Py_INCREF(tb);
        PyErr_Restore(t, v, tb);
    }
    return nullptr;
}

inline PyObject *generator_close(PyObject *self, PyObject *) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    if (refuse_if_running(g))
        return nullptr;
    g->started = true;
    generator_finish(g);
    Py_RETURN_NONE;
}

inline PyObject *generator_get_running(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<GeneratorObject *>(self)->running);
}

inline PyTypeObject *generator_type() {
    static PyMethodDef methods[] = {
        {"send", generator_send, METH_O, "send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration."},
        {"throw", generator_throw, METH_VARARGS, "throw(value)\nthrow(type[,value[,tb]])\n\nRaise exception in generator, return next yielded value or raise\nStopIteration."},
        {"close", generator_close, METH_NOARGS, "close() -> raise GeneratorExit inside generator."},
        {nullptr, nullptr, 0, nullptr}};
    static PyGetSetDef getset[] = {{"gi_running", generator_get_running, nullptr, nullptr, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static PyTypeObject type = [] {
        PyTypeObject t{};
        Py_SET_REFCNT(&t, 1);  // a static type object is never freed
        t.tp_name = "generator";
        t.tp_basicsize = sizeof(GeneratorObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
        t.tp_dealloc = generator_dealloc;
        t.tp_traverse = generator_traverse;
        t.tp_clear = generator_clear;
        t.tp_iter = generator_iter;
        t.tp_iternext = generator_next;
        t.tp_methods = methods;
        t.tp_getset = getset;
        t.tp_weaklistoffset = offsetof(GeneratorObject, weaklist);
        return t;
    }();
    static bool ready = false;
    if (!ready) {
        if (PyType_Ready(&type) < 0)
            throw py::error_already_set();
        ready = true;
    }
    return &type;
}

}  // namespace detail

inline py::object make_generator(std::unique_ptr<GeneratorState> state) {
    auto *g = PyObject_GC_New(GeneratorObject, detail::generator_type());
    if (!g)
        throw py::error_already_set();
    g->state = state.release();
    g->weaklist = nullptr;
    g->started = false;
    g->running = false;
    PyObject_GC_Track(reinterpret_cast<PyObject *>(g));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(g));
}

}  // namespace vantrel
