// The local view: a sample-index box and the exact local interpretation of
// the chosen sample as a bar chart.
#include "panel_support.hpp"

#include <algorithm>

namespace insightboard {

namespace {

// Ties an integer box to a callback through interactive_output: when the callback runs, it asks
// the experiment to interpret the row in the box and hands the four parts of the answer to
// PlotHBar. The callback carries the dashboard as its captured "self", so the experiment and model
// name are read when it runs, while the box's upper bound is read once, when the panel is built.
void interpret_sample(const vt::Call &c, py::handle self, py::handle idx) {
    py::object bars = self.attr("experiment").attr("local_interpret")(
        py::arg("reg_model_name") = self.attr("reg_model_name"), py::arg("sample_index") = idx);
    py::tuple parts = c.global("tuple")(bars);
    // Checked before the parts are indexed, so a result of another length is reported with the
    // count found.
    if (parts.size() != 4)
        throw py::value_error("local_interpret must return four items (labels, heights, value, title), got " +
                              std::to_string(parts.size()));
    c.global("PlotHBar")().attr("plot")(py::arg("X") = parts[0], py::arg("height") = parts[1],
                                        py::arg("value") = parts[2], py::arg("title") = parts[3]);
}

}  // namespace

py::object local_panel(const vt::Call &c, py::handle self) {
    // With 150 rows the box runs from 0 to 149; with 0 rows the max() below gives 0 instead of -1,
    // which would lie under the box's own minimum.
    py::object rows = self.attr("experiment").attr("data").attr("x").attr("shape")[py::int_(0)];
    // The last row is rows - 1: one more would ask for a sample that does not exist.
    const long long last_row = std::max<long long>(py::cast<long long>(rows) - 1, 0);
    py::object ex_index = vt::widget(c, "BoundedIntText",
                                     {{"value", 0}, {"min", 0}, {"max", last_row}, {"disabled", false},
                                      {"style", vt::initial_style()},
                                      {"layout", vt::layout(c, {{"width", "50%"}})}});
    py::object local_name = vt::html(c, "<h4>Local Exact Interpretability:</h4>");
    py::object index_label = vt::html(c, "<p>Sample Index:</p>");
    py::object local_ui0 = vt::box(c, "HBox", {index_label, vt::margin_right(c, "5px"), ex_index},
                                   {{"layout", vt::layout(c, {{"width", "50%"}, {"align_items", "center"}})}});
    py::object callback = vt::callback(c, "Insightboard.interpret_local_panel.<locals>._local_interpret", {"idx"},
                                       [](vt::Call &cb) {
                                           interpret_sample(cb, dashboard_of(cb), cb.arg("idx"));
                                           return py::none();
                                       },
                                       {{"self", py::reinterpret_borrow<py::object>(self)}});
    // The key "idx" has to match the callback's parameter name, which cb.arg reads.
    py::object local_out0 = vt::interactive_output(c, callback, {{"idx", ex_index}});
    py::object chart_box = vt::box(c, "Box", {local_out0}, {{"layout", vt::layout(c, {{"width", "50%"}})}});
    return vt::box(c, "VBox", {local_name, local_ui0, vt::margin_top(c, "5px"), chart_box});
}

}  // namespace insightboard
