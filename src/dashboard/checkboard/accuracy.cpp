// The Accuracy tab: metric table and accuracy charts, and below them the
// residual chart of one feature.
#include "families.hpp"
#include "residual_split.hpp"
#include "ui.hpp"

#include <stdexcept>

namespace checkboard {

namespace {

// Copies the values into an array that owns its memory, so a chart may keep it after the split is
// gone. An empty vector gives an array of length 0.
py::object as_array(const std::vector<double> &values) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return std::move(out);
}

void draw_regression_residual(const vt::Call &c, py::handle res, py::handle feature) {
    // Declared before the figure is made, so its scope covers every plotting call below.
    vt::ClosingFailedFigures guard;
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(8, 6));
    plt.attr("scatter")(res[py::str("x")], res[py::str("residual")]);
    plt.attr("title")(vt::chart_text(feature), py::arg("fontsize") = 15);
    // The residuals keep their sign here, and the line at 0 separates positive from negative ones.
    plt.attr("axhline")(py::arg("y") = 0, py::arg("color") = "black", py::arg("linestyle") = "-");
    plt.attr("tight_layout")();
    plt.attr("show")();
}

// Rows go to the panel of their true response when the residual data give
// it ("response"); the sign of the residual is only a stand-in for data
// without it, and misplaces rows of response 0 predicted with probability 0.
ResidualSplit split_residual_rows(py::handle res, const vt::F64Array &x, const vt::F64Array &r) {
    if (!res.contains(py::str("response")))
        return split_by_residual_sign(vt::view(x), vt::view(r));
    vt::F64Array y = vt::as_f64_flat(res[py::str("response")]);
    // The split pairs rows by index, so every residual needs its own response.
    if (y.shape(0) != r.shape(0))
        throw py::value_error("the residual data hold " + std::to_string(y.shape(0)) + " true responses for " +
                              std::to_string(r.shape(0)) + " residuals");
    // A refusal by the split arrives as std::invalid_argument and is passed on as a Python
    // ValueError with the same text.
    try {
        return split_by_response(vt::view(x), vt::view(r), vt::view(y));
    } catch (const std::invalid_argument &e) {
        throw py::value_error(e.what());
    }
}

// Two square panels, one per true response.  Both share the feature's range
// over all rows, so a point sits at its own feature value in either panel;
// the vertical axis is the residual's magnitude, a probability gap in [0, 1].
void draw_classification_residual(const vt::Call &c, py::handle res, py::handle feature) {
    vt::ClosingFailedFigures guard;
    vt::F64Array x = vt::as_f64_flat(res[py::str("x")]);
    vt::F64Array r = vt::as_f64_flat(res[py::str("residual")]);
    // Checked before the split, which reads both arrays row by row.
    if (x.shape(0) != r.shape(0))
        throw py::value_error("the residual data hold " + std::to_string(x.shape(0)) + " feature values for " +
                              std::to_string(r.shape(0)) + " residuals");
    ResidualSplit split = split_residual_rows(res, x, r);
    double lo = split.x_min, hi = split.x_max;
    // Leaves 5% of the range free on each side: values from 2 to 12 give an axis from 1.5 to 12.5.
    // When all values are equal the range is 0, so 0.5 is used instead and a lone value of 3 gets
    // 2.5 to 3.5, not an axis of no width.
    const double pad = split.has_points ? (hi > lo ? 0.05 * (hi - lo) : 0.5) : 0.0;
    // Without points the split has no range to offer, so the empty panels get a plain 0 to 1 axis
    // with no padding.
    if (!split.has_points) {
        lo = 0.0;
        hi = 1.0;
    }
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(12, 6));
    // Points into split, which therefore has to outlive the loop below.
    struct Panel {
        int position;
        const ResidualPoints *points;
        const char *title;
    };
    // matplotlib reads 121 and 122 as one row of two columns, first and second panel.
    for (const Panel &p : {Panel{121, &split.response0, "True response : 0"},
                           Panel{122, &split.response1, "True response : 1"}}) {
        // Both panels get the same fixed limits, so their points can be compared directly.
        py::object ax = plt.attr("subplot")(p.position, py::arg("xlim") = py::make_tuple(lo - pad, hi + pad),
                                            py::arg("ylim") = py::make_tuple(0, 1));
        // Makes the box square whatever the units of the two axes, which differ widely between
        // features.
        ax.attr("set_box_aspect")(1);
        ax.attr("scatter")(as_array(p.points->x), as_array(p.points->magnitude));
        ax.attr("set_title")(p.title, py::arg("fontsize") = 15);
        ax.attr("set_xlabel")(vt::chart_text(feature), py::arg("fontsize") = 12);
        ax.attr("set_ylabel")("Residual", py::arg("fontsize") = 12);
    }
    plt.attr("tight_layout")();
    plt.attr("show")();
}

