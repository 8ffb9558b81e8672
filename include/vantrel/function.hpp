// A callable type that behaves like a Python function written in C++.
//
// Objects of this type are what the classes of every vantrel module hold as
// their methods: they bind to an instance on attribute access, carry
// __name__, __qualname__, __module__, __defaults__, __doc__ and __globals__,
// answer inspect.signature through __signature__, and reject a missing,
// surplus or unknown argument with TypeError before the body runs.
//
// The same type serves the callables a module makes at run time (score
// functions, callbacks).  Python objects such a callable needs are kept in
// its capture list rather than inside the C++ closure, so the garbage
// collector can see them and break reference cycles through them.
//
// Header-only: every module compiles its own copy of the type.
#pragma once

#include <pybind11/pybind11.h>

#include "errors.hpp"

#include <functional>
#include <stdexcept>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace py = pybind11;

struct FunctionObject;

// One parameter of a native function.
struct Param {
    enum Kind { Normal, VarArgs, VarKwargs };
    std::string name;
    py::object default_value;  // null when the parameter is required
    Kind kind = Normal;

    Param(const char *n) : name(n) {}
    Param(std::string n) : name(std::move(n)) {}
    Param(const char *n, py::object d) : name(n), default_value(std::move(d)) {}

    static Param varargs(const char *n) {
        Param p(n);
        p.kind = VarArgs;
        return p;
    }
    static Param varkwargs(const char *n) {
        Param p(n);
        p.kind = VarKwargs;
        return p;
    }
    bool required() const { return kind == Normal && !default_value; }
};

// Arguments of one call, one slot per parameter in declaration order.  A
// *args slot holds a tuple, a **kwargs slot a dict.
class Call {
public:
    Call(FunctionObject *fn, size_t n) : fn_(fn), args_(n) {}

    py::object &operator[](size_t i) { return args_[i]; }
    const py::object &operator[](size_t i) const { return args_[i]; }
    size_t size() const { return args_.size(); }

    // The first argument of a method.
    py::object &self() { return args_[0]; }

    // The argument bound to the parameter called `name`.  Bodies read their
    // arguments this way, so that adding a parameter shifts nothing.
    inline py::object &arg(const char *name);
    inline const py::object &arg(const char *name) const;

    // A module-level name, looked up when the call runs so that a user or a
    // test can rebind it; falls back to the builtins like Python code does.
    inline py::object global(const char *name) const;
    // The module namespace the function reads its globals from.
    inline py::object globals() const;
    // A Python object the callable captured when it was made.
    inline py::object capture(size_t i) const;
    inline py::object function() const;

private:
    FunctionObject *fn_;
    std::vector<py::object> args_;
};

using Body = std::function<py::object(Call &)>;

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject *name;      // str
    PyObject *qualname;  // str
    PyObject *module;    // str or None
    PyObject *doc;       // any
    PyObject *defaults;  // tuple or None
    PyObject *globals;   // dict
    PyObject *dict;      // instance __dict__
    PyObject *captures;  // list
    PyObject *signature; // cached inspect.Signature or null
    PyObject *weaklist;  // weak references to this function
    PyObject *remake;    // closures only: callable that remakes it from its captures, or null
    bool is_closure;     // made at run time rather than bound under its qualname
    std::vector<Param> *params;
    Body *body;
    Py_ssize_t n_positional;  // number of Normal parameters
    Py_ssize_t varargs_slot;  // -1 when absent
    Py_ssize_t varkw_slot;    // -1 when absent
};

namespace detail {

inline PyObject *function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                     PyObject *kwnames);

inline int function_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->globals);
    Py_VISIT(f->dict);
    Py_VISIT(f->captures);
    Py_VISIT(f->signature);
    Py_VISIT(f->remake);
    if (f->params)
        for (auto &p : *f->params)
            Py_VISIT(p.default_value.ptr());
    return 0;
}

inline int function_clear(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->captures);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->remake);
    if (f->params)
        for (auto &p : *f->params)
            p.default_value = py::object();
    return 0;
}

