// Building the classes of a module the way a class statement would:
// type(name, bases, namespace) with a namespace that holds __module__,
// __qualname__, __doc__ and the methods, in that order.
#pragma once

#include "function.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// Joins docstring lines with single line breaks.
inline std::string lines(std::initializer_list<const char *> ls) {
    std::string out;
    bool first = true;
    for (const char *l : ls) {
        if (!first)
            out += "\n";
        out += l;
        first = false;
    }
    return out;
}

class ClassBuilder {
public:
    // `bases` are looked up in the module namespace by name, as a class
    // statement would when it runs.
    ClassBuilder(py::module_ module, std::string name, std::vector<std::string> bases = {})
        : module_(std::move(module)), name_(std::move(name)), bases_(std::move(bases)) {
        ns_["__module__"] = module_.attr("__name__");
        ns_["__qualname__"] = py::str(name_);
    }

    ClassBuilder &doc(const std::string &text) {
        ns_["__doc__"] = py::str(text);
        return *this;
    }

    // A metaclass other than type (abc.ABCMeta, for instance).
    ClassBuilder &metaclass(py::object meta) {
        metaclass_ = std::move(meta);
        return *this;
    }

    // A method without a docstring (its __doc__ is None).
    ClassBuilder &method(const char *name, std::vector<Param> params, Body body) {
        return method(name, std::move(params), std::move(body), py::none());
    }

    // A method whose __doc__ is `doc`.
    ClassBuilder &method(const char *name, std::vector<Param> params, Body body, py::object doc) {
        FunctionSpec spec;
        spec.doc = std::move(doc);
        spec.name = name;
        spec.qualname = name_ + "." + name;
        spec.module = module_.attr("__name__");
        spec.globals = module_.attr("__dict__");
        spec.params = std::move(params);
        spec.body = std::move(body);
        ns_[name] = make_function(std::move(spec));
        return *this;
    }

    // A class-level value (kept for the rare class that declares one).
    ClassBuilder &attr(const char *name, py::object value) {
        ns_[name] = std::move(value);
        return *this;
    }

    // Creates the class and binds it in the module namespace.
    py::object build() {
        py::tuple bases(bases_.size());
        for (size_t i = 0; i < bases_.size(); ++i)
            bases[i] = module_.attr(bases_[i].c_str());
        py::object meta = metaclass_ ? metaclass_ : py::reinterpret_borrow<py::object>(
                                                        reinterpret_cast<PyObject *>(&PyType_Type));
        py::object cls = meta(py::str(name_), bases, ns_);
        module_.attr(name_.c_str()) = cls;
        return cls;
    }

private:
    py::module_ module_;
    std::string name_;
    std::vector<std::string> bases_;
    py::dict ns_;
    py::object metaclass_;
};

// A callable made at run time (a score function, a callback).  The Python
// objects it needs go in `captures` and are read back with Call::capture.
inline py::object make_closure(py::handle module_globals, std::string name, std::string qualname,
                               std::vector<Param> params, Body body,
                               std::vector<py::object> captures = {}) {
    FunctionSpec spec;
    spec.name = std::move(name);
    spec.qualname = std::move(qualname);
    spec.globals = py::reinterpret_borrow<py::object>(module_globals);
    py::object modname = spec.globals.attr("get")("__name__");
    spec.module = modname;
    spec.params = std::move(params);
    spec.body = std::move(body);
    spec.captures = std::move(captures);
    return make_function(std::move(spec));
}

// `import numpy as np`
inline void import_as(py::module_ &m, const char *alias, const char *module) {
    m.attr(alias) = py::module_::import(module);
}

// `from module import a, b`, each bound under its own name.
inline void import_from(py::module_ &m, const char *module, std::initializer_list<const char *> names) {
    py::module_ mod = py::module_::import(module);
    for (const char *n : names) {
        if (!py::hasattr(mod, n)) {
            std::string msg = std::string("cannot import name '") + n + "' from '" + module + "'";
            PyErr_SetString(PyExc_ImportError, msg.c_str());
            throw py::error_already_set();
        }
        m.attr(n) = mod.attr(n);
    }
}

// `from module import name as alias`
inline void import_from_as(py::module_ &m, const char *module, const char *name, const char *alias) {
    py::module_ mod = py::module_::import(module);
    if (!py::hasattr(mod, name)) {
        std::string msg = std::string("cannot import name '") + name + "' from '" + module + "'";
        PyErr_SetString(PyExc_ImportError, msg.c_str());
        throw py::error_already_set();
    }
    m.attr(alias) = mod.attr(name);
}

}  // namespace vantrel
