// ModelTuningPanel: the tuning page -- a model dropdown whose choice builds
// the search settings, the range form, the RUN area with the tuned
// leaderboard and the registration row of a refitted tuned model.
#include "families.hpp"
#include "form_text.hpp"
#include "panel_kit.hpp"
#include "search_space.hpp"

#include <vantrel/style.hpp>

#include <string>

namespace trainboard {

namespace {

// The constructor stores its three arguments under their own names. Each defaults to None, so an
// object can be built without them, but the page methods read experiment, DataSet.scoring and
// platform later and need them set by then.
py::object set_up(vt::Call &c) {
    py::object self = c.self();
    for (const char *name : {"experiment", "DataSet", "platform"})
        self.attr(name) = c.arg(name);
    return py::none();
}

// The name comes from a text box and ends up inside notification markup, so it goes through
// escaped before the quotes are put around it.
std::string quoted(const vt::Call &c, py::handle name) { return "'" + escaped(c, name) + "'"; }

// ---- registration of a tuned model ----------------------------------------

py::object register_tuned(vt::Call &c) {
    // Click handler of the Register button. It takes its widgets and the parameter sets from the
    // captures that register_panel bound to this row, not from the page object, so a row keeps
    // working with the model and results it was made for.
    py::object self = vt::captured(c, "panel");
    py::object cap_out = vt::captured(c, "cap_out");
    py::object params_all = vt::captured(c, "tuned_params_all");
    py::object experiment = self.attr("experiment");
    // Read at the click, not when the row was built, so what was typed last counts.
    py::object name = vt::captured(c, "name_box").attr("value");
    auto warn = [&](const std::string &text) { vt::show_only(c, cap_out, {notification(c, "warn", text)}); };
    // strip serves this check alone: a name of blanks counts as empty, while any other name goes
    // on exactly as typed.
    if (vt::str(py::str(name).attr("strip")()).empty()) {
        warn("Please type a name for the tuned model");
        return py::none();
    }
    // The row shown before the first run carries an empty dict made by tune_register_panel, so a
    // click on Register at that point ends here.
    if (py::len(params_all) == 0) {
        warn("Run the tuning first: there is no tuned parameter set to register");
        return py::none();
    }
    py::object index = vt::captured(c, "reg_feature").attr("value");
    py::object params;
    // IndexError and KeyError are both LookupErrors, so an index that is not there gives a warning
    // whether the parameter sets come as a list or as a dict. Other errors travel on.
    try {
        params = params_all[index];
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_LookupError))
            throw;
        warn("There is no tuned parameter set with the index " + vt::str(index));
        return py::none();
    }
    vt::show_only(c, cap_out, {notification(c, "info", "Registering " + quoted(c, name) + " ...")});
    // Refit and registration share one try block: if the refit raises, register_model is not
    // reached and nothing is registered under the name. Errors that is_ordinary does not accept
    // are passed on instead of being turned into a message.
    try {
        py::object pipeline = experiment.attr("refit_tuned")(vt::captured(c, "model"), params);
        experiment.attr("register_model")(pipeline, "name"_a = name, "_mlflow"_a = false);
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        vt::show_only(c, cap_out, {notification(c, "error", "Registering " + quoted(c, name) + " failed: " +
                                                          escaped(c, py::str(vt::error_text(e))))});
        return py::none();
    }
    vt::show_only(c, cap_out, {notification(c, "info", "Register " + quoted(c, name) + " Done")});
    return py::none();
}

