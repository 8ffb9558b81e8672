// The interaction column: an interaction term's heat map (EBM, GAMI-Net) or
// the pair plot of two features (ReLU-DNN).
//
// The dropdowns carry (display name, key) pairs: display names are
// shortened and two terms or features may share one, while the key (the
// interaction key, or the full feature name) is unique and is what the
// callback looks up.
#include "effect_grids.hpp"
#include "panel_support.hpp"

namespace insightboard {

namespace {

// Builds one dropdown or a pair of them and an output area that redraws when the choice changes.
// interaction_panel picks the options by model family and registers interpret_interaction as the
// callback; that function looks the family up again and passes the chosen key to the matching
// drawing routine. EBM terms are evaluated on a mesh, GAMI-Net terms are read from stored outputs,
// and ReLU-DNN pairs are drawn by the result's pair_plot. An option's value has to stay the key,
// not the display name, because the drawing routines look up by it.
constexpr py::ssize_t mesh_grid = 100;

// Membership test that treats an unhashable key, such as a list, as absent: Python raises
// TypeError for it, and other errors are passed on.
bool holds(py::handle container, py::handle key) {
    try {
        return container.contains(key);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError))
            throw;
        return false;  // an unhashable key is in no mapping
    }
}

// (display name, interaction key) for each entry of the model's interaction
// list, in its order.  Entries sharing a display name take the keys that
// carry it in the order of the mapping, one key each.
py::list interaction_options(py::handle experiment, py::handle m, py::handle act_inter_lis, Family family) {
    py::list options;
    // For these families no table of display names is consulted, so the label doubles as the key.
    if (family != Family::Ebm && family != Family::GamiNet) {
        for (py::handle label : act_inter_lis)
            options.append(py::make_tuple(label, label));
        return options;
    }
    py::object trunc = experiment.attr("inter_effect_trunc_dict")[m];
    std::vector<std::pair<py::object, py::object>> terms;  // key, display name
    for (py::handle item : trunc.attr("items")()) {
        py::sequence kv = py::reinterpret_borrow<py::sequence>(item);
        terms.emplace_back(kv[0], kv[1]);
    }
    // A key is handed out once. With two labels "a x b" and keys k1 and k2 that both show as "a x
    // b", the first label takes k1 and the second k2; without the flags both would take k1.
    std::vector<bool> used(terms.size(), false);
    for (py::handle label : act_inter_lis) {
        py::object choice;
        for (size_t t = 0; t < terms.size() && !choice; ++t) {
            if (used[t] || !same(terms[t].second, label))
                continue;
            used[t] = true;
            choice = py::make_tuple(label, terms[t].first);
        }
        if (!choice && holds(trunc, label))
            choice = py::make_tuple(trunc[label], label);  // the list named the key itself
        // A label that matches neither a display name nor a key stays selectable with itself as
        // the key; interaction_record then reports it if the model has no such term.
        options.append(choice ? choice : py::make_tuple(label, label));
    }
    return options;
}

// Gives the display name of a key, or the key itself when the table lacks it, so a title exists
// for either kind of option.
py::object interaction_label(py::handle experiment, py::handle m, py::handle key) {
    py::object trunc = experiment.attr("inter_effect_trunc_dict")[m];
    return holds(trunc, key) ? py::object(trunc[key]) : py::reinterpret_borrow<py::object>(key);
}

// Tests membership before the lookup, so that a missing term raises a ValueError naming the
// interaction and the model instead of a bare KeyError.
py::object interaction_record(py::handle terms, py::handle key, py::handle label, py::handle m) {
    if (!holds(terms, key))
        throw py::value_error("interaction " + quoted(label) +
                              " has no term in the interpretation of model " + quoted(m));
    return terms[key];
}

