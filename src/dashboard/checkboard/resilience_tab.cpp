// The Resilience tab: the score on the worst-predicted share of the test
// rows, for a chosen immutable feature, with the full-test, worst-sample
// and distribution-shift charts of a chosen ratio and plot feature.
#include "families.hpp"
#include "ui.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace checkboard {

namespace {

// The curve's ratios that have no score (NaN): their worst rows hold one
// class, where AUC is undefined.  Written as the ratio control shows them.
std::vector<std::string> unscored_ratios(py::handle resil) {
    std::vector<std::string> out;
    py::object index = resil.attr("res_index"), scores = resil.attr("res_list");
    // Matches Python floats and numpy's floating scalars alike, so both kinds of score are tested
    // for NaN.
    py::object real = py::module_::import("numbers").attr("Real");
    // The shorter length bounds the loop, so neither sequence is read past its end.
    const size_t n = std::min(py::len(index), py::len(scores));
    for (size_t k = 0; k < n; ++k) {
        py::object score = scores[py::int_(k)];
        if (!py::isinstance(score, real))
            continue;  // a score per model: the tab serves one model
        if (std::isnan(py::float_(score).cast<double>()))
            out.push_back(vt::str(py::float_(index[py::int_(k)])));
    }
    return out;
}

// The list must not be empty, because its first element is read at once; the caller checks this.
// Ratios 0.1, 0.2 and 0.3 are joined with a comma and then with "and", while a single ratio gets
// the singular wording.
std::string one_class_note(const std::vector<std::string> &ratios) {
    std::string listed = ratios.front();
    for (size_t k = 1; k < ratios.size(); ++k)
        listed += (k + 1 == ratios.size() ? " and " : ", ") + ratios[k];
    return std::string("At the worst sample ratio") + (ratios.size() == 1 ? " " : "s ") + listed +
           " the worst rows hold one class only: their AUC is undefined, so the curve has no point there.";
}

py::object resilience(vt::Call &c) {
    py::object self = vt::captured(c, "self");
    py::object sample_feature = c.arg("sample_feature");
    // The None entry is recognised by identity and passed on as Python's None, so a feature that
    // is really named None is kept as a feature.
    if (sample_feature.is(vt::captured(c, "no_feature")))
        sample_feature = py::none();
    // The three charts beside this one run next and draw from this result.
    forget_result(self, "resil");
    reporting_failure(c, "The resilience analysis", [&] {
        // Stored before it is shown, so the charts can still draw from it if showing it or
        // composing the note fails.
        self.attr("resil") = self.attr("experiment").attr("get_resilience")(self.attr("reg_model_name"), sample_feature);
        self.attr("resil").attr("show")();
        const std::vector<std::string> unscored = unscored_ratios(self.attr("resil"));
        // Displayed after the result so that it explains the gaps in the curve just shown. The
        // text is escaped before it goes into the paragraph's markup.
        if (!unscored.empty())
            vt::display(c, vt::paragraph(c, "notification info", vt::escape_html(one_class_note(unscored)), '\''));
    });
    return py::none();
}

// Draws one chart from the stored result without starting an analysis. The name check is skipped
// for the psi chart and for a result that has no feature_names.
void draw_single(vt::Call &c, const char *plot_type) {
    py::object resil = stored_result(vt::captured(c, "self"), "resil", "resilience");
    py::object show_feature = c.arg("show_feature");
    // The engine would fail on an unknown name with a bare index error.
    if (!vt::equals_text(py::str(plot_type), "psi") && py::hasattr(resil, "feature_names"))
        require_known_feature(show_feature, resil.attr("feature_names"), "Plot Feature:");
    resil.attr("show_single_separated")(py::arg("alpha") = c.arg("alpha"), py::arg("x_feature_name") = show_feature,
                                        py::arg("plot_density") = true, py::arg("plot_type") = plot_type);
}

// sample_feature is not read when a chart is drawn. It is listed so that a new immutable feature,
// which replaces the stored result, also redraws the charts.
const std::vector<vt::Param> kChartParams = {"sample_feature", "show_feature", "alpha"};

// The full-test, worst-sample and shift charts differ only in the engine's
// plot type.
py::object single_chart_callback(vt::Call &c, const py::object &self, const std::string &name,
                                 const char *plot_type, const char *chart) {
    // The lambda keeps plot_type and chart as bare pointers, so callers must pass strings that
    // outlive the callback; the panel passes literals.
    return vt::callback(
        c, "Checkboard.resilience_panel.<locals>." + name, kChartParams,
        [plot_type, chart](vt::Call &k) {
            reporting_failure(k, chart, [&] { draw_single(k, plot_type); });
            return py::none();
        },
        {{"self", self}});
}

}  // namespace