// Builds one registration row: index box, name box and button. It is called twice in the life of a
// page, first by tune_register_panel with no parameter sets and then by run_tuning after a run
// that found models; messages of the row go to the area passed as cap_out.
py::object register_panel(vt::Call &c) {
    py::object self = c.self();
    py::object W = widgets(c);
    py::object reg_feature = W.attr("BoundedIntText")(
        "value"_a = c.arg("initial_index"), "min"_a = 0, "max"_a = 1000, "disabled"_a = false,
        "description"_a = "Select Index:", "style"_a = vt::initial_style(), "layout"_a = vt::width_layout(c, "28%"));
    // Named after this card's model: the page object's tuning_name follows
    // the card whose model was chosen last.
    py::object tuned_name = py::str(c.arg("model")).attr("__add__")("_tuned");
    py::object name_box = W.attr("Text")("value"_a = tuned_name, "placeholder"_a = "Tuned model name",
                                         "description"_a = "Tuned model name:", "style"_a = vt::initial_style(),
                                         "disabled"_a = false, "layout"_a = vt::width_layout(c, "40%"));
    // ipywidgets passes the clicked button to the handler, hence the parameter b, which
    // register_tuned does not read. The captures hold the two input widgets themselves, so that
    // their values can be read at click time.
    py::object register_m = vt::callback(c, "ModelTuningPanel.register_panel.<locals>.register_m", {"b"},
                                         register_tuned,
                                         {{"panel", self},
                                          {"cap_out", c.arg("cap_out")},
                                          {"tuned_params_all", c.arg("tuned_params_all")},
                                          {"model", c.arg("model")},
                                          {"reg_feature", reg_feature},
                                          {"name_box", name_box}});
    py::object reg_butt = with_class(
        W.attr("Button")("description"_a = "Register", "button_style"_a = "danger", "layout"_a = vt::width_layout(c, "20%")),
        "pbtn");
    vt::on_click(reg_butt, register_m);
    return W.attr("HBox")(children({reg_feature, name_box, reg_butt}),
                          "layout"_a = W.attr("Layout")("display"_a = "flex", "flex_flow"_a = "row",
                                                        "align_items"_a = "center",
                                                        "justify_content"_a = "space-between", "width"_a = "98%"));
}

// ---- search settings ------------------------------------------------------

py::object tuning_basic_panel(vt::Call &c) {
    // Builds the three search inputs and the card that holds them. The inputs are returned next to
    // the finished card because run_tuning later reads their values, while tune_setting_panel only
    // places the card.
    py::object W = widgets(c);
    py::object method_label = vt::html(c, "Select Method:");
    py::object metrics_label = vt::html(c, "Select Metric:");
    py::object iter_label = vt::html(c, "No. of Trails:");
    // The first entry is a prompt and no method. Its text must stay equal to the one run_tuning
    // compares with, or the prompt would be handed to tune_all as an algorithm. The same holds for
    // "Select Metrics" below.
    py::list methods;
    for (const char *m : {"Select Method", "Parzentune", "Random_Search"})
        methods.append(m);
    py::object tuning_method = W.attr("Dropdown")("options"_a = methods, "value"_a = "Random_Search",
                                                  "disabled"_a = false, "style"_a = vt::initial_style(),
                                                  "layout"_a = vt::width_layout(c, "98%"));
    py::object scoring = c.self().attr("DataSet").attr("scoring");
    py::list metric_options;
    metric_options.append("Select Metrics");
    for (py::handle k : py::list(scoring))
        metric_options.append(k);
    // The first name in scoring becomes the preselected metric, so scoring must hold at least one.
    // The prompt stands before it in the options but is not the starting value, which lets a new
    // page run without further choices.
    py::list keys(scoring);
    py::object tuning_metrics = W.attr("Dropdown")("options"_a = metric_options, "value"_a = keys[0],
                                                   "disabled"_a = false, "style"_a = vt::initial_style(),
                                                   "layout"_a = vt::width_layout(c, "98%"));
    py::object tuning_iter = W.attr("BoundedIntText")("value"_a = 10, "min"_a = 1, "max"_a = 50, "step"_a = 1,
                                                      "disabled"_a = false, "style"_a = vt::initial_style(),
                                                      "layout"_a = vt::width_layout(c, "98%"));
    py::object hpo_labels =
        W.attr("Box")(children({method_label, metrics_label, iter_label}), "layout"_a = flex_layout(c, "column", "30%"));
    py::object hpo_inputs = W.attr("Box")(children({tuning_method, tuning_metrics, tuning_iter}),
                                          "layout"_a = flex_layout(c, "column", "70%"));
    py::object hpo_form = with_class(W.attr("HBox")(children({hpo_labels, hpo_inputs})), "inner-card");
    py::object hpo_widget = W.attr("VBox")(children({vt::html(c, "<h4>HPO Schema:</h4>"), hpo_form}),
                                           "layout"_a = vt::width_layout(c, "48%"));
    // Callers pick by position: display_content takes 3, 4 and 5 as method, metric and iteration
    // inputs and 6 as the card. A new item belongs at the end, or those numbers must change too.
    return py::make_tuple(method_label, metrics_label, iter_label, tuning_method, tuning_metrics, tuning_iter,
                          hpo_widget);
}

// ---- range form ------------------------------------------------------------

