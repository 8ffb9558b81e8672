// The class family of the interpretation dashboard and the panels its
// methods build; module.cpp creates the class.
#pragma once

#include <vantrel/vantrel.hpp>

namespace insightboard {

namespace py = pybind11;
namespace vt = vantrel;

void register_insightboard(py::module_ &m);

// One builder per panel; `self` is the dashboard.
void init_dashboard(const vt::Call &c, py::handle self, py::object experiment,
                    py::object reg_model_name, py::object platform);
py::object importance_panel(const vt::Call &c, py::handle self, py::object space_layout);
py::object main_effect_panel(const vt::Call &c, py::handle self);
py::object interaction_panel(const vt::Call &c, py::handle self);
py::object local_panel(const vt::Call &c, py::handle self);
py::object summary_panel(const vt::Call &c, py::handle self);
py::object dashboard_panel(const vt::Call &c, py::handle self);

}  // namespace insightboard
