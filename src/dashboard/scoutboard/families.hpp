// The exploratory dashboard's class and the panel body its method runs.
#pragma once

#include <vantrel/vantrel.hpp>
#include <vantrel/widgets.hpp>

namespace scoutboard {

namespace py = pybind11;
using vantrel::Call;

void register_scoutboard(py::module_ &m);

py::object scoutboard_init(Call &c);   // chart_panel.cpp
py::object scoutboard_panel(Call &c);

}  // namespace scoutboard