inline void function_dealloc(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    PyObject_GC_UnTrack(self);
    if (f->weaklist)
        PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    delete f->params;
    delete f->body;
    f->params = nullptr;
    f->body = nullptr;
    Py_TYPE(self)->tp_free(self);
}

inline PyObject *function_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

inline PyObject *function_repr(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

inline PyObject *build_signature(FunctionObject *f) {
    try {
        py::module_ inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter");
        py::list items;
        for (auto &p : *f->params) {
            py::object kind;
            if (p.kind == Param::VarArgs)
                kind = parameter.attr("VAR_POSITIONAL");
            else if (p.kind == Param::VarKwargs)
                kind = parameter.attr("VAR_KEYWORD");
            else
                kind = parameter.attr("POSITIONAL_OR_KEYWORD");
            py::dict kw;
            if (p.default_value)
                kw["default"] = p.default_value;
            items.append(parameter(p.name, kind, **kw));
        }
        return inspect.attr("Signature")(items).release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
        return nullptr;
    }
}

inline PyObject *get_signature(PyObject *self, void *) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    if (!f->signature) {
        f->signature = build_signature(f);
        if (!f->signature)
            return nullptr;
    }
    Py_INCREF(f->signature);
    return f->signature;
}

inline PyObject *get_kwdefaults(PyObject *, void *) { Py_RETURN_NONE; }

inline PyObject *get_dict(PyObject *self, void *) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    if (!f->dict) {
        f->dict = PyDict_New();
        if (!f->dict)
            return nullptr;
    }
    Py_INCREF(f->dict);
    return f->dict;
}

// __name__, __qualname__ and __module__ are writable like those of a Python
// function (functools.wraps relies on it).  repr and error messages format
// the name and qualname as text, so those two only ever hold a str.
template <size_t Offset>
inline int set_member(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "cannot delete this attribute");
        return -1;
    }
    if (Offset == offsetof(FunctionObject, name) && !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    if (Offset == offsetof(FunctionObject, qualname) && !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    PyObject **slot = reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset);
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

template <size_t Offset>
inline PyObject *get_member(PyObject *self, void *) {
    PyObject *v = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset);
    if (!v)
        Py_RETURN_NONE;
    Py_INCREF(v);
    return v;
}

#define VANTREL_FN_MEMBER(field) offsetof(::vantrel::FunctionObject, field)