py::list range_spec(const char *kind, py::object value, py::object lo, py::object hi) {
    // Describes one input box as [kind, [value, lo, hi]], the starting value coming before the
    // bounds. For example, a lower end of 5 between 0 and 100 is ["BoundedIntText", [5, 0, 100]].
    py::list args;
    args.append(value);
    args.append(lo);
    args.append(hi);
    py::list spec;
    spec.append(kind);
    spec.append(args);
    return spec;
}

py::dict one_range(const char *key, py::list min_spec, py::list max_spec) {
    // The order carries the meaning: the first spec is the lower end of the search range and the
    // second the upper end, under the name of the parameter.
    py::list entry;
    entry.append(min_spec);
    entry.append(max_spec);
    py::dict table;
    table[key] = entry;
    return table;
}

py::dict interactions_table() {
    // Shared by GAMI-Net and EBM. The search range starts as 5 to 20 interactions, and both ends
    // can be moved between 0 and 100.
    return one_range("n_interactions", range_spec("BoundedIntText", py::int_(5), py::int_(0), py::int_(100)),
                     range_spec("BoundedIntText", py::int_(20), py::int_(0), py::int_(100)));
}

// Builds the range form that fits the model's family and leaves its input widgets as attributes on
// the page object. tune_register_panel picks them up from there, so this method has to run first
// for the same model.
py::object tune_setting_panel(vt::Call &c) {
    py::object self = c.self();
    py::object model = c.arg("model");
    py::object W = widgets(c);
    py::object area = W.attr("Output")();
    self.attr("tuning_name") = py::str(model).attr("__add__")("_tuned");
    if (vt::equals_text(model, "Select Model"))
        return py::none();
    py::object experiment = self.attr("experiment");
    py::object form;
    // Makes the parameter panel for the model and returns its tune_panel result as a tuple, with
    // the form at 0 and the input widgets after it. A sig of 0 means that model_sig is not passed
    // at all, so tune_panel's own default applies.
    auto build = [&](py::dict table, int sig) {
        py::object panel = c.global("ModelParameterPanel")(model, table);
        return py::tuple(sig ? panel.attr("tune_panel")("model_sig"_a = sig) : panel.attr("tune_panel")());
    };
    switch (family_of(experiment, model)) {
    case Family::GamiNet: {
        py::tuple r = build(interactions_table(), 1);
        form = r[0];
        // GAMI-Net's subnets take their size from their widest layer only:
        // the candidates' depth is no choice the search makes.
        py::object body = form.attr("children")[py::int_(1)];
        // The children of an ipywidgets box are a tuple, so the note is added to a list copy and
        // the whole tuple is assigned back. The assignment is also what makes the widget notice
        // the change.
        py::list rows(body.attr("children"));
        rows.append(notification(c, "info",
                                 "Only the widest layer of a subnet size counts: [40, 40] fits the same "
                                 "GAMI-Net as [40, ], so the candidates differ by width alone."));
        body.attr("children") = py::tuple(rows);
        // Items 1 and 2 are the lower and upper range inputs, as for the other families; 3 and 4
        // are the size texts of the main-effect and interaction subnets, which this family alone
        // has.
        self.attr("model_up_config") = r[1];
        self.attr("model_down_config") = r[2];
        self.attr("subnet_main_config") = r[3];
        self.attr("subnet_interaction_config") = r[4];
        break;
    }
    case Family::Ebm: {
        py::tuple r = build(interactions_table(), 0);
        form = r[0];
        self.attr("model_up_config") = r[1];
        self.attr("model_down_config") = r[2];
        break;
    }
    case Family::ReluDnn: {
        // The L1 range starts as 0.00001 to 0.01, with both ends limited to 0 through 1. Besides
        // the two range inputs this family has one text, the layer sizes, at position 3.
        py::dict table = one_range(
            "L1_regularization", range_spec("BoundedFloatText", py::float_(1e-05), py::int_(0), py::float_(1.0)),
            range_spec("BoundedFloatText", py::float_(0.01), py::int_(0), py::float_(1.0)));
        py::tuple r = build(table, 2);
        form = r[0];
        self.attr("model_up_config") = r[1];
        self.attr("model_down_config") = r[2];
        self.attr("layer_size_config") = r[3];
        break;
    }
    // The notification takes the place of the form, so the page still has its usual layout. No
    // form attributes are set here, and those of a model chosen earlier may still be on the
    // object; run_tuning therefore turns this family away before it reads them.
    case Family::None:
        form = notification(c, "warn", escaped(c, model) + " (" + escaped(c, py::str(estimator_class(experiment, model))) +
                                           ") cannot be tuned here: only EBM, GAMI-Net and ReLU-DNN models have "
                                           "tuning ranges");
        break;
    }
    py::object row = W.attr("Box")(children({c.arg("hpo_widget"), form}),
                                   "layout"_a = W.attr("Layout")("display"_a = "flex", "flex_flow"_a = "row",
                                                                 "justify_content"_a = "space-between",
                                                                 "width"_a = "100%"));
    vt::show_only(c, area, {row});
    return area;
}

