// The whole dashboard: the five panels built behind a progress row, then a
// toggle bar that switches between the prebuilt views.
#include "panel_support.hpp"

#include <vantrel/style.hpp>

namespace insightboard {

// Builds the five panels one after another through the Python methods of self, reporting the
// stages in a progress row, and then puts the finished widgets behind a toggle bar. The
// importance, main effect and interaction panels are stacked into one global view; the local and
// summary panels are views of their own. The toggle callback looks the finished view up in a
// dictionary and displays it, so switching tabs builds no panel again.
py::object dashboard_panel(const vt::Call &c, py::handle self) {
    py::object experiment = self.attr("experiment");
    py::object m = self.attr("reg_model_name");
    py::object vn = c.global("VnWidget");
    vt::show_style_sheet();

    py::object model_name = experiment.attr("_get_model_name")(experiment.attr("registered_pipeline")[m]);
    // One spacer widget serves both the importance row and the effects row below it.
    py::object space_layout = vt::widget(c, "Box", {{"layout", vt::layout(c, {{"width", self.attr("space_size")}})}});
    py::object progress = vt::widget(c, "IntProgress", {{"min", 0}, {"max", 5}, {"description", "Interpreting:"}});
    progress.attr("value") = 0;
    py::object progress_out = vt::widget(c, "Output");
    py::object captain_out = vt::widget(c, "Output");
    vt::display(c, vt::box(c, "HBox", {progress_out, vt::margin_right(c, "5px"), captain_out},
                           {{"layout", vt::layout(c, {{"align_items", "center"}})}}));
    vt::within_output(progress_out, [&] { vt::display(c, progress); });
    // Captures c and captain_out by reference, so it must not outlive this call.
    auto status = [&](const char *paragraph) { vt::show_only(c, captain_out, {vt::html(c, paragraph)}); };

    status("<p>Calculating interpret...</p>");
    progress.attr("value") = 1;
    status("<p>Calculating interpret FI...</p>");
    py::object importance = self.attr("vi_panel")(space_layout);
    progress.attr("value") = 2;
    status("<p>Calculating interpret main effects...</p>");
    py::object main_effect = self.attr("main_effect_panel")();
    progress.attr("value") = 3;
    status("<p>Calculating interpret interact effects...</p>");
    py::object interaction = self.attr("interaction_effect_panel")();
    progress.attr("value") = 4;
    status("<p>Calculating local explainability...</p>");
    py::object llm_all = self.attr("llm_panel")();
    py::object local_all = self.attr("interpret_local_panel")();
    // The summary and local panels share step 4, so the bar reaches its maximum of 5 once both are
    // built.
    progress.attr("value") = 5;
    // Both areas are emptied so that the progress row holds nothing when the dashboard appears.
    vt::clear_area(c, progress_out);
    vt::clear_area(c, captain_out);

    py::object out_01 = vt::box(
        c, "HBox", {main_effect, vt::margin_right(c, "30px"), interaction, space_layout},
        {{"layout", vt::layout(c, {{"justify_content", self.attr("space_style")}, {"height", self.attr("widget_size")}})}});
    const char *heading = vt::equals_text(model_name, "reludnn") ? "<h4>Local Linear Profiles:</h4>"
                                                              : "<h4>Effect Plot:</h4>";
    py::object heading_box = vt::box(c, "VBox", {vt::html(c, heading),
                                                 vt::widget(c, "Box", {{"layout", vt::layout(c, {{"height", "15px"}})}})});
    py::object interpret_all =
        vt::box(c, "VBox", {vt::margin_top(c, "10px"), importance, vn.attr("divider")(), heading_box, out_01});

    py::list options;
    options.append("Global-Interpretability");
    options.append("Local-Interpretability");
    // The summary view is built and kept in views whatever the model family, but the button that
    // leads to it is offered just for a ReLU-DNN model.
    if (model_family(self) == Family::ReluDnn)
        options.append("LLM-Summary");
    py::object toggle_buttons = vt::widget(
        c, "ToggleButtons", {{"options", options}, {"description", ""}, {"disabled", false}, {"button_style", ""}});

    // The keys must equal the option texts above letter for letter: show_tab uses the toggle's
    // value as the key, and a mismatch would raise KeyError on that tab.
    py::dict views;
    views["Global-Interpretability"] = interpret_all;
    views["Local-Interpretability"] = local_all;
    views["LLM-Summary"] = llm_all;
    py::object show_tab = vt::callback(c, "Insightboard.interpret_all_panel.<locals>.show_tab", {"toggle"},
                                       [](vt::Call &cb) {
                                           vt::display(cb, vt::captured(cb, "views")[cb.arg("toggle")]);
                                           return py::none();
                                       },
                                       {{"views", views}});
    py::object inter_out = vt::interactive_output(c, show_tab, {{"toggle", toggle_buttons}});

    py::object dashboard = vt::box(c, "VBox", {toggle_buttons, vt::margin_top(c, "10px"), inter_out});
    vt::add_class(dashboard, "fix-img");
    return dashboard;
}

}  // namespace insightboard