inline PyGetSetDef *function_getset() {
    static PyGetSetDef defs[] = {
        {"__name__", get_member<VANTREL_FN_MEMBER(name)>, set_member<VANTREL_FN_MEMBER(name)>,
         nullptr, nullptr},
        {"__qualname__", get_member<VANTREL_FN_MEMBER(qualname)>,
         set_member<VANTREL_FN_MEMBER(qualname)>, nullptr, nullptr},
        {"__module__", get_member<VANTREL_FN_MEMBER(module)>,
         set_member<VANTREL_FN_MEMBER(module)>, nullptr, nullptr},
        {"__doc__", get_member<VANTREL_FN_MEMBER(doc)>, set_member<VANTREL_FN_MEMBER(doc)>,
         nullptr, nullptr},
        {"__defaults__", get_member<VANTREL_FN_MEMBER(defaults)>, nullptr, nullptr, nullptr},
        {"__globals__", get_member<VANTREL_FN_MEMBER(globals)>, nullptr, nullptr, nullptr},
        {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
        {"__signature__", get_signature, nullptr, nullptr, nullptr},
        {"__dict__", get_dict, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    return defs;
}

inline std::string qualname_of(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    return py::str(py::handle(f->qualname));
}

// A function bound under its qualname pickles as a global lookup, like a
// Python function; a closure pickles only when it knows how to be remade
// from its captures.
inline PyObject *function_reduce(PyObject *self, PyObject *) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    if (!f->is_closure) {
        Py_INCREF(f->qualname);
        return f->qualname;
    }
    if (!f->remake || !f->captures) {
        PyErr_Format(PyExc_TypeError, "cannot pickle native closure '%U'", f->qualname);
        return nullptr;
    }
    PyObject *captures = PyList_AsTuple(f->captures);
    if (!captures)
        return nullptr;
    return Py_BuildValue("(ON)", f->remake, captures);
}

// copy.deepcopy treats functions as atomic; a closure that can be remade is
// remade from deep copies of its captures, so that a copied engine's
// closures refer to the copy's objects.
inline PyObject *function_deepcopy(PyObject *self, PyObject *memo) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    if (!f->is_closure || !f->remake || !f->captures) {
        Py_INCREF(self);
        return self;
    }
    try {
        py::object deepcopy = py::module_::import("copy").attr("deepcopy");
        py::object captures = py::reinterpret_steal<py::object>(PyList_AsTuple(f->captures));
        if (!captures)
            throw py::error_already_set();
        py::object copies = deepcopy(captures, py::handle(memo));
        return py::handle(f->remake)(*copies).release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
        return nullptr;
    }
}

inline PyObject *function_copy(PyObject *self, PyObject *) {
    Py_INCREF(self);
    return self;
}

inline PyMethodDef *function_methods() {
    static PyMethodDef defs[] = {
        {"__reduce__", function_reduce, METH_NOARGS, nullptr},
        {"__deepcopy__", function_deepcopy, METH_O, nullptr},
        {"__copy__", function_copy, METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr}};
    return defs;
}

inline PyTypeObject *function_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};
        Py_SET_REFCNT(&t, 1);  // a static type object is never freed
        t.tp_name = "function";
        t.tp_basicsize = sizeof(FunctionObject);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_dealloc = function_dealloc;
        t.tp_traverse = function_traverse;
        t.tp_clear = function_clear;
        t.tp_repr = function_repr;
        t.tp_call = PyVectorcall_Call;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        t.tp_descr_get = function_descr_get;
        t.tp_getset = function_getset();
        t.tp_methods = function_methods();
        t.tp_dictoffset = offsetof(FunctionObject, dict);
        t.tp_weaklistoffset = offsetof(FunctionObject, weaklist);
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

[[noreturn]] inline void raise_type_error(FunctionObject *f, const std::string &what) {
    std::string q = py::str(py::handle(f->qualname));
    throw py::type_error(q + "() " + what);
}

inline std::string quoted_list(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += (i + 1 == names.size()) ? (names.size() > 2 ? ", and " : " and ") : ", ";
        out += "'" + names[i] + "'";
    }
    return out;
}

// Matches the call's arguments to the parameters, the way CPython does for a
// function whose parameters are all positional-or-keyword.
inline void bind_arguments(FunctionObject *f, Call &call, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    auto &params = *f->params;
    const Py_ssize_t npos = f->n_positional;
    if (nargs > npos && f->varargs_slot < 0) {
        std::string s = std::to_string(npos) + " positional argument" + (npos == 1 ? "" : "s");
        raise_type_error(f, "takes " + s + " but " + std::to_string(nargs) +
                                (nargs == 1 ? " was given" : " were given"));
    }
    Py_ssize_t slot = 0;
    Py_ssize_t i = 0;
    for (; i < nargs && slot < (Py_ssize_t)params.size(); ++slot) {
        if (params[slot].kind != Param::Normal)
            break;
        call[slot] = py::reinterpret_borrow<py::object>(args[i++]);
    }
    if (f->varargs_slot >= 0) {
        py::tuple rest(nargs - i);
        for (Py_ssize_t k = 0; i < nargs; ++i, ++k)
            PyTuple_SET_ITEM(rest.ptr(), k, py::reinterpret_borrow<py::object>(args[i]).release().ptr());
        call[f->varargs_slot] = rest;
    }
    py::dict extra;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            PyObject *value = args[nargs + k];
            Py_ssize_t found = -1;
            for (size_t p = 0; p < params.size(); ++p) {
                if (params[p].kind != Param::Normal)
                    continue;
                if (PyUnicode_CompareWithASCIIString(key, params[p].name.c_str()) == 0) {
                    found = (Py_ssize_t)p;
                    break;
                }
            }
            if (found < 0) {
                if (f->varkw_slot < 0)
                    raise_type_error(f, "got an unexpected keyword argument '" +
                                            std::string(py::str(key)) + "'");
                extra[key] = py::reinterpret_borrow<py::object>(value);
                continue;
            }
            if (call[found])
                raise_type_error(f, "got multiple values for argument '" + params[found].name + "'");
            call[found] = py::reinterpret_borrow<py::object>(value);
        }
    }
    if (f->varkw_slot >= 0)
        call[f->varkw_slot] = extra;
    std::vector<std::string> missing;
    for (size_t p = 0; p < params.size(); ++p) {
        if (params[p].kind != Param::Normal || call[p])
            continue;
        if (params[p].default_value)
            call[p] = params[p].default_value;
        else
            missing.push_back(params[p].name);
    }
    if (!missing.empty()) {
        std::string n = std::to_string(missing.size());
        raise_type_error(f, "missing " + n + " required positional argument" +
                                (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
    }
}

inline PyObject *function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                     PyObject *kwnames) {
    auto *f = reinterpret_cast<FunctionObject *>(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Keep the function alive for the whole call even if the body drops the
    // last other reference to it.
    py::object keep = py::reinterpret_borrow<py::object>(callable);
    try {
        Call call(f, f->params->size());
        bind_arguments(f, call, args, nargs, kwnames);
        py::object result = (*f->body)(call);
        if (!result)
            return py::none().release().ptr();
        return result.release().ptr();
    } catch (...) {
        set_python_error(f->qualname);
    }
    return nullptr;
}

}  // namespace detail