// ---- tuning run -------------------------------------------------------------

const char *tuning_status(bool done) {
    return done ? "<p class=\"notification info\">Model Tuning Done</p>"
                : "<p class=\"notification info\">Model Tuning ...</p>";
}

// Click handler of RUN. It checks the inputs, turns the range form into a search space, runs
// tune_all, shows the leaderboard and replaces the registration row with one that knows the new
// parameter sets. Each check that fails leaves a message in cap_out and returns before the search
// starts.
py::object run_tuning(vt::Call &c) {
    py::object self = vt::captured(c, "panel");
    py::object model = vt::captured(c, "model");
    py::object cap_out = vt::captured(c, "cap_out");
    py::object experiment = self.attr("experiment");
    auto say = [&](const char *kind, const std::string &text) {
        vt::show_only(c, cap_out, {notification(c, kind, text)});
    };
    // A registration message of an earlier run is no outcome of this one.
    vt::clear_area(c, vt::captured(c, "register_result_out"));

    // Captures are Python objects, so the family travels as an int and is cast back here.
    // first_text is the main subnet sizes for GAMI-Net and the layer sizes for ReLU-DNN;
    // second_text is set for GAMI-Net alone. Unused texts are None.
    RangeForm form{static_cast<Family>(vt::captured(c, "family").cast<int>()), vt::captured(c, "model_up_config"), vt::captured(c, "model_down_config"),
                   vt::captured(c, "first_text"), vt::captured(c, "second_text")};
    if (form.family == Family::None) {
        say("warn", escaped(c, model) + " cannot be tuned here: only EBM, GAMI-Net and ReLU-DNN models have tuning ranges");
        return py::none();
    }
    py::object method = vt::captured(c, "tuning_method").attr("value");
    py::object metric = vt::captured(c, "tuning_metrics").attr("value");
    if (vt::equals_text(method, "Select Method")) {
        say("warn", "Please select a search method");
        return py::none();
    }
    if (vt::equals_text(metric, "Select Metrics")) {
        say("warn", "Please select a metric");
        return py::none();
    }
    py::dict space;
    // Reading the typed ranges can fail on the user's text. That is reported as a warning, before
    // config_space is stored and before any model is fitted.
    try {
        space = search_space(c, form);
    } catch (FormTextError &e) {
        say("warn", escaped(c, py::str(e.what())));
        return py::none();
    }

    // Shown before the call below because tune_all blocks until the search is over; otherwise the
    // page would give no sign that the click was taken.
    vt::show_only(c, cap_out, {vt::html(c, tuning_status(false))});
    self.attr("config_space") = space;
    py::object leaderboard, params_all;
    try {
        py::object result = experiment.attr("tune_all")(
            "model_name"_a = model, "tune_iteration"_a = vt::captured(c, "tuning_iter").attr("value"),
            "search_algorithm"_a = method, "config_space"_a = space, "scoring_metric"_a = metric);
        // Converting to a tuple accepts any iterable and raises a Python error for a result that
        // is not one. The length check then catches results of another shape before they are
        // unpacked.
        py::tuple pair(result);
        if (py::len(pair) != 2)
            throw py::value_error("tune_all returned " + std::to_string(py::len(pair)) +
                                  " items instead of a leaderboard and the tuned parameter sets");
        leaderboard = pair[0];
        params_all = pair[1];
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        say("error", "Tuning " + escaped(c, model) + " failed: " + escaped(c, py::str(vt::error_text(e))));
        // py::value_error is a C++ exception and no error_already_set, so the length check above
        // needs this handler of its own to end in the same kind of message.
        return py::none();
    } catch (py::value_error &e) {
        say("error", "Tuning " + escaped(c, model) + " failed: " + escaped(c, py::str(e.what())));
        return py::none();
    }
    // Stored once the search has succeeded, and before the check for an empty leaderboard, so the
    // page object then holds the empty result too. A search that raised leaves the earlier values
    // in place.
    self.attr("tuned_params_all") = params_all;
    self.attr("tuned_leaderboard") = leaderboard;
    if (py::len(leaderboard) == 0) {
        say("warn", "The search of " + escaped(c, model) + " returned no tuned model");
        return py::none();
    }
    py::object heading = widgets(c).attr("VBox")(children(
        {VnWidget(c).attr("divider")(), vt::html(c, "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Leaderboard</h4>")}));
    vt::show_only(c, vt::captured(c, "tune_out"), {heading, VnWidget(c).attr("table")(leaderboard, "hightlight_row"_a = 1)});
    vt::show_only(c, cap_out, {vt::html(c, tuning_status(true))});
    // The label of the top row, not its position. With an index of 7, 2, 5 the row starts at 7,
    // and Register then looks up params_all[7], so leaderboard labels and parameter sets must use
    // the same keys.
    py::object first_label = leaderboard.attr("index")[py::int_(0)];
    // register_result_out is handed over as the row's cap_out, which keeps registration messages
    // beside the row and apart from the tuning status.
    py::object row = self.attr("register_panel")(vt::captured(c, "register_result_out"), params_all, first_label, model);
    vt::show_only(c, vt::captured(c, "register_widget_out"), {row});
    return py::none();
}

