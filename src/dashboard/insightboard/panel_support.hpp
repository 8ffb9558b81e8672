// What the panels share: the model family, the dashboard a callback works
// for, notices, and the look-up from a full feature name to the position the
// interpretation result knows it by.
#pragma once

#include "families.hpp"

#include <vantrel/widgets.hpp>

#include <string>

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

// The dashboard an inner callback of a panel method was made for.
inline py::object dashboard_of(const vt::Call &cb) { return vt::captured(cb, "self"); }

// A notice in the panel that asked: one HTML paragraph, its text escaped.
inline void show_notice(const vt::Call &c, const char *css, const std::string &text) {
    vt::display(c, vt::paragraph(c, css, vt::escape_html(text), '\''));
}

inline std::string quoted(py::handle h) { return py::repr(h); }

// Python's a == b, for values that may be of any type.
inline bool same(py::handle a, py::handle b) {
    int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (eq < 0)
        throw py::error_already_set();
    return eq == 1;
}


// The 1-based id under which a result that knows features by their
// key-10 display names addresses the feature `full_name`.  Display names of
// several features may collide; the features sharing one then keep the
// order of the model's columns, so the k-th of them is the k-th match.
py::int_ feature_id_by_full_name(const vt::Call &c, py::handle self, py::handle full_name);

}  // namespace insightboard
