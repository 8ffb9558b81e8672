// Building the classes of a module the way a class statement would:
// type(name, bases, namespace) with a namespace that holds __module__,
// __qualname__, __doc__ and the methods, in that order.
#pragma once

#include "function.hpp"

#include <memory>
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
    // statement would when it runs; a dotted name ("pd.DataFrame") reads
    // the attribute of what its first part names.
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

    // A read-only property whose getter is `getter` (called with self).
    ClassBuilder &property(const char *name, Body getter, py::object doc = py::none()) {
        FunctionSpec spec;
        spec.name = name;
        spec.qualname = name_ + "." + name;
        spec.module = module_.attr("__name__");
        spec.globals = module_.attr("__dict__");
        spec.params = {Param("self")};
        spec.body = std::move(getter);
        py::object builtins = py::module_::import("builtins");
        ns_[name] = builtins.attr("property")(make_function(std::move(spec)), py::none(), py::none(), doc);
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
        for (size_t i = 0; i < bases_.size(); ++i) {
            const std::string &dotted = bases_[i];
            size_t start = 0, dot = dotted.find('.');
            py::object base = module_.attr(dotted.substr(0, dot).c_str());
            while (dot != std::string::npos) {
                start = dot + 1;
                dot = dotted.find('.', start);
                base = base.attr(dotted.substr(start, dot == std::string::npos ? dot : dot - start).c_str());
            }
            bases[i] = base;
        }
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
    spec.is_closure = true;
    return make_function(std::move(spec));
}

// A kind of closure that pickles.  A module registers it once, when it is
// set up, with the body and parameters every closure of the kind shares;
// make_registered_closure then makes one from its captures.  Pickling records
// the module, the qualname and the captures, and loading remakes the closure
// through the same registration, in this or another process.
inline void register_closure(py::module_ &m, std::string name, std::string qualname,
                             std::vector<Param> params, Body body) {
    struct Kind {
        std::string name, qualname;
        std::vector<Param> params;
        Body body;
    };
    auto kind = std::make_shared<Kind>(Kind{std::move(name), qualname, std::move(params), std::move(body)});
    py::module_ registry = py::module_::import("vantrel._closures");
    py::object module_name = m.attr("__name__");
    py::object remake = py::module_::import("functools").attr("partial")(registry.attr("remake"), module_name,
                                                                           qualname);
    FunctionSpec spec;
    spec.name = "make";
    spec.qualname = qualname + ".<make>";
    spec.module = module_name;
    spec.globals = m.attr("__dict__");
    spec.params = {Param::varargs("captures")};
    spec.is_closure = true;
    spec.captures = {remake};
    spec.body = [kind](Call &c) -> py::object {
        FunctionSpec made;
        made.name = kind->name;
        made.qualname = kind->qualname;
        made.globals = c.globals();
        made.module = made.globals.attr("get")("__name__");
        made.params = kind->params;
        made.body = kind->body;
        for (py::handle h : py::tuple(c.arg("captures")))
            made.captures.push_back(py::reinterpret_borrow<py::object>(h));
        made.is_closure = true;
        made.remake = c.capture(0);
        return make_function(std::move(made));
    };
    registry.attr("register")(module_name, qualname, make_function(std::move(spec)));
}

// A closure of a kind the module registered with register_closure.
inline py::object make_registered_closure(py::handle module_globals, const std::string &qualname,
                                          std::vector<py::object> captures = {}) {
    py::object module_name = module_globals.attr("get")("__name__");
    py::object make = py::module_::import("vantrel._closures").attr("factory")(module_name, qualname);
    py::tuple args(captures.size());
    for (size_t i = 0; i < captures.size(); ++i)
        args[i] = captures[i];
    return make(*args);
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
