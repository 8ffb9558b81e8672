// The Reliability tab: conformal prediction at a chosen coverage (and, for a
// regressor, quantile-model depth), with the segmented band of one feature.
#include "families.hpp"
#include "ui.hpp"

namespace checkboard {

namespace {

// Runs the conformal analysis and charts one feature from its stored result. A change of coverage
// or depth runs reliability, which drops the old self.relia, stores and shows a new one, and then
// signals the feature dropdown so that reliability_feature draws again. A change of feature or bin
// count runs reliability_feature alone and reuses the stored result. The panel therefore binds the
// analysis before the feature chart. A model that is not a regressor gets the analysis and the
// coverage control only.
py::object reliability(vt::Call &c) {
    py::object self = vt::captured(c, "self");
    py::object coverage = c.arg("alpha");
    // The box holds the coverage while the engine takes its complement, so a coverage of 0.9 is
    // passed as an alpha of about 0.1.
    py::object miscoverage = py::reinterpret_steal<py::object>(PyNumber_Subtract(py::int_(1).ptr(), coverage.ptr()));
    if (!miscoverage)
        throw py::error_already_set();
    // Dropped before the run, so that after a failure the feature chart cannot draw from a result
    // that belongs to earlier settings.
    forget_result(self, "relia");
    reporting_failure(c, "The reliability analysis", [&] {
        // The result is stored before it is shown, so the feature chart can still use it if
        // showing it fails.
        self.attr("relia") = self.attr("experiment").attr("get_reliability")(
            self.attr("reg_model_name"), py::arg("alpha") = miscoverage, py::arg("depth") = c.arg("depth"));
        self.attr("relia").attr("show")();
    });
    // The feature chart beside this one draws from the result just replaced,
    // or says that there is none.
    py::object show_feature = vt::captured(c, "show_feature");
    // None means the panel was built without a feature chart, so there is nothing to redraw.
    if (!show_feature.is_none())
        resignal(show_feature);
    return py::none();
}

py::object reliability_feature(vt::Call &c) {
    reporting_failure(c, "The feature reliability chart", [&] {
        // The chart is drawn by the reliability object held inside the stored result, not by the
        // result itself.
        py::object engine = stored_result(vt::captured(c, "self"), "relia", "reliability").attr("reliability");
        py::object feature_name = c.arg("feature_name");
        // The engine would fail on an unknown name with a bare index error.
        if (py::hasattr(engine, "feature_names"))
            require_known_feature(feature_name, engine.attr("feature_names"), "Feature:");
        engine.attr("plot_feature")(feature_name, c.arg("bins"));
    });
    return py::none();
}

}  // namespace

// The feature list must not be empty even for a classifier, because the feature dropdown is built,
// with the first element as its value, before the kind of model is examined.
py::object reliability_panel(vt::Call &c) {
    py::object self = c.self();
    py::dict style = vt::initial_style();
    // Coverage 0 or 1 leaves no conformal band to compute: the box keeps the
    // value strictly inside.
    py::object sig_level = vt::widget(c, "BoundedFloatText",
                                      {{"value", 0.9}, {"min", 0.01}, {"max", 0.99}, {"step", 0.01}, {"disabled", false},
                                       {"style", style}, {"layout", vt::width_layout(c, "10%")}});
    // Created for both kinds of model. A classifier's row leaves it out, so there it stays at 7
    // and merely supplies the depth argument that the callback reads.
    py::object depth = vt::widget(c, "BoundedIntText", {{"value", 7}, {"min", 1}, {"max", 100}, {"step", 1},
                                                        {"disabled", false}, {"style", style}, {"layout", vt::width_layout(c, "10%")}});
    py::object feature_lis = self.attr("feature_lis");
    py::object show_feature = vt::widget(c, "Dropdown", {{"options", feature_lis}, {"value", feature_lis[py::int_(0)]},
                                                         {"disabled", false}, {"layout", vt::width_layout(c, "10%")}});
    py::object bins = vt::widget(c, "BoundedIntText", {{"value", 10}, {"min", 1}, {"max", 100}, {"step", 1},
                                                       {"disabled", false}, {"style", style}, {"layout", vt::width_layout(c, "10%")}});
    py::object level_label = vt::html(c, "Expected Coverage:");
    py::object depth_label = vt::html(c, "Res-LGBM Depth:");
    py::object feature_label = vt::html(c, "Feature:");
    py::object bins_label = vt::html(c, "Bins:");
    py::object reliability_name = vt::html(c, "<h4>Conformal Prediction:</h4>");

    // The estimator inside the registered pipeline decides the layout, not the instance's task
    // type.
    const bool regression = py::cast<bool>(c.global("is_regressor")(registered_pipeline_of(self).attr("estimator")));
    py::object reliability_widget, reliability_int_all;
    if (regression) {
        // The analysis receives the dropdown widget itself, not its current value, because it has
        // to signal that widget after each run.
        py::object cb_reliability = vt::callback(c, "Checkboard.reliability_panel.<locals>.reliability",
                                                 {"alpha", "depth"}, reliability,
                                                 {{"self", self}, {"show_feature", show_feature}});
        py::object cb_feature = vt::callback(c, "Checkboard.reliability_panel.<locals>.reliability_feature",
                                             {"feature_name", "bins"}, reliability_feature, {{"self", self}});
        reliability_widget = vt::box(c, "HBox",
                                     {level_label, sig_level, vt::margin_right(c, "10px"), depth_label, depth,
                                      vt::margin_right(c, "10px"), feature_label, show_feature, vt::margin_right(c, "10px"),
                                      bins_label, bins},
                                     {{"layout", vt::width_layout(c, "100%")}});
        // Bound before the feature chart, which needs a stored result to draw from.
        py::object reliability_interactive =
            vt::interactive_output(c, cb_reliability, {{"alpha", sig_level}, {"depth", depth}});
        // Bound to the same dropdown that reliability signals, so the chart is redrawn after a new
        // choice and also after a new analysis.
        py::object reliability_single =
            vt::interactive_output(c, cb_feature, {{"feature_name", show_feature}, {"bins", bins}});
        py::object widget_size = self.attr("widget_size");
        py::object space_layout = vt::widget(c, "Box", {{"layout", vt::width_layout(c, self.attr("space_size"))}});
        // The two outputs get equal widths from widget_size, and an empty box of width space_size
        // ends the row.
        reliability_int_all = vt::box(
            c, "HBox",
            {vt::box(c, "Box", {reliability_interactive}, {{"layout", vt::width_layout(c, widget_size)}}), vt::margin_right(c, "30px"),
             vt::box(c, "Box", {reliability_single}, {{"layout", vt::width_layout(c, widget_size)}}), space_layout},
            {{"layout", vt::layout(c, {{"width", "100%"}, {"justify_content", "space-between"}})}});
    } else {
        py::object cb_reliability = vt::callback(c, "Checkboard.reliability_panel.<locals>.reliability",
                                                 {"alpha", "depth"}, reliability,
                                                 {{"self", self}, {"show_feature", py::none()}});
        reliability_widget = vt::box(c, "HBox", {level_label, sig_level}, {{"layout", vt::width_layout(c, "100%")}});
        // The depth box is bound although it is not displayed, because both parameters of the
        // callback need a source.
        py::object reliability_interactive =
            vt::interactive_output(c, cb_reliability, {{"alpha", sig_level}, {"depth", depth}});
        reliability_int_all =
            vt::box(c, "Box", {reliability_interactive}, {{"layout", vt::width_layout(c, self.attr("widget_size"))}});
    }
    vt::add_class(reliability_int_all, "fix-img");
    return vt::box(c, "VBox", {reliability_name, reliability_widget, vt::margin_top(c, "10px"), reliability_int_all},
                   {{"layout", vt::width_layout(c, "100%")}});
}

}  // namespace checkboard
