// The importance row: feature importance beside effect importance (or the
// result's own chart when the experiment has no effect importance).
#include "panel_support.hpp"

namespace insightboard {

// Computes feature and effect importance through the experiment and draws each in its own Output
// widget, the two side by side with the caller's spacer at the end of the row. An effect
// importance of None means there are no bars to draw, and the stored interpretation's pc_plot
// takes that place. The bar charts read a result as a pair: element 0 gives X and element 1 the
// heights.
static void draw_importance(const vt::Call &c, py::handle pair, const char *title) {
    c.global("PlotHBar")().attr("plot")(py::arg("X") = pair[py::int_(0)],
                                        py::arg("height") = pair[py::int_(1)],
                                        py::arg("title") = title);
}

py::object importance_panel(const vt::Call &c, py::handle self, py::object space_layout) {
    py::object experiment = self.attr("experiment");
    py::object m = self.attr("reg_model_name");
    py::object widget_size = self.attr("widget_size");

    py::object vi_output = vt::widget(c, "Output", {{"layout", vt::layout(c, {{"width", widget_size}})}});
    py::object ei_output = vt::widget(c, "Output", {{"layout", vt::layout(c, {{"width", widget_size}})}});

    // Both results are computed before either output area is entered, so the drawing below just
    // reads them.
    py::object interp_vi = experiment.attr("interpret_vi")(m);
    py::object interp_ei = experiment.attr("interpret_ei")(m);

    vt::within_output(vi_output, [&] {
        draw_importance(c, interp_vi,
                        model_family(self) == Family::ReluDnn ? "LLM Feature Importance" : "Feature Importance");
    });
    vt::within_output(ei_output, [&] {
        if (interp_ei.is_none()) {
            // Declared before the plot call so that its scope covers both pc_plot and show.
            vt::ClosingFailedFigures guard;
            experiment.attr("res_inter")[m].attr("pc_plot")(py::arg("figsize") = py::make_tuple(8, 6),
                                                             py::arg("xlabel_rotation") = 90);
            c.global("plt").attr("show")();
        } else {
            draw_importance(c, interp_ei, "Effect Importance");
        }
    });

    py::object vi_out = vt::box(
        c, "HBox", {vi_output, c.global("VnWidget").attr("margin_right")("30px"), ei_output, space_layout},
        {{"layout", vt::layout(c, {{"justify_content", self.attr("space_style")}, {"height", widget_size}})}});
    return vt::box(c, "VBox", {vi_out});
}

}  // namespace insightboard
