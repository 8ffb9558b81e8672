// The main-effect column: a feature dropdown and the chosen feature's main
// effect as its model family represents it.
#include "effect_grids.hpp"
#include "panel_support.hpp"

namespace insightboard {

namespace {

// Links a dropdown of the model's active features to a callback that draws the chosen one. The
// callback reads the estimator's class name from the experiment, maps it to a family and branches
// on that. EBM and GAMI-Net results are unpacked into a PlotEffect call, a ReLU-DNN result draws
// its own profile plot, and a model of another class gets a text notice. GAMI-Net results already
// hold the points of their curves, whereas the curve of a non-categorical EBM feature is computed
// here by running its predict function over a grid.
constexpr py::ssize_t effect_grid_points = 100;

py::object density_of(py::handle item, const char *part) { return item["density"][part]; }

// Category labels of an EBM categorical feature as numbers, in the order
// the column mapping yields them.
py::object numeric_categories(const vt::Call &c, py::handle mapping, py::handle feature) {
    // Without this check the loop below would fail on None with a TypeError that does not name the
    // feature.
    if (mapping.is_none())
        throw py::value_error("categorical feature " + quoted(feature) +
                              " has no category mapping in the model's preprocessor");
    py::list values;
    // Python's own float does the conversion, so a label may be a number or numeric text: "1.5"
    // becomes 1.5, while "red" raises ValueError and None raises TypeError.
    py::object to_float = c.global("float");
    for (py::handle key : mapping) {
        try {
            values.append(to_float(key));
        } catch (py::error_already_set &e) {
            // Just the two errors float raises for an unsuitable label are reworded to name the
            // feature and label; others, such as an interrupt, pass through unchanged.
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
                throw;
            throw py::value_error("categorical feature " + quoted(feature) + " has the category label " +
                                  quoted(key) + ", which is neither a number nor numeric text");
        }
    }
    return c.global("np").attr("array")(values, py::arg("dtype") = "float64");
}

void draw_ebm_effect(const vt::Call &c, py::handle self, py::handle feature, py::handle effplot) {
    py::object exp = self.attr("experiment").attr("res_inter")[self.attr("reg_model_name")];
    py::object item = exp.attr("main_effect_")[feature];
    // The feature's column position in the model. The feature types, category mappings and minimum
    // and maximum values below are all looked up with it.
    py::object j = item["fidx"][py::int_(0)];
    py::object feature_type = exp.attr("estimator").attr("feature_types")[j];
    py::object plot = effplot.attr("plot");

    // The categorical case returns from inside this block, so each other feature type goes on to
    // the grid code below.
    if (vt::equals_text(feature_type, "categorical")) {
        py::object mapping = exp.attr("estimator").attr("preprocessor_").attr("col_mapping_")[j];
        plot(feature_type, py::arg("importance") = item["importance"],
             py::arg("categories") = numeric_categories(c, mapping, feature),
             py::arg("height") = item["values"], py::arg("density_names") = density_of(item, "names"),
             py::arg("scores") = density_of(item, "scores"), py::arg("xticks") = item["input_ticks"],
             py::arg("xticks_label") = item["input_labels"], py::arg("figsize") = py::make_tuple(6, 6));
        return;
    }

    py::object np = c.global("np");
    const py::ssize_t n_cols = py::cast<py::ssize_t>(exp.attr("n_features_in_"));
    const py::ssize_t col = py::cast<py::ssize_t>(j);
    // The position is about to be used with a raw pointer, where nothing else would stop a write
    // outside the array. With 5 columns, 0 to 4 pass; -1, which Python indexing can accept as the
    // last item, is refused here.
    if (col < 0 || col >= n_cols)
        throw py::index_error("feature " + quoted(feature) + " has column position " +
                              std::to_string(col) + ", outside the model's " +
                              std::to_string(n_cols) + " columns");
    // linspace includes both ends, so the curve spans the whole range from minimum to maximum: 0
    // to 99 would give 100 points one unit apart.
    py::object xgrid = np.attr("linspace")(exp.attr("min_value_")[j], exp.attr("max_value_")[j],
                                           effect_grid_points);
    vt::F64Array xs = vt::as_f64(xgrid);
    // One row per grid point and one column per model input, because predict_func takes full input
    // rows even though one feature varies. pybind11 does not initialise this memory, so
    // fill_effect_grid has to write each cell before the prediction reads it.
    py::array_t<double> xgrid_input({effect_grid_points, n_cols});
    fill_effect_grid(xgrid_input.mutable_data(), n_cols, col, vt::view(xs));
    py::object ygrid = item["predict_func"](xgrid_input);
    plot(feature_type, py::arg("importance") = item["importance"],
         py::arg("density_names") = density_of(item, "names"),
         py::arg("scores") = density_of(item, "scores"), py::arg("xgrid") = xgrid,
         py::arg("ygrid") = ygrid, py::arg("figsize") = py::make_tuple(8, 6));
}

void draw_gaminet_effect(py::handle self, py::handle feature, py::handle effplot) {
    // Here the result is indexed by feature name directly; the EBM branch goes through
    // main_effect_ instead.
    py::object item = self.attr("experiment").attr("res_inter")[self.attr("reg_model_name")][feature];
    py::object feature_type = item["type"];
    py::object plot = effplot.attr("plot");
    // The type is stored with the result itself, so unlike the EBM branch this one needs no
    // estimator, and the categories or grid are passed on as stored.
    if (vt::equals_text(feature_type, "categorical")) {
        plot(feature_type, py::arg("importance") = item["importance"],
             py::arg("categories") = item["inputs"], py::arg("height") = item["outputs"],
             py::arg("density_names") = density_of(item, "names"),
             py::arg("scores") = density_of(item, "scores"), py::arg("xticks") = item["input_ticks"],
             py::arg("xticks_label") = item["input_labels"], py::arg("figsize") = py::make_tuple(8, 6));
    } else if (vt::equals_text(feature_type, "continuous")) {
        plot(feature_type, py::arg("importance") = item["importance"],
             py::arg("density_names") = density_of(item, "names"),
             py::arg("scores") = density_of(item, "scores"), py::arg("xgrid") = item["inputs"],
             py::arg("ygrid") = item["outputs"], py::arg("figsize") = py::make_tuple(8, 6));
    }
}

void draw_reludnn_profile(const vt::Call &c, py::handle self, py::handle feature) {
    vt::ClosingFailedFigures guard;
    // The dropdown supplies a full feature name but profile_plot wants an id, so the name is
    // translated first. The id counts from 1, not from 0 like the column position in the EBM
    // branch.
    py::int_ ind = feature_id_by_full_name(c, self, feature);
    self.attr("experiment").attr("res_inter")[self.attr("reg_model_name")].attr("profile_plot")(
        py::arg("feature_id") = ind, py::arg("figsize") = py::make_tuple(8, 8));
    c.global("plt").attr("show")();
}

void interpret_feature(const vt::Call &c, py::handle self, py::handle feature) {
    py::object effplot = c.global("PlotEffect")(py::arg("feature") = feature);
    // The name is kept, rather than calling model_family, because the notice for an unsupported
    // model quotes it.
    const std::string class_name =
        estimator_class_name(self.attr("experiment"), self.attr("reg_model_name"));
    switch (family_of(class_name)) {
    case Family::Ebm:
        draw_ebm_effect(c, self, feature, effplot);
        break;
    case Family::GamiNet:
        draw_gaminet_effect(self, feature, effplot);
        break;
    case Family::ReluDnn:
        draw_reludnn_profile(c, self, feature);
        break;
    case Family::Other:
        show_notice(c, "notification info",
                    "No main-effect chart: the model is a " + class_name +
                        ", not an EBM, GAMI-Net or ReLU-DNN model.");
        break;
    }
}

}  // namespace

py::object main_effect_panel(const vt::Call &c, py::handle self) {
    py::object interpret = vt::callback(c, "Insightboard.main_effect_panel.<locals>.interpret", {"feature"},
                                        [](vt::Call &cb) {
                                            interpret_feature(cb, dashboard_of(cb), cb.arg("feature"));
                                            return py::none();
                                        },
                                        {{"self", py::reinterpret_borrow<py::object>(self)}});
    py::object act_fea_lis = self.attr("experiment").attr("act_fea_lis")[self.attr("reg_model_name")];
    // The dropdown starts on the first active feature, so an empty list is refused here with the
    // model's name instead of failing at the [0] below.
    if (py::len(act_fea_lis) == 0)
        throw py::value_error("model " + quoted(self.attr("reg_model_name")) +
                              " has no active feature to draw a main effect of");
    py::object feature_0 = vt::widget(c, "Dropdown",
                                      {{"options", act_fea_lis}, {"value", act_fea_lis[py::int_(0)]},
                                       {"description", "Feature:"}, {"disabled", false},
                                       {"style", vt::initial_style()}});
    py::object out0 = vt::interactive_output(c, interpret, {{"feature", feature_0}});
    return vt::box(c, "VBox", {feature_0, vt::margin_top(c, "10px"), out0},
                   {{"layout", vt::layout(c, {{"width", self.attr("widget_size")}})}});
}

}  // namespace insightboard
