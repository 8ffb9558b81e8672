// Widget building blocks shared by the panels of the explanation dashboard.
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

inline py::dict initial_style() {
    py::dict style;
    style["description_width"] = "initial";
    return style;
}

inline py::object html(const vt::Call &c, const std::string &text) {
    return widgets(c).attr("HTML")(py::arg("value") = text);
}

inline py::object margin_top(const vt::Call &c, const char *size) {
    return c.global("VnWidget").attr("margin_top")(size);
}

inline py::object margin_right(const vt::Call &c, const char *size) {
    return c.global("VnWidget").attr("margin_right")(size);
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

// Runs `call` inside `area` so that whatever it prints or draws lands there,
// but keeps an exception it raises out of the area: the output widget would
// record it where nobody looks and swallow it.  Returns the exception (null
// when the call succeeded); errors that are not Exceptions still propagate.
template <class F>
inline py::object muted_call(py::object area, F &&call) {
    py::object error;
    vt::with_block(std::move(area), [&](py::object) {
        try {
            call();
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception))
                throw;
            error = py::reinterpret_borrow<py::object>(e.value());
        }
        return py::none();
    });
    return error;
}

// The paragraph a panel shows in place of its result when the call behind it
// failed; the exception's text is escaped.
inline py::object error_paragraph(const vt::Call &c, py::handle error) {
    std::string kind = py::str(py::type::of(error).attr("__name__"));
    std::string text = py::str(error);
    return html(c, "<p class=\"notification error\">" + vt::escape_html(kind + ": " + text) + "</p>");
}

inline std::string local_qualname(const char *method, const char *name) {
    return std::string("Reasonboard.") + method + ".<locals>." + name;
}

}  // namespace reasonboard