// A page object that has not yet shown a tunable model has no form attributes. None stands in for
// them, so that a page for a model without ranges can still be built.
py::object attr_or_none(py::handle obj, const char *name) {
    return py::hasattr(obj, name) ? obj.attr(name) : py::object(py::none());
}

// Builds the RUN button and the areas a run writes to, and binds them with the form of this page
// into the click handler. It does not start a search itself.
py::object tune_register_panel(vt::Call &c) {
    py::object self = c.self();
    py::object model = c.arg("model");
    py::object W = widgets(c);
    py::object Output = W.attr("Output");
    // Four separate calls give four separate areas: leaderboard, tuning status, registration row
    // and registration messages. Each can then be refilled without wiping the others.
    py::object tune_out = Output(), cap_out = Output(), register_widget_out = Output(), register_result_out = Output();
    // A first row with no parameter sets, so the registration part is visible before any run.
    // run_tuning later puts a filled row into the same area.
    py::object row = self.attr("register_panel")(register_result_out, py::dict(), 0, model);
    vt::show_only(c, register_widget_out, {row});

    // The run reads the range form of this page, taken now: a later page of
    // the same object replaces the form attributes, not this page's widgets.
    Family family = family_of(self.attr("experiment"), model);
    py::object first_text = py::none(), second_text = py::none();
    // These attributes exist once tune_setting_panel has built a form of the same family, so they
    // are read per family. For EBM both texts stay None.
    if (family == Family::GamiNet) {
        first_text = self.attr("subnet_main_config");
        second_text = self.attr("subnet_interaction_config");
    } else if (family == Family::ReluDnn) {
        first_text = self.attr("layer_size_config");
    }
    py::object tune_data_f = vt::callback(c, "ModelTuningPanel.tune_register_panel.<locals>.tune_data_f", {"b"},
                                          run_tuning,
                                          {{"panel", self},
                                           {"model", model},
                                           {"tuning_method", c.arg("tuning_method")},
                                           {"tuning_metrics", c.arg("tuning_metrics")},
                                           {"tuning_iter", c.arg("tuning_iter")},
                                           {"tune_out", tune_out},
                                           {"cap_out", cap_out},
                                           {"register_widget_out", register_widget_out},
                                           {"register_result_out", register_result_out},
                                           {"model_up_config", attr_or_none(self, "model_up_config")},
                                           {"model_down_config", attr_or_none(self, "model_down_config")},
                                           {"first_text", first_text},
                                           {"second_text", second_text},
                                           {"family", py::int_(static_cast<int>(family))}});
    py::object button = with_class(
        W.attr("Button")("description"_a = "RUN", "button_style"_a = "danger", "layout"_a = vt::width_layout(c, "48%")),
        "pbtn");
    vt::on_click(button, tune_data_f);
    py::object button_box = W.attr("Box")(
        children({VnWidget(c).attr("margin_top")("20px"), button}),
        "layout"_a = W.attr("Layout")("display"_a = "flex", "flex_flow"_a = "column",
                                      "justify_content"_a = "space-between", "width"_a = "40%"));
    py::object train_out = Output();
    // The button is displayed inside train_out, so the caller can place that output in the page
    // like any other widget.
    vt::within_output(train_out, [&] { c.global("display")(button_box); });
    // display_content reads these by position: 0 and 4 are stacked as the results, 1 holds the
    // button, and 2 and 3 form the registration part.
    return py::make_tuple(tune_out, train_out, register_widget_out, register_result_out, cap_out);
}

