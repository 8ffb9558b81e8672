// Widget-building steps the three panels share beyond <vantrel/widgets.hpp>:
// flex layouts, CSS classes, child lists and the notification paragraphs.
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

// display "flex", the given flow, and a width.
inline py::object flex_layout(const vt::Call &c, const char *flow, const char *width) {
    return widgets(c).attr("Layout")("display"_a = "flex", "flex_flow"_a = flow, "width"_a = width);
}

inline py::object with_class(py::object w, const char *css) {
    vt::add_class(w, css);
    return w;
}

inline py::list children(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto &w : items)
        out.append(w);
    return out;
}

// Text safe to place as the content of a paragraph (never inside an
// attribute, so quotes stay as they are).
inline std::string escaped(const vt::Call &, py::handle text) { return vt::escape_html(text, false); }

// A "notification <kind>" paragraph whose inner mark-up is already safe.
inline py::object notification(const vt::Call &c, const char *kind, const std::string &inner_html) {
    return vt::paragraph(c, std::string("notification ") + kind, inner_html, '\'');
}

// A dropdown of the experiment's registered models, led by and set to the
// "Select Model" placeholder.
inline py::object model_dropdown(const vt::Call &c, py::handle experiment, const char *description,
                                 const char *width) {
    py::list options;
    options.append("Select Model");
    for (py::handle key : experiment.attr("custom_model_dict"))
        options.append(key);
    return widgets(c).attr("Dropdown")("options"_a = options, "value"_a = "Select Model",
                                       "description"_a = description, "disabled"_a = false,
                                       "style"_a = vt::initial_style(), "layout"_a = vt::width_layout(c, width));
}

inline bool is_key(py::handle mapping, py::handle key) {
    int found = PySequence_Contains(mapping.ptr(), key.ptr());
    if (found < 0)
        throw py::error_already_set();
    return found == 1;
}


}  // namespace trainboard
