// Scoutboard: the class and its methods; the panel is built in chart_panel.cpp.
#include "families.hpp"

namespace scoutboard {

namespace vt = vantrel;

void register_scoutboard(py::module_ &m) {
    vt::ClassBuilder(m, "Scoutboard")
        .method("__init__", {"self", {"DataSet", py::none()}, {"platform", py::str("jupyter")}},
                [](Call &c) {
                    py::object self = c.self();
                    self.attr("DataSet") = c.arg("DataSet");
                    bool colab = c.arg("platform").equal(py::str("colab"));
                    self.attr("scoutplot_name_space") = py::str(colab ? "30px" : "5px");
                    return py::none();
                })
        .method("scoutboard", {"self"}, scoutboard_panel)
        .build();
}

}  // namespace scoutboard
