// The Reliability tab: conformal prediction at a chosen coverage (and, for a
// regressor, quantile-model depth), with the segmented band of one feature.
#include "families.hpp"
#include "ui.hpp"

namespace checkboard {

namespace {

py::object reliability(vt::Call &c) {
    py::object self = c.capture(0);
    py::object coverage = c.arg("alpha");
    py::object miscoverage = py::reinterpret_steal<py::object>(PyNumber_Subtract(py::int_(1).ptr(), coverage.ptr()));
    if (!miscoverage)
        throw py::error_already_set();
    self.attr("relia") = self.attr("experiment").attr("get_reliability")(
        self.attr("reg_model_name"), py::arg("alpha") = miscoverage, py::arg("depth") = c.arg("depth"));
    self.attr("relia").attr("show")();
    // The feature chart beside this one draws from the result just replaced.
    py::object show_feature = c.capture(1);
    if (!show_feature.is_none())
        resignal(show_feature);
    return py::none();
}

py::object reliability_feature(vt::Call &c) {
    py::object engine = stored_result(c.capture(0), "relia", "reliability").attr("reliability");
    py::object feature_name = c.arg("feature_name");
    // The engine would fail on an unknown name with a bare index error.
    if (py::hasattr(engine, "feature_names"))
        require_known_feature(feature_name, engine.attr("feature_names"), "Feature:");
    engine.attr("plot_feature")(feature_name, c.arg("bins"));
    return py::none();
}

}  // namespace

py::object reliability_panel(vt::Call &c) {
    py::object self = c.self();
    py::object layout = widget_class(c, "Layout");
    py::dict style;
    style["description_width"] = "initial";
    // Coverage 0 or 1 leaves no conformal band to compute: the box keeps the
    // value strictly inside.
    py::object sig_level = widget_class(c, "BoundedFloatText")(
        py::arg("value") = 0.9, py::arg("min") = 0.01, py::arg("max") = 0.99, py::arg("step") = 0.01,
        py::arg("disabled") = false, py::arg("style") = style, py::arg("layout") = width_layout(c, "10%"));
    py::object depth = widget_class(c, "BoundedIntText")(
        py::arg("value") = 7, py::arg("min") = 1, py::arg("max") = 100, py::arg("step") = 1, py::arg("disabled") = false,
        py::arg("style") = style, py::arg("layout") = width_layout(c, "10%"));
    py::object feature_lis = self.attr("feature_lis");
    py::object show_feature = widget_class(c, "Dropdown")(py::arg("options") = feature_lis,
                                                          py::arg("value") = feature_lis[py::int_(0)],
                                                          py::arg("disabled") = false,
                                                          py::arg("layout") = width_layout(c, "10%"));
    py::object bins = widget_class(c, "BoundedIntText")(
        py::arg("value") = 10, py::arg("min") = 1, py::arg("max") = 100, py::arg("step") = 1, py::arg("disabled") = false,
        py::arg("style") = style, py::arg("layout") = width_layout(c, "10%"));
    py::object level_label = html(c, "Expected Coverage:");
    py::object depth_label = html(c, "Res-LGBM Depth:");
    py::object feature_label = html(c, "Feature:");
    py::object bins_label = html(c, "Bins:");
    py::object reliability_name = html(c, "<h4>Conformal Prediction:</h4>");

    const bool regression = py::cast<bool>(c.global("is_regressor")(registered_pipeline_of(self).attr("estimator")));
    py::object reliability_widget, reliability_int_all;
    if (regression) {
        py::object cb_reliability = closure(c, "reliability", {"alpha", "depth"}, reliability, {self, show_feature});
        py::object cb_feature = closure(c, "reliability_feature", {"feature_name", "bins"}, reliability_feature, {self});
        reliability_widget = box(c, "HBox",
                                 children({level_label, sig_level, margin_right(c, "10px"), depth_label, depth,
                                           margin_right(c, "10px"), feature_label, show_feature,
                                           margin_right(c, "10px"), bins_label, bins}),
                                 width_layout(c, "100%"));
        py::object reliability_interactive = bind(c, cb_reliability, {{"alpha", sig_level}, {"depth", depth}});
        py::object reliability_single = bind(c, cb_feature, {{"feature_name", show_feature}, {"bins", bins}});
        py::object widget_size = self.attr("widget_size");
        py::object space_layout = widget_class(c, "Box")(py::arg("layout") = layout(py::arg("width") = self.attr("space_size")));
        reliability_int_all =
            box(c, "HBox",
                children({box(c, "Box", children({reliability_interactive}), layout(py::arg("width") = widget_size)),
                          margin_right(c, "30px"),
                          box(c, "Box", children({reliability_single}), layout(py::arg("width") = widget_size)),
                          space_layout}),
                layout(py::arg("width") = "100%", py::arg("justify_content") = "space-between"));
    } else {
        py::object cb_reliability = closure(c, "reliability", {"alpha", "depth"}, reliability, {self, py::none()});
        reliability_widget = box(c, "HBox", children({level_label, sig_level}), width_layout(c, "100%"));
        py::object reliability_interactive = bind(c, cb_reliability, {{"alpha", sig_level}, {"depth", depth}});
        reliability_int_all = box(c, "Box", children({reliability_interactive}),
                                  layout(py::arg("width") = self.attr("widget_size")));
    }
    reliability_int_all.attr("add_class")("fix-img");
    return box(c, "VBox", children({reliability_name, reliability_widget, margin_top(c, "10px"), reliability_int_all}),
               width_layout(c, "100%"));
}

}  // namespace checkboard
