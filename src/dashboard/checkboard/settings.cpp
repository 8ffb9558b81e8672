// The constructor: the settings a dashboard keeps and the widths it derives.
#include "families.hpp"
#include "ui.hpp"

namespace checkboard {

py::object init(vt::Call &c) {
    py::object self = c.self();
    for (const char *name : {"experiment", "reg_model_name", "feature_lis", "numer_feature_lis", "task_type", "platform"})
        self.attr(name) = c.arg(name);
    const bool colab = is_colab(c.arg("platform"));
    self.attr("widget_size") = py::str(colab ? "36%" : "45%");
    self.attr("space_size") = py::str(colab ? "18%" : "1%");
    return py::none();
}

}  // namespace checkboard
