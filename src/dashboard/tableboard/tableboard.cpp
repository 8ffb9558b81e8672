// Tableboard: the class and its methods; the panels are built in
// summary_panel.cpp, prepare_panel.cpp and settings_table.cpp.
#include "families.hpp"

namespace tableboard {

namespace vt = vantrel;

void register_tableboard(py::module_ &m) {
    vt::ClassBuilder(m, "Tableboard")
        .method("__init__", {"self", {"DataSet", py::none()}},
                [](Call &c) {
                    c.self().attr("DataSet") = c.arg("DataSet");
                    return py::none();
                })
        .method("data_summary_panel", {"self"}, data_summary_panel)
        .method("config_panel", {"self"}, config_panel)
        .method("data_prepare_panel", {"self"}, data_prepare_panel)
        .build();
}

}  // namespace tableboard
