// A lazy iterator driven by C++, for the methods that behave as generator
// functions.  Python objects the iteration holds live in `refs`, which the
// garbage collector traverses.
#pragma once

#include <pybind11/pybind11.h>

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
    GeneratorState *state;
};

namespace detail {

inline int generator_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    if (g->state)
        for (auto &r : g->state->refs)
            Py_VISIT(r.ptr());
    return 0;
}

inline int generator_clear(PyObject *self) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    if (g->state) {
        GeneratorState *s = g->state;
        g->state = nullptr;
        delete s;
    }
    return 0;
}

inline void generator_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    generator_clear(self);
    Py_TYPE(self)->tp_free(self);
}

inline PyObject *generator_iter(PyObject *self) {
    Py_INCREF(self);
    return self;
}

inline PyObject *generator_next(PyObject *self) {
    auto *g = reinterpret_cast<GeneratorObject *>(self);
    if (!g->state)
        return nullptr;
    try {
        py::object item = g->state->next();
        if (!item) {
            generator_clear(self);
            return nullptr;
        }
        return item.release().ptr();
    } catch (py::error_already_set &e) {
        generator_clear(self);
        e.restore();
    } catch (py::builtin_exception &e) {
        generator_clear(self);
        e.set_error();
    } catch (std::exception &e) {
        generator_clear(self);
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return nullptr;
}

inline PyTypeObject *generator_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
        t.tp_name = "generator";
        t.tp_basicsize = sizeof(GeneratorObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
        t.tp_dealloc = generator_dealloc;
        t.tp_traverse = generator_traverse;
        t.tp_clear = generator_clear;
        t.tp_iter = generator_iter;
        t.tp_iternext = generator_next;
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
    PyObject_GC_Track(reinterpret_cast<PyObject *>(g));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(g));
}

}  // namespace vantrel
