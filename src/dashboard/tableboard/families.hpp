// The data dashboard's class and the panel bodies its methods run.
#pragma once

#include <vantrel/vantrel.hpp>
#include <vantrel/widgets.hpp>

namespace tableboard {

namespace py = pybind11;
using vantrel::Call;

void register_tableboard(py::module_ &m);

// Method bodies, one file per panel.
py::object data_summary_panel(Call &c);  // summary_panel.cpp
py::object data_prepare_panel(Call &c);  // prepare_panel.cpp
py::object config_panel(Call &c);        // settings_table.cpp

}  // namespace tableboard
