// What the data dashboard's panels share: the data set they work on and the
// message paragraphs of their message areas.
#pragma once

#include "families.hpp"

#include <vantrel/widgets.hpp>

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

// Replaces what the message area shows by one paragraph: `css` is
// "notification info", "notification warn" or "notification error";
// `html_text` is already safe HTML.
inline void show_message(const Call &c, py::object area, const char *css, const std::string &html_text) {
    vt::show_only(c, std::move(area), {vt::paragraph(c, css, html_text)});
}

// Whether a dropdown led by a prompt ("Select") shows the prompt.  Told by
// position, not by value: a column may bear the prompt's text.
inline bool shows_prompt(py::handle dropdown) {
    py::object index = dropdown.attr("index");
    return index.is_none() || index.equal(py::int_(0));
}

// The text of the Python exception `e` holds, escaped for a paragraph.
inline std::string error_text(const py::error_already_set &e) { return vt::escape_html(vt::error_message(e)); }

}  // namespace tableboard