namespace detail {

// The collector empties a function's references when it breaks a cycle
// through it; a finalizer may still call it afterwards.
[[noreturn]] inline void raise_cleared(FunctionObject *f, const char *what) {
    PyErr_Format(PyExc_RuntimeError,
                 "%U() can no longer run: its %s were released by the garbage collector", f->qualname,
                 what);
    throw py::error_already_set();
}

}  // namespace detail

inline py::object Call::global(const char *name) const {
    if (!fn_->globals)
        detail::raise_cleared(fn_, "module globals");
    PyObject *v = PyDict_GetItemString(fn_->globals, name);
    if (v)
        return py::reinterpret_borrow<py::object>(v);
    py::object builtins = py::module_::import("builtins");
    if (py::hasattr(builtins, name))
        return builtins.attr(name);
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
}

inline py::object Call::globals() const {
    if (!fn_->globals)
        detail::raise_cleared(fn_, "module globals");
    return py::reinterpret_borrow<py::object>(fn_->globals);
}

inline py::object &Call::arg(const char *name) {
    const auto &params = *fn_->params;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name)
            return args_[i];
    // A body asking for a name its function does not declare is a fault of
    // the module itself, reported on the first call that reaches it.
    PyErr_Format(PyExc_SystemError, "%U() has no parameter '%s'", fn_->qualname, name);
    throw py::error_already_set();
}

inline const py::object &Call::arg(const char *name) const {
    return const_cast<Call *>(this)->arg(name);
}

inline py::object Call::capture(size_t i) const {
    if (!fn_->captures)
        detail::raise_cleared(fn_, "captured objects");
    const auto n = PyList_GET_SIZE(fn_->captures);
    if (static_cast<Py_ssize_t>(i) >= n) {
        PyErr_Format(PyExc_SystemError, "%U() has %zd captured objects, not %zu", fn_->qualname, n, i + 1);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(fn_->captures, (Py_ssize_t)i));
}

inline py::object Call::function() const {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(fn_));
}

// What a native function is made from.
struct FunctionSpec {
    std::string name;
    std::string qualname;
    py::object module;   // str, or None
    py::object globals;  // the module's dict
    std::vector<Param> params;
    Body body;
    py::object doc = py::none();
    std::vector<py::object> captures;
    // Made at run time (a closure) rather than bound under its qualname in
    // its module; such a function pickles only through `remake`.
    bool is_closure = false;
    // A picklable callable that, given the captures, makes an equal closure.
    py::object remake;
};

