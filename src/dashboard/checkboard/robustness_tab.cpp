// The Robustness tab: the score under Gaussian noise on all or one numeric
// feature for a chosen noise step, and beside it the chart of one of the
// first five noise levels.
#include "families.hpp"
#include "ui.hpp"

namespace checkboard {

namespace {

const char *const kAllFeatures = "All Features";

// Noise levels 0, step, ..., 4 step, rounded to 5 decimals.
py::list noise_levels(const vt::Call &c, py::handle step) {
    py::list out;
    py::object np_round = c.global("np").attr("round");
    for (int i = 0; i < 5; ++i) {
        py::object level = py::reinterpret_steal<py::object>(PyNumber_Multiply(step.ptr(), py::int_(i).ptr()));
        if (!level)
            throw py::error_already_set();
        out.append(np_round(level, 5));
    }
    return out;
}

py::object robust(vt::Call &c) {
    py::object self = c.capture(0);
    py::object std_ = c.capture(1);
    py::object feature = c.arg("feature");
    py::object step = c.arg("step");
    py::object features = equals(feature, kAllFeatures) ? self.attr("numer_feature_lis")
                                                        : py::object(children({feature}));
    self.attr("robust") = self.attr("experiment").attr("get_robust")(self.attr("reg_model_name"), features, step);
    self.attr("robust").attr("plot_robust")();
    const bool level_was_zero = py::object(std_.attr("value")).equal(py::int_(0));
    std_.attr("value") = py::int_(0);
    std_.attr("options") = noise_levels(c, step);
    // Level 0 already chosen: no change is signalled, yet the chart beside
    // this one must be drawn from the new result.
    if (level_was_zero)
        resignal(std_);
    return py::none();
}

py::object per_resilience(vt::Call &c) {
    stored_result(c.capture(0), "robust", "robustness").attr("plot_resilience")(py::arg("std_") = c.arg("std_"));
    return py::none();
}

}  // namespace

py::object robustness_panel(vt::Call &c) {
    py::object self = c.self();
    py::object layout = widget_class(c, "Layout");
    py::dict style;
    style["description_width"] = "initial";
    py::list feature_options = children({py::str(kAllFeatures)});
    for (auto name : self.attr("numer_feature_lis"))
        feature_options.append(name);
    py::object perturb_feature = widget_class(c, "Dropdown")(
        py::arg("options") = feature_options, py::arg("value") = kAllFeatures, py::arg("disabled") = false,
        py::arg("style") = style, py::arg("layout") = width_layout(c, "20%"));
    py::object rob_step = widget_class(c, "BoundedFloatText")(py::arg("value") = 0.01, py::arg("min") = 0,
                                                              py::arg("max") = 100, py::arg("step") = 0.01,
                                                              py::arg("disabled") = false, py::arg("style") = style);
    py::list resi_list = noise_levels(c, rob_step.attr("value"));
    py::object std_ = widget_class(c, "Dropdown")(py::arg("options") = resi_list, py::arg("value") = resi_list[0],
                                                  py::arg("disabled") = false, py::arg("style") = style,
                                                  py::arg("layout") = width_layout(c, "20%"));
    py::object cb_robust = closure(c, "robust", {"feature", "step"}, robust, {self, std_});
    py::object cb_level = closure(c, "per_resilience", {"std_"}, per_resilience, {self});
    py::object step_label = html(c, "Noise Step:");
    py::object perturb_feature_label = html(c, "Perturb:");
    py::object alpha_label = html(c, "Noise Level:");
    py::object robust_widget =
        box(c, "HBox",
            children({perturb_feature_label, perturb_feature, margin_right(c, "10px"), step_label,
                      box(c, "Box", children({rob_step}), width_layout(c, "20%")), margin_right(c, "10px"),
                      alpha_label, std_}));
    py::object robust_interactive = bind(c, cb_robust, {{"feature", perturb_feature}, {"step", rob_step}});
    py::object robust_resi = bind(c, cb_level, {{"std_", std_}});
    py::object widget_size = self.attr("widget_size");
    py::object space_layout = widget_class(c, "Box")(py::arg("layout") = layout(py::arg("width") = self.attr("space_size")));
    py::object robust_result =
        box(c, "HBox",
            children({box(c, "Box", children({robust_interactive}), layout(py::arg("width") = widget_size)),
                      margin_right(c, "30px"),
                      box(c, "Box", children({robust_resi}), layout(py::arg("width") = widget_size)), space_layout}),
            layout(py::arg("justify_content") = "space-between"));
    robust_result.attr("add_class")("fix-img");
    return box(c, "VBox", children({robust_widget, margin_top(c, "10px"), robust_result}), width_layout(c, "100%"));
}

}  // namespace checkboard
