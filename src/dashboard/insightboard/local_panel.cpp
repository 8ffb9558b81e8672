// The local view: a sample-index box and the exact local interpretation of
// the chosen sample as a bar chart.
#include "panel_support.hpp"

#include <algorithm>

namespace insightboard {

namespace {

void interpret_sample(const vt::Call &c, py::handle self, py::handle idx) {
    py::object experiment = self.attr("experiment");
    py::object bars = experiment.attr("local_interpret")(py::arg("reg_model_name") = self.attr("reg_model_name"),
                                                         py::arg("sample_index") = idx);
    py::tuple parts = c.global("tuple")(bars);
    if (parts.size() != 4)
        throw py::value_error("local_interpret must return four items (labels, heights, value, title), got " +
                              std::to_string(parts.size()));
    c.global("PlotHBar")().attr("plot")(py::arg("X") = parts[0], py::arg("height") = parts[1],
                                        py::arg("value") = parts[2], py::arg("title") = parts[3]);
}

}  // namespace

py::object local_panel(const vt::Call &c, py::handle self) {
    py::object rows = self.attr("experiment").attr("data").attr("x").attr("shape")[py::int_(0)];
    // The last row is rows - 1: one more would ask for a sample that does not exist.
    const py::ssize_t last_row = std::max<py::ssize_t>(py::cast<py::ssize_t>(rows) - 1, 0);
    py::object ex_index = widget(c, "BoundedIntText")(
        py::arg("value") = 0, py::arg("min") = 0, py::arg("max") = last_row, py::arg("disabled") = false,
        py::arg("style") = initial_description_style(), py::arg("layout") = layout(c, py::arg("width") = "50%"));
    py::object local_name = widget(c, "HTML")("<h4>Local Exact Interpretability:</h4>");
    py::object index_label = widget(c, "HTML")("<p>Sample Index:</p>");
    py::object vn = c.global("VnWidget");
    py::object local_ui0 = widget(c, "HBox")(
        py::make_tuple(index_label, vn.attr("margin_right")("5px"), ex_index),
        py::arg("layout") = layout(c, py::arg("width") = "50%", py::arg("align_items") = "center"));
    py::object callback = panel_callback(c, self, "interpret_local_panel", "_local_interpret", {"idx"},
                                         [](vt::Call &cb) {
                                             interpret_sample(cb, cb.capture(0), cb.arg("idx"));
                                             return py::none();
                                         });
    py::dict controls;
    controls["idx"] = ex_index;
    py::object local_out0 = interactive_output(c, callback, controls);
    py::object chart_box = widget(c, "Box")(py::make_tuple(local_out0),
                                            py::arg("layout") = layout(c, py::arg("width") = "50%"));
    return widget(c, "VBox")(py::make_tuple(local_name, local_ui0, vn.attr("margin_top")("5px"), chart_box));
}

}  // namespace insightboard
