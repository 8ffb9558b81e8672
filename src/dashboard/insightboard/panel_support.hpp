// What the panels share: the model family, widget construction through the
// module's `widgets`, callbacks as native closures over the dashboard, and
// the look-ups from a chosen name to what the interpretation result knows.
#pragma once

#include "families.hpp"

#include <string>
#include <utility>
#include <vector>

namespace insightboard {

enum class Family { Ebm, GamiNet, ReluDnn, Other };

inline std::string estimator_class_name(py::handle experiment, py::handle reg_model_name) {
    py::object estimator = experiment.attr("registered_pipeline")[reg_model_name].attr("estimator");
    return py::str(estimator.attr("__class__").attr("__name__"));
}

inline Family family_of(const std::string &class_name) {
    if (class_name == "ExplainableBoostingClassifier" || class_name == "ExplainableBoostingRegressor")
        return Family::Ebm;
    if (class_name == "GAMINetRegressor" || class_name == "GAMINetClassifier")
        return Family::GamiNet;
    if (class_name == "ReluDNNRegressor" || class_name == "ReluDNNClassifier")
        return Family::ReluDnn;
    return Family::Other;
}

inline Family model_family(py::handle self) {
    return family_of(estimator_class_name(self.attr("experiment"), self.attr("reg_model_name")));
}

inline py::object widget(const vt::Call &c, const char *kind) { return c.global("widgets").attr(kind); }

template <class... Args>
inline py::object layout(const vt::Call &c, Args &&...kw) {
    return widget(c, "Layout")(std::forward<Args>(kw)...);
}

inline py::dict initial_description_style() {
    py::dict style;
    style["description_width"] = "initial";
    return style;
}

// A callback made inside a panel method: a native function named `name`
// whose parameters are the keyword names interactive_output passes, with
// the dashboard as its one capture (read back with c.capture(0)).
inline py::object panel_callback(const vt::Call &c, py::handle self, const char *method,
                                 const char *name, std::vector<vt::Param> params, vt::Body body) {
    std::string qualname = std::string("Insightboard.") + method + ".<locals>." + name;
    return vt::make_closure(c.function().attr("__globals__"), name, qualname, std::move(params),
                            std::move(body), {py::reinterpret_borrow<py::object>(self)});
}

inline py::object interactive_output(const vt::Call &c, py::handle callback, py::dict controls) {
    return widget(c, "interactive_output")(callback, controls);
}

// A notice in the panel that asked: one HTML paragraph, its text escaped.
inline void show_notice(const vt::Call &c, const std::string &css, const std::string &text) {
    py::object escaped = py::module_::import("html").attr("escape")(text);
    std::string body = "<p class='" + css + "'>" + std::string(py::str(escaped)) + "</p>";
    vt::display(c, widget(c, "HTML")(py::str(body)));
}

inline std::string quoted(py::handle h) { return py::repr(h); }

// Python's value == text, for values that may be of any type.
inline bool equals_text(py::handle value, const char *text) {
    int eq = PyObject_RichCompareBool(value.ptr(), py::str(text).ptr(), Py_EQ);
    if (eq < 0)
        throw py::error_already_set();
    return eq == 1;
}

// The 1-based id under which a result that knows features by their
// key-10 display names addresses the feature `full_name`.  Display names of
// several features may collide; the features sharing one then keep the
// order of the model's features, so the k-th of them is the k-th match.
py::int_ feature_id_by_full_name(const vt::Call &c, py::handle self, py::handle full_name);

}  // namespace insightboard
