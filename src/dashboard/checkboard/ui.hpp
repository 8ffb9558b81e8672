// What the tabs of the diagnostics dashboard share beyond the widget helpers
// of <vantrel/widgets.hpp>: spacers, captions, the model's pipeline and the
// stored results the chart callbacks draw from.
#pragma once

#include <vantrel/vantrel.hpp>
#include <vantrel/widgets.hpp>

#include <stdexcept>
#include <string>

namespace checkboard {

namespace py = pybind11;
namespace vt = vantrel;

inline bool is_colab(py::handle platform) { return vt::equals_text(platform, "colab"); }

// `a + b` with Python's semantics (list concatenation and its TypeError).
inline py::object concat(py::handle a, py::handle b) {
    PyObject *r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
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
    py::dict change;
    change["name"] = "value";
    change["old"] = value;
    change["new"] = value;
    change["owner"] = control;
    change["type"] = "change";
    control.attr("notify_change")(py::module_::import("traitlets").attr("Bunch")(change));
}

// A chart whose analysis has no result to draw from.
struct MissingResult : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The result a chart callback draws from.  When the analysis that stores it
// has failed, say so instead of reporting a missing attribute.
inline py::object stored_result(py::handle self, const char *attribute, const char *analysis) {
    if (!py::hasattr(self, attribute))
        throw MissingResult(std::string("No ") + analysis + " result to draw from: the " + analysis +
                            " analysis of this dashboard has not succeeded yet.");
    return self.attr(attribute);
}

// Drops a stored result before the analysis that replaces it runs: should
// that analysis fail, the charts drawn from it say so instead of showing the
// previous choice as if it were the new one.
inline void forget_result(py::handle self, const char *attribute) {
    if (py::hasattr(self, attribute))
        py::delattr(self, attribute);
}

// The escaped "notification error" paragraph a tab shows in place of what
// could not be drawn.
inline py::object failure_paragraph(const vt::Call &c, const std::string &text) {
    return vt::paragraph(c, "notification error", vt::escape_html(text), '\'');
}

// Runs the body of a callback that draws into its own output area.  An
// ordinary error is shown there as a paragraph naming what failed (`what`,
// "The resilience analysis"), not as a traceback; returns whether the body
// succeeded.
template <class F>
inline bool reporting_failure(const vt::Call &c, const std::string &what, F &&body) {
    try {
        try {
            body();
            return true;
        } catch (py::builtin_exception &e) {
            // A native check's error, raised as the Python error it stands for.
            e.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        vt::display(c, failure_paragraph(c, what + " failed: " + vt::error_text(e)));
    } catch (MissingResult &e) {
        vt::display(c, failure_paragraph(c, e.what()));
    }
    return false;
}

// The value of the leading choice of a dropdown of feature names ("None",
// "All Features"): an object no feature name can be equal to, so that a
// feature that bears the choice's text stays a feature.
inline py::object leading_choice() { return py::module_::import("builtins").attr("object")(); }

// Dropdown options: the leading choice under `label`, then every name of
// `names` under its own text.
inline py::list options_after(const char *label, py::handle choice, py::handle names) {
    py::list options;
    options.append(py::make_tuple(label, choice));
    for (py::handle name : names)
        options.append(py::make_tuple(py::str(name), name));
    return options;
}

// A feature name that the result object does not hold (`known`, a sequence
// of names) is reported by the caption of its control.
inline void require_known_feature(py::handle feature, py::handle known, const char *caption) {
    py::list names = py::list(py::module_::import("builtins").attr("list")(known));
    for (auto n : names)
        if (py::reinterpret_borrow<py::object>(n).equal(feature))
            return;
    throw py::value_error(std::string(caption) + " " + vt::str(py::repr(feature)) +
                          " is not a feature of the model; its features are " + vt::str(py::repr(names)));
}

}  // namespace checkboard
