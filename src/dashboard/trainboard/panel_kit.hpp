// Widget-building steps the three panels share: layouts, the initial
// description style, CSS classes, paragraphs and writing an output area.
// Every name is looked up in the module namespace when the call runs.
#pragma once

#include "families.hpp"

#include <vantrel/widgets.hpp>

#include <string>
#include <vector>

namespace trainboard {

namespace vt = vantrel;
using namespace pybind11::literals;

inline py::object widgets(const vt::Call &c) { return c.global("widgets"); }

inline py::object VnWidget(const vt::Call &c) { return c.global("VnWidget"); }

inline py::dict initial_style() {
    py::dict style;
    style["description_width"] = "initial";
    return style;
}

inline py::object width_layout(const vt::Call &c, const char *width) {
    return widgets(c).attr("Layout")("width"_a = width);
}

// display "flex", the given flow, and a width.
inline py::object flex_layout(const vt::Call &c, const char *flow, const char *width) {
    return widgets(c).attr("Layout")("display"_a = "flex", "flex_flow"_a = flow, "width"_a = width);
}

inline py::object with_class(py::object w, const char *css) {
    vt::add_class(w, css);
    return w;
}

inline py::object html(const vt::Call &c, const std::string &value) {
    return widgets(c).attr("HTML")("value"_a = value);
}

inline py::list children(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto &w : items)
        out.append(w);
    return out;
}

// Text safe to place as the content of a paragraph (never inside an
// attribute, so quotes stay as they are).
inline std::string escaped(const vt::Call &c, py::handle text) {
    return vt::str(c.global("html").attr("escape")(py::str(text), "quote"_a = false));
}

// A "notification <kind>" paragraph whose inner mark-up is already safe.
inline py::object notification(const vt::Call &c, const char *kind, const std::string &inner_html) {
    return html(c, std::string("<p class='notification ") + kind + "'>" + inner_html + "</p>");
}

// Enters the area, clears it and displays the widgets in order: each write
// replaces what the area showed.
inline void show_in(const vt::Call &c, py::object area, const std::vector<py::object> &items) {
    vt::replace_output(c, std::move(area), [&] {
        for (const auto &w : items)
            c.global("display")(w);
    });
}

inline void clear_area(const vt::Call &c, py::object area) { show_in(c, std::move(area), {}); }

// "Type: message" of the Python exception held by `e`.
inline std::string error_text(const py::error_already_set &e) {
    py::object value = e.value() ? py::reinterpret_borrow<py::object>(e.value()) : py::none();
    std::string type = vt::str(py::handle(e.type()).attr("__name__"));
    std::string message = vt::str(value);
    return message.empty() ? type : type + ": " + message;
}

// Whether `e` is an ordinary error (not an interrupt or an exit request),
// the kind a panel reports in a paragraph instead of ending the callback.
inline bool is_ordinary(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

inline bool is_key(py::handle mapping, py::handle key) {
    int found = PySequence_Contains(mapping.ptr(), key.ptr());
    if (found < 0)
        throw py::error_already_set();
    return found == 1;
}

inline bool text_equals(py::handle value, const char *text) { return value.equal(py::str(text)); }

}  // namespace trainboard
