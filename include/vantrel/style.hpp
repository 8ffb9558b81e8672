// The dashboards' style sheet, shown with each dashboard.
//
// A notebook keeps a displayed <style> element only as long as the output
// that holds it: shown once, it is lost when that cell runs again or is
// cleared, and a dashboard shown from another cell loses its looks with it.
// So every dashboard shows the sheet in its own output, just before itself.
#pragma once

#include <pybind11/pybind11.h>

namespace vantrel {

namespace py = pybind11;

// Displays the package's style sheet (`vantrel.dashboard.css.css_class`)
// in the current output.
inline void show_style_sheet() {
    py::object ipython_display = py::module_::import("IPython.display");
    py::object sheet = py::module_::import("vantrel.dashboard.css").attr("css_class");
    ipython_display.attr("display")(ipython_display.attr("HTML")(sheet));
}

}  // namespace vantrel
