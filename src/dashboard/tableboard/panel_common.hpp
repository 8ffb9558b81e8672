// What the data dashboard's panels share: the data set they work on and the
// message paragraphs of their message areas.
#pragma once

#include "families.hpp"

#include <string>

namespace tableboard {

namespace vt = vantrel;

// The instance's data set; a clear error instead of a failure deep inside
// the build when the dashboard was made without one.
inline py::object data_set_of(py::handle self) {
    py::object data_set = self.attr("DataSet");
    if (data_set.is_none())
        throw py::value_error("Tableboard has no data set: build it as Tableboard(DataSet=...) "
                              "with the data set to show");
    return data_set;
}

// A message paragraph: `css` is "notification info", "notification warn" or
// "notification error"; `html_text` is already safe HTML.
inline py::object message(const Call &c, const char *css, const std::string &html_text) {
    std::string p = std::string("<p class=\"") + css + "\">" + html_text + "</p>";
    return c.global("widgets").attr("HTML")(p);
}

// Replaces what the message area shows by one paragraph.
inline void show_message(const Call &c, py::object area, const char *css,
                         const std::string &html_text) {
    vt::replace_output(c, std::move(area), [&] { vt::display(c, message(c, css, html_text)); });
}

// The text of the Python exception `e` holds, escaped for a paragraph.
inline std::string error_text(const py::error_already_set &e) {
    std::string text = py::str(e.value());
    if (text.empty())
        text = py::str(e.type().attr("__name__"));
    return vt::escape_html(text);
}

// Whether `e` is an ordinary error a panel reports in its message area
// (interrupts and exits still end the callback).
inline bool is_reportable(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

}  // namespace tableboard
