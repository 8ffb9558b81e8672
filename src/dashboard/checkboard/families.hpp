// The class of the diagnostics dashboard and the builders of its tabs;
// checkboard.cpp assembles the class from them.
#pragma once

#include <vantrel/vantrel.hpp>

namespace checkboard {

namespace py = pybind11;
namespace vt = vantrel;

void register_checkboard(py::module_ &m);

// Bodies of the class's methods, one file per tab.
py::object init(vt::Call &c);
py::object resilience_panel(vt::Call &c);
py::object reliability_panel(vt::Call &c);
py::object robustness_panel(vt::Call &c);
py::object weakspot_panel(vt::Call &c);
py::object overfit_panel(vt::Call &c);
py::object residual_panel(vt::Call &c);
py::object performance_panel(vt::Call &c);
py::object diagnose_all_panel(vt::Call &c);

}  // namespace checkboard
