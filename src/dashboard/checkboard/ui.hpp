// Widget helpers shared by the tabs: every widget class is looked up on the
// module's `widgets` binding when the call runs.
#pragma once

#include <vantrel/vantrel.hpp>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace checkboard {

namespace py = pybind11;
namespace vt = vantrel;

inline py::object widget_class(const vt::Call &c, const char *kind) { return c.global("widgets").attr(kind); }

inline py::list children(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto &w : items)
        out.append(w);
    return out;
}

// widgets.HTML(text)
inline py::object html(const vt::Call &c, const std::string &text) { return widget_class(c, "HTML")(text); }

inline py::object margin_right(const vt::Call &c, const char *size) {
    return c.global("VnWidget").attr("margin_right")(size);
}

inline py::object margin_top(const vt::Call &c, const char *size) {
    return c.global("VnWidget").attr("margin_top")(size);
}

// A Box/HBox/VBox of `kids` with the given layout (a widgets.Layout or null).
inline py::object box(const vt::Call &c, const char *kind, py::list kids, py::object layout = py::object()) {
    if (layout)
        return widget_class(c, kind)(kids, py::arg("layout") = layout);
    return widget_class(c, kind)(kids);
}

inline py::object width_layout(const vt::Call &c, const char *width) {
    return widget_class(c, "Layout")(py::arg("width") = width);
}

inline bool equals(py::handle a, const char *text) { return py::reinterpret_borrow<py::object>(a).equal(py::str(text)); }

inline bool is_colab(py::handle platform) { return equals(platform, "colab"); }

// An inner function of the running method: a native closure in the module's
// namespace, its qualified name that of a Python inner function.
inline py::object closure(const vt::Call &c, const char *name, std::vector<vt::Param> params, vt::Body body,
                          std::vector<py::object> captures) {
    py::object method = c.function();
    std::string qualname = vt::str(method.attr("__qualname__")) + ".<locals>." + name;
    return vt::make_closure(method.attr("__globals__"), name, qualname, std::move(params), std::move(body),
                            std::move(captures));
}

// widgets.interactive_output(callback, {name: control, ...}) in that order.
inline py::object bind(const vt::Call &c, py::object callback,
                       std::initializer_list<std::pair<const char *, py::object>> controls) {
    py::dict mapping;
    for (const auto &kv : controls)
        mapping[kv.first] = kv.second;
    return c.global("widgets").attr("interactive_output")(callback, mapping);
}

// The pipeline of the dashboard's model.  An unknown name is reported with
// the names that are registered, rather than as a bare key.
inline py::object registered_pipeline_of(py::handle self) {
    py::object name = self.attr("reg_model_name");
    py::object registry = self.attr("experiment").attr("registered_pipeline");
    if (!registry.contains(name)) {
        py::list known = py::list(registry);
        PyErr_SetObject(PyExc_KeyError,
                        py::str("model {!r} is not registered; registered models: {}").attr("format")(name, known).ptr());
        throw py::error_already_set();
    }
    return registry[name];
}

// Makes the callbacks bound to `control` run again although its value stays
// the same: a refit has replaced the result they draw from.
inline void resignal(py::handle control) {
    py::object value = control.attr("value");
    py::object bunch = py::module_::import("traitlets").attr("Bunch");
    py::dict change;
    change["name"] = "value";
    change["old"] = value;
    change["new"] = value;
    change["owner"] = control;
    change["type"] = "change";
    control.attr("notify_change")(bunch(change));
}

// The result a chart callback draws from.  When the analysis that stores it
// has failed, say so instead of reporting a missing attribute.
inline py::object stored_result(py::handle self, const char *attribute, const char *analysis) {
    if (!py::hasattr(self, attribute))
        throw std::runtime_error(std::string("No ") + analysis + " result to draw from: the " + analysis +
                                 " analysis of this dashboard has not succeeded yet.");
    return self.attr(attribute);
}

// A feature name that the result object `known` (a sequence of names) does
// not hold is reported by the caption of its control.
inline void require_known_feature(py::handle feature, py::handle known, const char *caption) {
    py::list names = py::list(py::module_::import("builtins").attr("list")(known));
    for (auto n : names)
        if (py::reinterpret_borrow<py::object>(n).equal(feature))
            return;
    throw py::value_error(std::string(caption) + " " + vt::str(py::repr(feature)) +
                          " is not a feature of the model; its features are " + vt::str(py::repr(names)));
}

}  // namespace checkboard
