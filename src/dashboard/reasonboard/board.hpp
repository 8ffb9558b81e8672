// Widget building blocks the panels of the explanation dashboard share
// beyond <vantrel/widgets.hpp>.
// Every library object is reached through the module's globals at call time.
#pragma once

#include <vantrel/vantrel.hpp>
#include <vantrel/widgets.hpp>

#include <string>
#include <utility>

namespace reasonboard {

namespace py = pybind11;
namespace vt = vantrel;

inline py::object widgets(const vt::Call &c) { return c.global("widgets"); }

// widgets.Layout with the one setting `key`.
inline py::object layout(const vt::Call &c, const char *key, py::object value) {
    return vt::layout(c, {{key, std::move(value)}});
}

inline py::object vbox(const vt::Call &c, py::list children) {
    return widgets(c).attr("VBox")(py::arg("children") = children);
}

inline py::object vbox(const vt::Call &c, py::list children, py::object box_layout) {
    return widgets(c).attr("VBox")(py::arg("children") = children, py::arg("layout") = box_layout);
}

inline py::object hbox(const vt::Call &c, py::list children) {
    return widgets(c).attr("HBox")(py::arg("children") = children);
}

inline py::object hbox(const vt::Call &c, py::list children, py::object box_layout) {
    return widgets(c).attr("HBox")(py::arg("children") = children, py::arg("layout") = box_layout);
}

template <class... Items>
inline py::list children(Items &&...items) {
    py::list out;
    (out.append(std::forward<Items>(items)), ...);
    return out;
}

// The paragraph a panel shows in place of its result when the call behind it
// failed; the exception's text is escaped.
inline py::object error_paragraph(const vt::Call &c, py::handle error) {
    return vt::paragraph(c, "notification error", vt::escape_html(vt::error_text(error)));
}

// The same paragraph, naming what failed ("The partial dependence of 'bmi'").
inline py::object error_paragraph(const vt::Call &c, const std::string &what, py::handle error) {
    return vt::paragraph(c, "notification error", vt::escape_html(what + " failed: " + vt::error_text(error)));
}

inline std::string local_qualname(const char *method, const char *name) {
    return std::string("Reasonboard.") + method + ".<locals>." + name;
}

}  // namespace reasonboard
