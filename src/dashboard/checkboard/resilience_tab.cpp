// The Resilience tab: the score on the worst-predicted share of the test
// rows, for a chosen immutable feature, with the full-test, worst-sample
// and distribution-shift charts of a chosen ratio and plot feature.
#include "families.hpp"
#include "ui.hpp"

namespace checkboard {

namespace {

py::object resilience(vt::Call &c) {
    py::object self = c.capture(0);
    py::object sample_feature = c.arg("sample_feature");
    if (equals(sample_feature, "None"))
        sample_feature = py::none();
    self.attr("resil") = self.attr("experiment").attr("get_resilience")(self.attr("reg_model_name"), sample_feature);
    self.attr("resil").attr("show")();
    return py::none();
}

void draw_single(vt::Call &c, const char *plot_type) {
    py::object resil = stored_result(c.capture(0), "resil", "resilience");
    py::object show_feature = c.arg("show_feature");
    // The engine would fail on an unknown name with a bare index error.
    if (!equals(py::str(plot_type), "psi") && py::hasattr(resil, "feature_names"))
        require_known_feature(show_feature, resil.attr("feature_names"), "Plot Feature:");
    resil.attr("show_single_separated")(py::arg("alpha") = c.arg("alpha"), py::arg("x_feature_name") = show_feature,
                                        py::arg("plot_density") = true, py::arg("plot_type") = plot_type);
}

const std::vector<vt::Param> kChartParams = {"sample_feature", "show_feature", "alpha"};

}  // namespace

py::object resilience_panel(vt::Call &c) {
    py::object self = c.self();
    py::object cb_resilience = closure(c, "resilience", {"sample_feature"}, resilience, {self});
    py::object cb_test = closure(
        c, "resilience_single_test", kChartParams,
        [](vt::Call &k) {
            draw_single(k, "test");
            return py::none();
        },
        {self});
    py::object cb_worst = closure(
        c, "resilience_single_worst", kChartParams,
        [](vt::Call &k) {
            draw_single(k, "worst");
            return py::none();
        },
        {self});
    py::object cb_psi = closure(
        c, "resilience_psi", kChartParams,
        [](vt::Call &k) {
            draw_single(k, "psi");
            return py::none();
        },
        {self});

    py::object feature_lis = self.attr("feature_lis");
    py::list immutable_options = children({py::str("None")});
    for (auto name : feature_lis)
        immutable_options.append(name);
    py::object dropdown = widget_class(c, "Dropdown");
    py::object sample_feature = dropdown(py::arg("options") = immutable_options, py::arg("value") = "None",
                                         py::arg("disabled") = false, py::arg("layout") = width_layout(c, "15%"));
    py::object show_feature = dropdown(py::arg("options") = feature_lis, py::arg("value") = feature_lis[py::int_(0)],
                                       py::arg("disabled") = false, py::arg("layout") = width_layout(c, "15%"));
    // The same products the engine's ratio sweep stores, so each option is
    // found there by equality.
    py::list ratios;
    py::object np_round = c.global("np").attr("round");
    for (int k = 1; k <= 9; ++k)
        ratios.append(np_round(py::float_(k * 0.1), 2));
    py::object alpha_widgets = dropdown(py::arg("options") = ratios, py::arg("value") = ratios[0],
                                        py::arg("disabled") = false, py::arg("layout") = width_layout(c, "15%"));
    py::object level_label = html(c, "Worst Sample Ratio:");
    py::object sample_f_label = html(c, "Immutable Feature:");
    py::object show_f_label = html(c, "Plot Feature:");
    py::object resilience_widget =
        box(c, "HBox",
            children({sample_f_label, sample_feature, margin_right(c, "10px"), show_f_label, show_feature,
                      margin_right(c, "10px"), level_label, alpha_widgets}));

    py::object resilience_interactive = bind(c, cb_resilience, {{"sample_feature", sample_feature}});
    py::object resilience_test = bind(
        c, cb_test, {{"sample_feature", sample_feature}, {"show_feature", show_feature}, {"alpha", alpha_widgets}});
    py::object resilience_worst = bind(
        c, cb_worst, {{"sample_feature", sample_feature}, {"show_feature", show_feature}, {"alpha", alpha_widgets}});
    py::object resilience_all_psi = bind(
        c, cb_psi, {{"sample_feature", sample_feature}, {"show_feature", show_feature}, {"alpha", alpha_widgets}});

    py::object widget_size = self.attr("widget_size");
    py::object resilience_right = box(c, "VBox", children({resilience_all_psi, resilience_interactive}));
    py::object resilience_left = box(c, "VBox", children({resilience_test, resilience_worst}));
    py::object layout = widget_class(c, "Layout");
    py::object space_layout = widget_class(c, "Box")(py::arg("layout") = layout(py::arg("width") = self.attr("space_size")));
    py::object resilience_out =
        box(c, "HBox",
            children({box(c, "Box", children({resilience_left}), layout(py::arg("width") = widget_size)),
                      margin_right(c, "30px"),
                      box(c, "Box", children({resilience_right}), layout(py::arg("width") = widget_size)), space_layout}),
            layout(py::arg("justify_content") = "space-between"));
    py::object resilience_all =
        box(c, "Box", children({resilience_widget, margin_top(c, "20px"), resilience_out}),
            layout(py::arg("display") = "flex", py::arg("flex_flow") = "column",
                   py::arg("justify_content") = "space-between", py::arg("width") = "100%"));
    resilience_all.attr("add_class")("fix-img");
    return resilience_all;
}

}  // namespace checkboard