void draw_ebm_interaction(const vt::Call &c, py::handle self, py::handle key, py::handle label,
                          py::handle heat_plot) {
    py::object m = self.attr("reg_model_name");
    py::object exp = self.attr("experiment").attr("res_inter")[m];
    py::object item = interaction_record(exp.attr("interaction_"), key, label, m);
    py::object i = item["fidx"][py::int_(0)];
    py::object j = item["fidx"][py::int_(1)];
    const py::ssize_t n_cols = py::cast<py::ssize_t>(exp.attr("n_features_in_"));
    const py::ssize_t ci = py::cast<py::ssize_t>(i), cj = py::cast<py::ssize_t>(j);
    // fill_pair_grid writes through a raw pointer with no bounds test, so both columns must be
    // checked here. For 5 columns the valid indices are 0 to 4.
    if (ci < 0 || ci >= n_cols || cj < 0 || cj >= n_cols)
        throw py::index_error("interaction " + quoted(label) + " names columns " + std::to_string(ci) +
                              " and " + std::to_string(cj) + ", outside the model's " +
                              std::to_string(n_cols) + " columns");
    py::object np = c.global("np");
    py::object min_value = exp.attr("min_value_"), max_value = exp.attr("max_value_");
    vt::F64Array xs = vt::as_f64(np.attr("linspace")(min_value[i], max_value[i], mesh_grid));
    vt::F64Array ys = vt::as_f64(np.attr("linspace")(min_value[j], max_value[j], mesh_grid));
    // One row per mesh point: 100 * 100 = 10000 rows, with the features outside the pair at 0.
    py::array_t<double> xgrid_input({mesh_grid * mesh_grid, n_cols});
    fill_pair_grid(xgrid_input.mutable_data(), n_cols, ci, cj, vt::view(xs), vt::view(ys));
    // The grid's rows come in blocks of 100 sharing one y, largest y first, so after the reshape
    // row 0 holds the predictions for max_value[j] and column 0 those for min_value[i].
    py::object ygrid = np.attr("asarray")(item["predict_func"](xgrid_input)).attr("reshape")(mesh_grid, mesh_grid);
    py::list extent;
    extent.append(min_value[i]);
    extent.append(max_value[i]);
    extent.append(min_value[j]);
    extent.append(max_value[j]);
    heat_plot.attr("plot_interpret")(py::arg("extent") = extent, py::arg("mat_value") = ygrid,
                                     py::arg("importance") = item["importance"],
                                     py::arg("figsize") = py::make_tuple(8, 6));
}

// Needs no mesh evaluation: the stored term already holds the matrix and its axis extent.
void draw_gaminet_interaction(py::handle self, py::handle key, py::handle label, py::handle heat_plot) {
    py::object m = self.attr("reg_model_name");
    py::object item = interaction_record(self.attr("experiment").attr("res_inter")[m], key, label, m);
    heat_plot.attr("plot_interpret")(py::arg("mat_value") = item["outputs"],
                                     py::arg("extent") = item["axis_extent"],
                                     py::arg("importance") = item["importance"],
                                     py::arg("figsize") = py::make_tuple(8, 6));
}

void draw_reludnn_pair(const vt::Call &c, py::handle self, py::handle feature0, py::handle feature1) {
    vt::ClosingFailedFigures guard;
    py::list ids;
    // The dropdowns pass full names; the lookup turns each into a one-based position in the
    // result, so the first feature gives 1.
    ids.append(feature_id_by_full_name(c, self, feature0));
    ids.append(feature_id_by_full_name(c, self, feature1));
    self.attr("experiment").attr("res_inter")[self.attr("reg_model_name")].attr("pair_plot")(
        py::arg("feature_idx") = ids, py::arg("nllms") = 50, py::arg("figsize") = py::make_tuple(6, 6),
        py::arg("offdiagsmooth") = false);
    c.global("plt").attr("show")();
}

void interpret_interaction(const vt::Call &c, py::handle self, py::handle feature0, py::handle feature1) {
    // The placeholder option of a model without interactions, tested before any lookup because it
    // is not the key of a term.
    if (vt::equals_text(feature0, "None")) {
        vt::print(c, "No interaction effect");
        return;
    }
    py::object experiment = self.attr("experiment");
    py::object m = self.attr("reg_model_name");
    const std::string class_name = estimator_class_name(experiment, m);
    const Family family = family_of(class_name);
    if (family == Family::ReluDnn) {
        draw_reludnn_pair(c, self, feature0, feature1);
        return;
    }
    // Must return before the heat map is built: past this point whatever is not EBM is drawn as
    // GAMI-Net.
    if (family == Family::Other) {
        show_notice(c, "notification info",
                    "No interaction chart: the model is a " + class_name +
                        ", not an EBM, GAMI-Net or ReLU-DNN model.");
        return;
    }
    py::object label = interaction_label(experiment, m, feature0);
    py::object heat_plot = c.global("PlotHeatmap")(py::arg("mesh_grid") = mesh_grid, py::arg("feature") = label);
    if (family == Family::Ebm)
        draw_ebm_interaction(c, self, feature0, label, heat_plot);
    else
        draw_gaminet_interaction(self, feature0, label, heat_plot);
}