// ---- the page -----------------------------------------------------------------

py::object display_content(vt::Call &c) {
    // Runs on a change of the model dropdown and rebuilds the page for that model. Choosing the
    // prompt entry returns at once and leaves page_out as it is.
    py::object model = c.arg("model");
    if (vt::equals_text(model, "Select Model"))
        return py::none();
    py::object self = vt::captured(c, "panel");
    py::object page_out = vt::captured(c, "tuning_panel_output");
    py::object W = widgets(c);
    py::object body;
    try {
        py::tuple basic = self.attr("tuning_basic_panel")();
        // This must come before tune_register_panel, which captures the form attributes set here.
        // In the other order the RUN button would be bound to the form of the model chosen before,
        // or to none.
        py::object settings = self.attr("tune_setting_panel")(model, basic[6]);
        py::tuple run = self.attr("tune_register_panel")(model, basic[3], basic[4], basic[5]);
        py::object V = VnWidget(c);
        // the tuned leaderboard has a column per metric: it takes the page's width
        py::object results = W.attr("Box")(children({run[0], run[4]}), "layout"_a = flex_layout(c, "column", "100%"));
        body = W.attr("Box")(children({V.attr("divider")(), settings, run[1], results, V.attr("divider")(),
                                       vt::html(c, "<h4>Register Tuned model:</h4>"), run[2], run[3]}),
                             "layout"_a = flex_layout(c, "column", "100%"));
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        body = notification(c, "error", "The tuning page of " + escaped(c, model) + " could not be built: " +
                                            escaped(c, py::str(vt::error_text(e))));
    }
    vt::show_only(c, page_out, {body});
    return py::none();
}

py::object tune_all_panel(vt::Call &c) {
    py::object out = widgets(c).attr("Output")();
    py::object fn = vt::callback(c, "ModelTuningPanel.tune_all_panel.<locals>.display_content", {"model"},
                                 display_content, {{"panel", c.self()}, {"tuning_panel_output", out}});
    // interactive observes the dropdown and calls display_content with its new value. The widget
    // it returns is not displayed; what appears comes from the separate output, which
    // display_content fills and this method returns.
    widgets(c).attr("interactive")(fn, "model"_a = c.arg("model_drop"));
    return out;
}

py::object show(vt::Call &c) {
    py::object self = c.self();
    py::object W = widgets(c);
    py::object model_drop = model_dropdown(c, self.attr("experiment"), "Select Model:", "45%");
    py::object page = self.attr("tune_all_panel")(model_drop);
    // On Colab the card takes half of the available width, elsewhere all of it.
    const char *width = vt::equals_text(self.attr("platform"), "colab") ? "50%" : "100%";
    py::object card =
        with_class(W.attr("Box")(children({model_drop, page}), "layout"_a = flex_layout(c, "column", width)), "card");
    vt::show_style_sheet();
    c.global("display")(card);
    return py::none();
}

}  // namespace

// Defines the Python class. The methods call one another through self by the names given here,
// with arguments in this order, so a renamed or reordered entry must be matched in the attr calls
// above.
void register_tuning_panel(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "ModelTuningPanel")
        .method("__init__", {"self", {"platform", none}, {"experiment", none}, {"DataSet", none}}, set_up)
        .method("register_panel", {"self", "cap_out", "tuned_params_all", "initial_index", "model"}, register_panel)
        .method("tuning_basic_panel", {"self"}, tuning_basic_panel)
        .method("tune_register_panel", {"self", "model", "tuning_method", "tuning_metrics", "tuning_iter"},
                tune_register_panel)
        .method("tune_setting_panel", {"self", "model", "hpo_widget"}, tune_setting_panel)
        .method("tune_all_panel", {"self", "model_drop"}, tune_all_panel)
        .method("show", {"self"}, show)
        .build();
}

}  // namespace trainboard