// Body of the callback built in residual_panel. It fetches the residuals of the chosen feature
// anew on each call and picks the chart by the kind of estimator in the registered pipeline.
py::object residual(vt::Call &c) {
    py::object self = vt::captured(c, "self");
    py::object feature = c.arg("feature");
    // The lambda takes its surroundings by reference, and None is returned after it because the
    // chart is shown rather than returned.
    reporting_failure(c, "The residual chart", [&] {
        py::object res = self.attr("experiment").attr("get_residual")(feature, self.attr("reg_model_name"));
        py::object estimator = registered_pipeline_of(self).attr("estimator");
        if (py::cast<bool>(c.global("is_regressor")(estimator)))
            draw_regression_residual(c, res, feature);
        else
            draw_classification_residual(c, res, feature);
    });
    return py::none();
}

}  // namespace

py::object residual_panel(vt::Call &c) {
    py::object self = c.self();
    // The capture name "self" must equal the one residual asks for through captured, and "feature"
    // the one it reads as an argument.
    py::object callback =
        vt::callback(c, "Checkboard.residual_panel.<locals>.residual", {"feature"}, residual, {{"self", self}});
    py::object feature_lis = self.attr("feature_lis");
    // The first feature is preselected, so the list must hold at least one.
    py::object res_feature_0 = vt::widget(
        c, "Dropdown", {{"options", feature_lis}, {"value", feature_lis[py::int_(0)]}, {"disabled", false}});
    py::object label = vt::html(c, "<p>Feature:</p>");
    py::object res_ui0 = vt::box(c, "HBox", {label, res_feature_0}, {{"layout", vt::layout(c, {{"align_items", "center"}})}});
    // The key "feature" links the dropdown's value to the callback's parameter of that name.
    py::object res_out0 = vt::interactive_output(c, callback, {{"feature", res_feature_0}});
    py::object res_out0b = vt::box(c, "Box", {res_out0});
    py::object res_name = vt::html(c, "<h4>Residual Plot:</h4>");
    return vt::box(c, "VBox", {res_name, res_ui0, vt::margin_top(c, "5px"), res_out0b});
}

// Builds the tab in two parts: the table and charts are drawn into an output widget, and the
// residual panel is placed below it after a divider.
py::object performance_panel(vt::Call &c) {
    py::object self = c.self();
    py::object model_accuracy = self.attr("experiment").attr("get_accuracy")(self.attr("reg_model_name"));
    // Both calls are made for their effect on the object, as their results are dropped; they come
    // before scoring and metrics_list are read below.
    model_accuracy.attr("get_scoring")();
    model_accuracy.attr("get_metric")();
    py::object plot_widget = vt::widget(c, "Output");
    vt::add_class(plot_widget, "fix-img");
    // The table and the charts are shown inside this call so that they go to plot_widget, which is
    // placed in the layout further down.
    vt::within_output(plot_widget, [&] {
        py::list blank;
        // A blank heading goes before the metric names, for the first column of scoring. Metrics
        // ["MSE", "MAE"] give the columns [" ", "MSE", "MAE"], so each scoring row needs one cell
        // more than there are metrics.
        blank.append(" ");
        py::object columns = concat(blank, model_accuracy.attr("metrics_list"));
        py::object df = c.global("pd").attr("DataFrame")(model_accuracy.attr("scoring"), py::arg("columns") = columns);
        py::object table = c.global("VnWidget").attr("table_without_row_number")(df, py::arg("prefix") = "");
        vt::display(c, vt::box(c, "VBox", {table, vt::margin_top(c, "10px")}));
        model_accuracy.attr("show")();
    });
    // Called as an attribute of self, so it runs the method the class holds under that name.
    py::object residual = self.attr("residual_panel")();
    // Only the box with the table and charts changes width with the platform; the residual box
    // below stays at 66%.
    const char *plot_width = is_colab(self.attr("platform")) ? "70%" : "100%";
    py::object root = vt::box(c, "VBox",
                              {vt::box(c, "Box", {plot_widget}, {{"layout", vt::width_layout(c, plot_width)}}),
                               c.global("VnWidget").attr("divider")(),
                               vt::box(c, "Box", {residual}, {{"layout", vt::width_layout(c, "66%")}})},
                              {{"layout", vt::width_layout(c, "100%")}});
    vt::add_class(root, "fix-img");
    return root;
}

}  // namespace checkboard
