// The Robustness tab: the score under Gaussian noise on all or one numeric
// feature for a chosen noise step, and beside it the chart of one of the
// first five noise levels.
#include "families.hpp"
#include "ui.hpp"

namespace checkboard {

namespace {

// Builds two linked output areas under a row of controls. Changing the perturbed feature or the
// noise step runs robust, which stores a new result in self.robust and plots it; changing the
// noise level runs per_resilience, which draws from that stored result. The two callbacks thus
// share self.robust and the level dropdown std_: robust drops the old result, computes the new
// one, then resets std_ so that the neighbouring chart is redrawn.
const char *const kAllFeatures = "All Features";

// Noise levels 0, step, ..., 4 step, rounded to 5 decimals.
py::list noise_levels(const vt::Call &c, py::handle step) {
    py::list out;
    py::object np_round = c.global("np").attr("round");
    for (int i = 0; i < 5; ++i) {
        // PyNumber_Multiply hands back a new reference, or null with a Python error set, so the
        // result is stolen and tested before use. Rounding hides binary noise: a step of 0.1 gives
        // 0.30000000000000004 for i = 3, listed as 0.3.
        py::object level = py::reinterpret_steal<py::object>(PyNumber_Multiply(step.ptr(), py::int_(i).ptr()));
        if (!level)
            throw py::error_already_set();
        out.append(np_round(level, 5));
    }
    return out;
}

py::object robust(vt::Call &c) {
    py::object self = vt::captured(c, "self");
    py::object std_ = vt::captured(c, "std_");
    py::object feature = c.arg("feature");
    py::object step = c.arg("step");
    py::object features = self.attr("numer_feature_lis");
    // The leading choice is a bare object recognised by identity, so a feature whose name is "All
    // Features" still takes this branch and is perturbed alone, as a one-element list.
    if (!feature.is(vt::captured(c, "all_features"))) {
        py::list one;
        one.append(feature);
        features = one;
    }
    forget_result(self, "robust");
    if (!reporting_failure(c, "The robustness analysis", [&] {
            self.attr("robust") =
                self.attr("experiment").attr("get_robust")(self.attr("reg_model_name"), features, step);
            // The result is stored before it is plotted, so a failure in plot_robust alone still
            // leaves it for the level chart.
            self.attr("robust").attr("plot_robust")();
        })) {
        // The noise-level chart beside this one says it has nothing to draw.
        resignal(std_);
        return py::none();
    }
    const bool level_was_zero = py::object(std_.attr("value")).equal(py::int_(0));
    // 0 is a level of the old list and of the new one, so the reset is valid before the options
    // are replaced. From a level such as 0.02 it is a real change, which signals the level chart
    // by itself.
    std_.attr("value") = py::int_(0);
    std_.attr("options") = noise_levels(c, step);
    // Level 0 already chosen: no change is signalled, yet the chart beside
    // this one must be drawn from the new result.
    if (level_was_zero)
        resignal(std_);
    return py::none();
}

py::object per_resilience(vt::Call &c) {
    reporting_failure(c, "The noise-level chart", [&] {
        // stored_result throws MissingResult when robust has dropped the old result without
        // storing another; reporting_failure turns that into a paragraph in the output area.
        stored_result(vt::captured(c, "self"), "robust", "robustness").attr("plot_resilience")(py::arg("std_") = c.arg("std_"));
    });
    return py::none();
}

}  // namespace

py::object robustness_panel(vt::Call &c) {
    py::object self = c.self();
    py::dict style = vt::initial_style();
    // The same object must serve as option, selected value and capture, because robust compares by
    // identity.
    py::object all_features = leading_choice();
    py::object perturb_feature = vt::widget(c, "Dropdown", {{"options", options_after(kAllFeatures, all_features,
                                                                                      self.attr("numer_feature_lis"))},
                                                            {"value", all_features},
                                                            {"disabled", false}, {"style", style},
                                                            {"layout", vt::width_layout(c, "20%")}});
    py::object rob_step = vt::widget(c, "BoundedFloatText", {{"value", 0.01}, {"min", 0}, {"max", 100}, {"step", 0.01},
                                                             {"disabled", false}, {"style", style}});
    // The default step 0.01 gives 0, 0.01, 0.02, 0.03 and 0.04, with level 0 selected.
    py::list resi_list = noise_levels(c, rob_step.attr("value"));
    py::object std_ = vt::widget(c, "Dropdown", {{"options", resi_list}, {"value", resi_list[0]}, {"disabled", false},
                                                 {"style", style}, {"layout", vt::width_layout(c, "20%")}});
    py::object cb_robust = vt::callback(c, "Checkboard.robustness_panel.<locals>.robust", {"feature", "step"}, robust,
                                        {{"self", self}, {"std_", std_}, {"all_features", all_features}});
    py::object cb_level = vt::callback(c, "Checkboard.robustness_panel.<locals>.per_resilience", {"std_"},
                                       per_resilience, {{"self", self}});
    py::object step_label = vt::html(c, "Noise Step:");
    py::object perturb_feature_label = vt::html(c, "Perturb:");
    py::object alpha_label = vt::html(c, "Noise Level:");
    py::object robust_widget =
        vt::box(c, "HBox", {perturb_feature_label, perturb_feature, vt::margin_right(c, "10px"), step_label,
                            vt::box(c, "Box", {rob_step}, {{"layout", vt::width_layout(c, "20%")}}), vt::margin_right(c, "10px"),
                            alpha_label, std_});
    py::object robust_interactive =
        vt::interactive_output(c, cb_robust, {{"feature", perturb_feature}, {"step", rob_step}});
    // Set up after the analysis output, whose callback is what stores the result this one draws
    // from.
    py::object robust_resi = vt::interactive_output(c, cb_level, {{"std_", std_}});
    py::object widget_size = self.attr("widget_size");
    py::object space_layout = vt::widget(c, "Box", {{"layout", vt::width_layout(c, self.attr("space_size"))}});
    py::object robust_result =
        vt::box(c, "HBox",
                {vt::box(c, "Box", {robust_interactive}, {{"layout", vt::width_layout(c, widget_size)}}), vt::margin_right(c, "30px"),
                 vt::box(c, "Box", {robust_resi}, {{"layout", vt::width_layout(c, widget_size)}}), space_layout},
                {{"layout", vt::layout(c, {{"justify_content", "space-between"}})}});
    vt::add_class(robust_result, "fix-img");
    return vt::box(c, "VBox", {robust_widget, vt::margin_top(c, "10px"), robust_result}, {{"layout", vt::width_layout(c, "100%")}});
}

}  // namespace checkboard