py::object feature_dropdown(const vt::Call &c, const char *description, py::object options, py::object value) {
    return vt::widget(c, "Dropdown", {{"options", options}, {"value", value}, {"description", description},
                                      {"disabled", false}, {"style", vt::initial_style()}});
}

}  // namespace

py::object interaction_panel(const vt::Call &c, py::handle self) {
    // feature1 defaults to None because the single-dropdown layout binds feature0 alone.
    py::object interpret_inter = vt::callback(
        c, "Insightboard.interaction_effect_panel.<locals>.interpret_inter", {"feature0", {"feature1", py::none()}},
        [](vt::Call &cb) {
            interpret_interaction(cb, dashboard_of(cb), cb.arg("feature0"), cb.arg("feature1"));
            return py::none();
        },
        {{"self", py::reinterpret_borrow<py::object>(self)}});
    py::object experiment = self.attr("experiment");
    py::object m = self.attr("reg_model_name");
    py::object column_layout = vt::layout(c, {{"width", self.attr("widget_size")}});

    if (model_family(self) == Family::ReluDnn) {
        py::object act_fea_lis = experiment.attr("act_fea_lis")[m];
        py::object shown = experiment.attr("data").attr("truncated_columns_dict")[py::int_(15)];
        py::list act_show_lis;
        for (py::handle name : act_fea_lis)
            act_show_lis.append(py::make_tuple(shown[name], name));
        // act_fea_lis[1] is read below, so shorter lists must leave here.
        if (py::len(act_show_lis) < 2) {
            // A network of one feature has no pair to draw; the rest of the
            // dashboard holds, as an additive model without interactions does.
            py::object out1 = vt::widget(c, "Output", {});
            vt::within_output(out1, [&] {
                show_notice(c, "notification info",
                            "No interaction effect: the model has one feature, and a pair plot needs two.");
            });
            return vt::box(c, "VBox", {out1}, {{"layout", column_layout}});
        }
        // Starting from the first two features makes the initial pair two different list entries.
        // The value is the full name, not the shortened text shown.
        py::object bi_feature_0 = feature_dropdown(c, "Feature 1:", act_show_lis, act_fea_lis[py::int_(0)]);
        py::object bi_feature_1 = feature_dropdown(c, "Feature 2:", act_show_lis, act_fea_lis[py::int_(1)]);
        py::object bi_features = vt::box(c, "HBox", {bi_feature_0, bi_feature_1});
        py::object out1 = vt::interactive_output(c, interpret_inter,
                                                 {{"feature0", bi_feature_0}, {"feature1", bi_feature_1}});
        return vt::box(c, "VBox", {bi_features, vt::margin_top(c, "10px"), out1}, {{"layout", column_layout}});
    }

    py::object act_inter_lis = experiment.attr("act_inter_lis")[m];
    py::object feature_1;
    // The value "None" has to match the text interpret_interaction tests for.
    if (py::len(act_inter_lis) == 0) {
        py::list none_only;
        none_only.append("None");
        feature_1 = feature_dropdown(c, "Interaction effect:", none_only, py::str("None"));
    } else {
        py::list options = interaction_options(experiment, m, act_inter_lis, model_family(self));
        // Element 1 of the first option is its key, which the Dropdown needs as its value; the
        // list has one option per interaction, so it is not empty here.
        feature_1 = feature_dropdown(c, "Interaction effect:", options, options[py::int_(0)][py::int_(1)]);
    }
    py::object out1 = vt::interactive_output(c, interpret_inter, {{"feature0", feature_1}});
    return vt::box(c, "VBox", {feature_1, vt::margin_top(c, "10px"), out1}, {{"layout", column_layout}});
}

}  // namespace insightboard
