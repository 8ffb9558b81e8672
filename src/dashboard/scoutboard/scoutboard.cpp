// Scoutboard: the class and its methods; the panel is built in chart_panel.cpp.
#include "families.hpp"

namespace scoutboard {

namespace vt = vantrel;

void register_scoutboard(py::module_ &m) {
    vt::ClassBuilder(m, "Scoutboard")
        .method("__init__", {"self", {"DataSet", py::none()}, {"platform", py::str("jupyter")}}, scoutboard_init)
        .method("scoutboard", {"self"}, scoutboard_panel)
        .build();
}

}  // namespace scoutboard