// Sets up one analysis and three charts that read its result. The feature list must not be empty,
// because the plot feature starts on its first element.
py::object resilience_panel(vt::Call &c) {
    py::object self = c.self();
    // The same object goes to the callback and to the dropdown, since the callback compares by
    // identity.
    py::object no_feature = leading_choice();
    py::object cb_resilience = vt::callback(c, "Checkboard.resilience_panel.<locals>.resilience", {"sample_feature"},
                                            resilience, {{"self", self}, {"no_feature", no_feature}});
    py::object cb_test = single_chart_callback(c, self, "resilience_single_test", "test", "The full-test chart");
    py::object cb_worst = single_chart_callback(c, self, "resilience_single_worst", "worst", "The worst-sample chart");
    py::object cb_psi = single_chart_callback(c, self, "resilience_psi", "psi", "The distribution-shift chart");

    py::object feature_lis = self.attr("feature_lis");
    py::object sample_feature =
        vt::widget(c, "Dropdown", {{"options", options_after("None", no_feature, feature_lis)}, {"value", no_feature},
                                   {"disabled", false}, {"layout", vt::width_layout(c, "15%")}});
    py::object show_feature = vt::widget(c, "Dropdown", {{"options", feature_lis}, {"value", feature_lis[py::int_(0)]},
                                                         {"disabled", false}, {"layout", vt::width_layout(c, "15%")}});
    // The same products the engine's ratio sweep stores, so each option is
    // found there by equality.
    py::list ratios;
    py::object np_round = c.global("np").attr("round");
    // The product carries a binary error that the rounding removes: 3 * 0.1 is 0.30000000000000004
    // and becomes 0.3. The options run from 0.1 to 0.9, and the first is selected at the start.
    for (int k = 1; k <= 9; ++k)
        ratios.append(np_round(py::float_(k * 0.1), 2));
    py::object alpha_widgets = vt::widget(c, "Dropdown", {{"options", ratios}, {"value", ratios[0]},
                                                          {"disabled", false}, {"layout", vt::width_layout(c, "15%")}});
    py::object level_label = vt::html(c, "Worst Sample Ratio:");
    py::object sample_f_label = vt::html(c, "Immutable Feature:");
    py::object show_f_label = vt::html(c, "Plot Feature:");
    py::object resilience_widget =
        vt::box(c, "HBox", {sample_f_label, sample_feature, vt::margin_right(c, "10px"), show_f_label, show_feature,
                            vt::margin_right(c, "10px"), level_label, alpha_widgets});

    // Must be bound before the three charts. When the immutable feature changes, the callbacks run
    // in the order they were bound, so the new result is in place before the charts read it. The
    // plot feature and the ratio are not bound here, so changing them does not rerun the analysis.
    py::object resilience_interactive = vt::interactive_output(c, cb_resilience, {{"sample_feature", sample_feature}});
    // This chart and the two below listen to all three controls. A new ratio or plot feature only
    // redraws them from the stored result.
    py::object resilience_test = vt::interactive_output(
        c, cb_test, {{"sample_feature", sample_feature}, {"show_feature", show_feature}, {"alpha", alpha_widgets}});
    py::object resilience_worst = vt::interactive_output(
        c, cb_worst, {{"sample_feature", sample_feature}, {"show_feature", show_feature}, {"alpha", alpha_widgets}});
    py::object resilience_all_psi = vt::interactive_output(
        c, cb_psi, {{"sample_feature", sample_feature}, {"show_feature", show_feature}, {"alpha", alpha_widgets}});

    py::object widget_size = self.attr("widget_size");
    // The placing is independent of the binding order: the shift chart stands above the resilience
    // result on the right although the analysis is bound first.
    py::object resilience_right = vt::box(c, "VBox", {resilience_all_psi, resilience_interactive});
    py::object resilience_left = vt::box(c, "VBox", {resilience_test, resilience_worst});
    py::object space_layout = vt::widget(c, "Box", {{"layout", vt::width_layout(c, self.attr("space_size"))}});
    // Both chart columns take their width from widget_size, and an empty box of width space_size
    // closes the row.
    py::object resilience_out =
        vt::box(c, "HBox",
                {vt::box(c, "Box", {resilience_left}, {{"layout", vt::width_layout(c, widget_size)}}), vt::margin_right(c, "30px"),
                 vt::box(c, "Box", {resilience_right}, {{"layout", vt::width_layout(c, widget_size)}}), space_layout},
                {{"layout", vt::layout(c, {{"justify_content", "space-between"}})}});
    // The flex column stacks the controls, a gap and the charts, because a plain Box would
    // otherwise lay its children out in a row.
    py::object resilience_all =
        vt::box(c, "Box", {resilience_widget, vt::margin_top(c, "20px"), resilience_out},
                {{"layout", vt::layout(c, {{"display", "flex"}, {"flex_flow", "column"},
                                           {"justify_content", "space-between"}, {"width", "100%"}})}});
    vt::add_class(resilience_all, "fix-img");
    return resilience_all;
}

}  // namespace checkboard
