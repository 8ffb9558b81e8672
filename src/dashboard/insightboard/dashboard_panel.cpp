// The whole dashboard: the five panels built behind a progress row, then a
// toggle bar that switches between the prebuilt views.
#include "panel_support.hpp"

namespace insightboard {

namespace {

void status_step(const vt::Call &c, py::handle captain_out, const char *paragraph) {
    vt::with_block(py::reinterpret_borrow<py::object>(captain_out), [&](py::object) {
        c.global("clear_output")();
        vt::display(c, widget(c, "HTML")(paragraph));
        return py::none();
    });
}

void clear_area(const vt::Call &c, py::handle area) {
    vt::with_block(py::reinterpret_borrow<py::object>(area), [&](py::object) {
        c.global("clear_output")();
        return py::none();
    });
}

}  // namespace

py::object dashboard_panel(const vt::Call &c, py::handle self) {
    py::object experiment = self.attr("experiment");
    py::object m = self.attr("reg_model_name");
    py::object vn = c.global("VnWidget");

    py::object model_name = experiment.attr("_get_model_name")(experiment.attr("registered_pipeline")[m]);
    py::object space_layout = widget(c, "Box")(py::arg("layout") = layout(c, py::arg("width") = self.attr("space_size")));
    py::object progress = widget(c, "IntProgress")(py::arg("min") = 0, py::arg("max") = 5,
                                                   py::arg("description") = "Interpreting:");
    progress.attr("value") = 0;
    py::object progress_out = widget(c, "Output")();
    py::object captain_out = widget(c, "Output")();
    vt::display(c, widget(c, "HBox")(py::make_tuple(progress_out, vn.attr("margin_right")("5px"), captain_out),
                                     py::arg("layout") = layout(c, py::arg("align_items") = "center")));
    vt::with_block(progress_out, [&](py::object) {
        vt::display(c, progress);
        return py::none();
    });

    status_step(c, captain_out, "<p>Calculating interpret...</p>");
    progress.attr("value") = 1;
    status_step(c, captain_out, "<p>Calculating interpret FI...</p>");
    py::object importance = self.attr("vi_panel")(space_layout);
    progress.attr("value") = 2;
    status_step(c, captain_out, "<p>Calculating interpret main effects...</p>");
    py::object main_effect = self.attr("main_effect_panel")();
    progress.attr("value") = 3;
    status_step(c, captain_out, "<p>Calculating interpret interact effects...</p>");
    py::object interaction = self.attr("interaction_effect_panel")();
    progress.attr("value") = 4;
    status_step(c, captain_out, "<p>Calculating local explainability...</p>");
    py::object llm_all = self.attr("llm_panel")();
    py::object local_all = self.attr("interpret_local_panel")();
    progress.attr("value") = 5;
    clear_area(c, progress_out);
    clear_area(c, captain_out);

    py::object out_01 = widget(c, "HBox")(
        py::make_tuple(main_effect, vn.attr("margin_right")("30px"), interaction, space_layout),
        py::arg("layout") = layout(c, py::arg("justify_content") = self.attr("space_style"),
                                   py::arg("height") = self.attr("widget_size")));
    const char *heading = equals_text(model_name, "reludnn") ? "<h4>Local Linear Profiles:</h4>"
                                                              : "<h4>Effect Plot:</h4>";
    py::object heading_box = widget(c, "VBox")(py::make_tuple(
        widget(c, "HTML")(heading), widget(c, "Box")(py::arg("layout") = layout(c, py::arg("height") = "15px"))));
    py::object interpret_all = widget(c, "VBox")(
        py::make_tuple(vn.attr("margin_top")("10px"), importance, vn.attr("divider")(), heading_box, out_01));

    py::list options;
    options.append("Global-Interpretability");
    options.append("Local-Interpretability");
    if (model_family(self) == Family::ReluDnn)
        options.append("LLM-Summary");
    py::object toggle_buttons = widget(c, "ToggleButtons")(py::arg("options") = options, py::arg("description") = "",
                                                           py::arg("disabled") = false, py::arg("button_style") = "");

    py::dict views;
    views["Global-Interpretability"] = interpret_all;
    views["Local-Interpretability"] = local_all;
    views["LLM-Summary"] = llm_all;
    py::object show_tab = vt::make_closure(
        c.function().attr("__globals__"), "show_tab", "Insightboard.interpret_all_panel.<locals>.show_tab",
        {"toggle"},
        [](vt::Call &cb) {
            vt::display(cb, cb.capture(0)[cb.arg("toggle")]);
            return py::none();
        },
        {views});
    py::dict controls;
    controls["toggle"] = toggle_buttons;
    py::object inter_out = interactive_output(c, show_tab, controls);

    py::object dashboard = widget(c, "VBox")(py::make_tuple(toggle_buttons, vn.attr("margin_top")("10px"), inter_out));
    dashboard.attr("add_class")("fix-img");
    return dashboard;
}

}  // namespace insightboard