inline py::object make_function(FunctionSpec spec) {
    // Everything that can fail is made before the object, so that a failure
    // leaves nothing half-built behind.
    py::str name(spec.name), qualname(spec.qualname);
    py::object module = spec.module ? spec.module : py::none();
    py::object globals = spec.globals ? spec.globals : py::dict();
    py::list captures;
    for (auto &c : spec.captures)
        captures.append(c);
    py::list defaults;
    Py_ssize_t n_positional = 0, varargs_slot = -1, varkw_slot = -1;
    // What `def` itself would refuse is refused here, when the module is set
    // up, rather than on some later call: the parameters must read
    // (a, b=1, *args, **kwargs), each name once.
    auto refuse = [&](const std::string &why) {
        PyErr_Format(PyExc_SystemError, "%s(): %s", spec.qualname.c_str(), why.c_str());
        throw py::error_already_set();
    };
    for (size_t i = 0; i < spec.params.size(); ++i) {
        const Param &p = spec.params[i];
        for (size_t k = 0; k < i; ++k)
            if (spec.params[k].name == p.name)
                refuse("duplicate argument '" + p.name + "' in function definition");
        if (varkw_slot >= 0)
            refuse("parameter '" + p.name + "' follows the ** parameter");
        if (p.kind == Param::Normal) {
            if (varargs_slot >= 0)
                refuse("parameter '" + p.name + "' follows the * parameter");
            if (!p.default_value && !defaults.empty())
                refuse("parameter '" + p.name + "' without a default follows parameter with default");
            ++n_positional;
            if (p.default_value)
                defaults.append(p.default_value);
        } else if (p.kind == Param::VarArgs) {
            if (varargs_slot >= 0)
                refuse("more than one * parameter");
            varargs_slot = (Py_ssize_t)i;
        } else {
            varkw_slot = (Py_ssize_t)i;
        }
    }
    py::object defaults_value = defaults.empty() ? py::object(py::none()) : py::object(py::tuple(defaults));
    auto params = std::make_unique<std::vector<Param>>(std::move(spec.params));
    auto body = std::make_unique<Body>(std::move(spec.body));

    auto *f = PyObject_GC_New(FunctionObject, detail::function_type());
    if (!f)
        throw py::error_already_set();
    f->vectorcall = detail::function_vectorcall;
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
    f->doc = spec.doc ? spec.doc.release().ptr() : py::none().release().ptr();
    f->defaults = defaults_value.release().ptr();
    f->globals = globals.release().ptr();
    f->dict = nullptr;
    f->captures = captures.release().ptr();
    f->signature = nullptr;
    f->weaklist = nullptr;
    f->remake = spec.remake ? spec.remake.release().ptr() : nullptr;
    f->is_closure = spec.is_closure;
    f->params = params.release();
    f->body = body.release();
    f->n_positional = n_positional;
    f->varargs_slot = varargs_slot;
    f->varkw_slot = varkw_slot;
    PyObject_GC_Track(reinterpret_cast<PyObject *>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
}

inline bool is_native_function(py::handle h) {
    return Py_TYPE(h.ptr()) == detail::function_type();
}

// Whether method `name` of `obj` is still a native method of the module
// `module` (with the given qualname, when one is given): neither the
// instance nor a Python subclass has replaced it.  A native fast path is only
// equivalent to calling the method when this holds.
inline bool is_own_native_method(py::handle obj, const char *name, const char *module,
                                 const char *qualname = nullptr) {
    py::object m = obj.attr(name);
    if (!PyMethod_Check(m.ptr()) || PyMethod_GET_SELF(m.ptr()) != obj.ptr())
        return false;
    py::handle fn = PyMethod_GET_FUNCTION(m.ptr());
    if (!is_native_function(fn))
        return false;
    auto *f = reinterpret_cast<FunctionObject *>(fn.ptr());
    if (!PyUnicode_Check(f->module) || PyUnicode_CompareWithASCIIString(f->module, module) != 0)
        return false;
    return qualname == nullptr || PyUnicode_CompareWithASCIIString(f->qualname, qualname) == 0;
}

}  // namespace vantrel
