// The importance row: feature importance beside effect importance (or the
// result's own chart when the experiment has no effect importance).
#include "panel_support.hpp"

namespace insightboard {

static void draw_importance(const vt::Call &c, py::handle pair, const char *title) {
    c.global("PlotHBar")().attr("plot")(py::arg("X") = pair[py::int_(0)],
                                        py::arg("height") = pair[py::int_(1)],
                                        py::arg("title") = title);
}

py::object importance_panel(const vt::Call &c, py::handle self, py::object space_layout) {
    py::object experiment = self.attr("experiment");
    py::object m = self.attr("reg_model_name");
    py::object widget_size = self.attr("widget_size");

    py::object vi_output = widget(c, "Output")(py::arg("layout") = layout(c, py::arg("width") = widget_size));
    py::object ei_output = widget(c, "Output")(py::arg("layout") = layout(c, py::arg("width") = widget_size));

    py::object interp_vi = experiment.attr("interpret_vi")(m);
    py::object interp_ei = experiment.attr("interpret_ei")(m);

    vt::with_block(vi_output, [&](py::object) {
        Family family = model_family(self);
        draw_importance(c, interp_vi,
                        family == Family::ReluDnn ? "LLM Feature Importance" : "Feature Importance");
        return py::none();
    });
    vt::with_block(ei_output, [&](py::object) {
        if (interp_ei.is_none()) {
            experiment.attr("res_inter")[m].attr("pc_plot")(py::arg("figsize") = py::make_tuple(8, 6),
                                                             py::arg("xlabel_rotation") = 90);
            c.global("plt").attr("show")();
        } else {
            draw_importance(c, interp_ei, "Effect Importance");
        }
        return py::none();
    });

    py::object row = widget(c, "HBox")(
        py::make_tuple(vi_output, c.global("VnWidget").attr("margin_right")("30px"), ei_output,
                       space_layout),
        py::arg("layout") = layout(c, py::arg("justify_content") = self.attr("space_style"),
                                   py::arg("height") = widget_size));
    return widget(c, "VBox")(py::make_tuple(row));
}

}  // namespace insightboard
