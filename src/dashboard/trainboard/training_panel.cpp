// ModelTrainingPanel: the training page -- the model list with its settings
// forms, the RUN row and the areas a run reports in, and the registration
// row of trained models.
#include "families.hpp"
#include "panel_kit.hpp"
#include "training_run.hpp"

#include <vantrel/style.hpp>

#include <string>

namespace trainboard {

namespace {

// Copies each constructor argument to an attribute of the same name. The other methods read these
// attributes when they are called, so a panel can be constructed from its defaults alone; what a
// page needs from them is looked up while it is built.
py::object set_up(vt::Call &c) {
    py::object self = c.self();
    // Each text serves both as parameter name and as attribute name, so it has to match the
    // `__init__` signature in register_training_panel and the attributes the other methods and the
    // run read.
    for (const char *name : {"experiment", "DataSet", "model_lis", "model_name_list", "platform"})
        self.attr(name) = c.arg(name);
    return py::none();
}

// ---- registration of a trained model --------------------------------------

py::object register_model(vt::Call &c) {
    py::object self = vt::captured(c, "panel");
    py::object cap_out = vt::captured(c, "cap_out");
    py::object experiment = self.attr("experiment");
    // The dropdown widget is captured, not its value, so the choice standing at the moment of the
    // click counts.
    py::object name = vt::captured(c, "reg_feature").attr("value");
    // This entry stands for no choice; returning here keeps its text from being used as a key into
    // custom_model_dict.
    if (vt::equals_text(name, "Select Model")) {
        vt::show_only(c, cap_out, {notification(c, "warn", "Please select a model to register")});
        return py::none();
    }
    // Lookup and registration share one try, so a name that is no longer in custom_model_dict is
    // reported in cap_out in the same way as a registration that fails.
    try {
        py::object pipeline = experiment.attr("custom_model_dict")[name][py::str("pipeline")];
        experiment.attr("register_model")(pipeline, "name"_a = name, "_mlflow"_a = false);
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        vt::show_only(c, cap_out, {notification(c, "error", "Registering " + escaped(c, name) + " failed: " +
                                                          escaped(c, py::str(vt::error_text(e))))});
        return py::none();
    }
    // Kept in a variable because a board failure below shows it again beside the error: the model
    // is registered by then, and the user has to see both facts.
    py::object done = notification(c, "info", "Register " + escaped(c, name) + " Done");
    vt::show_only(c, cap_out, {done});

    // Filled inside the block and read after it, so a board error is shown in cap_out with the
    // other messages instead of in the board's own area. Empty means that the board was read.
    std::string failure;
    // The board is fetched before the area is cleared, so the previous board
    // stays until the new one is ready and whatever the call prints is
    // cleared away with it.
    vt::with_block(vt::captured(c, "d_out"), [&](py::object) {
        py::object board;
        try {
            board = experiment.attr("get_Regboard")(vt::captured(c, "metric"));
        } catch (py::error_already_set &e) {
            if (!vt::is_ordinary(e))
                throw;
            failure = vt::error_text(e);
            return py::none();
        }
        c.global("clear_output")();
        py::object heading = widgets(c).attr("VBox")(
            children({VnWidget(c).attr("divider")(),
                      vt::html(c, "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>")}));
        c.global("display")(heading);
        c.global("display")(VnWidget(c).attr("table")(board));
        return py::none();
    });
    if (!failure.empty())
        vt::show_only(c, cap_out, {done, notification(c, "error", "The board of registered models could not be read: " +
                                                                escaped(c, py::str(failure)))});
    return py::none();
}

// Builds one registration row: a dropdown of models and the button that registers the chosen one.
// train_register_panel calls it for the first page, and run_training calls it again after a run
// that trained something, showing the new row in the same area. `metric` is a plain value, so a
// row keeps the metric it was built with.
py::object register_panel(vt::Call &c) {
    py::object self = c.self();
    py::object W = widgets(c);
    py::object reg_feature = model_dropdown(c, self.attr("experiment"), "Model Name:", "55%");
    // The capture names are the texts register_model asks for; renaming one here without the other
    // breaks the click, not the building of the page.
    py::object register_m = vt::callback(c, "ModelTrainingPanel.register_panel.<locals>.register_m", {"b"},
                                         register_model,
                                         {{"panel", self},
                                          {"reg_feature", reg_feature},
                                          {"cap_out", c.arg("cap_out")},
                                          {"d_out", c.arg("d_out")},
                                          {"metric", c.arg("metric")}});
    py::object reg_butt = with_class(W.attr("Button")("description"_a = "Register", "disabled"_a = false,
                                                      "button_style"_a = "danger", "layout"_a = vt::width_layout(c, "40%")),
                                     "pbtn");
    vt::on_click(reg_butt, register_m);
    return W.attr("HBox")(children({reg_feature, reg_butt}),
                          "layout"_a = W.attr("Layout")("align_items"_a = "center",
                                                        "justify_content"_a = "space-between", "width"_a = "100%"));
}

// ---- the RUN row and the areas of a run -----------------------------------

py::object train_register_panel(vt::Call &c) {
    py::object self = c.self();
    py::object W = widgets(c);
    py::object Output = W.attr("Output");
    // The areas are created first because both the registration row and the RUN callback capture
    // them. A run shows its leaderboard in out_c, its progress bar in prog_out, its messages in
    // out_cap and the new registration row in reg_out. train_out_mute takes the printed output of
    // the experiment's calls.
    py::object out_c = Output(), out_d = Output(), out_cap = Output(), prog_out = Output(), reg_out = Output(),
               reg_res_out = Output(), train_out_mute = Output();

    // A data set not prepared yet has no metrics: the page still builds, and
    // RUN says what is missing.
    py::list metrics;
    try {
        metrics = py::list(self.attr("DataSet").attr("scoring"));
    } catch (py::error_already_set &e) {
        // Errors outside Python's Exception, such as KeyboardInterrupt, still pass through. For
        // the others `metrics` stays the empty list, because the assignment happens after the
        // attribute was read and converted.
        if (!e.matches(PyExc_Exception))
            throw;
    }
    // An empty list has no first element to take, and a dropdown without options accepts None as
    // its value. Both branches are cast to py::object so that the conditional has one type.
    py::object first = metrics.empty() ? py::object(py::none()) : py::object(metrics[0]);
    py::object train_metrics =
        W.attr("Dropdown")("options"_a = metrics, "value"_a = first, "description"_a = "Rank Metric:",
                           "disabled"_a = false, "style"_a = vt::initial_style(), "layout"_a = vt::width_layout(c, "55%"));
    // The row is handed the metric's current value, whereas the RUN callback below captures the
    // dropdown itself and so follows later changes of the choice.
    py::object row = self.attr("register_panel")(reg_res_out, out_c, train_metrics.attr("value"));
    vt::show_only(c, reg_out, {row});

    py::object train_data_f = vt::callback(c, "ModelTrainingPanel.train_register_panel.<locals>.train_data_f", {"b"},
                                           run_training,
                                           {{"panel", self},
                                            {"model_to_train", c.arg("model_to_train")},
                                            {"model_config_dict", c.arg("model_config_dict")},
                                            {"model_tuning_name_dict", c.arg("model_tuning_name_dict")},
                                            {"train_metrics", train_metrics},
                                            {"out_c", out_c},
                                            {"out_d", out_d},
                                            {"out_cap", out_cap},
                                            {"prog_out", prog_out},
                                            {"reg_out", reg_out},
                                            {"reg_res_out", reg_res_out},
                                            {"train_out_mute", train_out_mute}});
    py::object train_button = with_class(
        W.attr("Button")("description"_a = "RUN", "button_style"_a = "danger", "layout"_a = vt::width_layout(c, "40%")),
        "pbtn");
    vt::on_click(train_button, train_data_f);
    py::object run_button = W.attr("HBox")(
        children({train_metrics, train_button}),
        "layout"_a = W.attr("Layout")("display"_a = "flex", "flex_flow"_a = "row", "align_items"_a = "center",
                                      "justify_content"_a = "space-between", "width"_a = "100%"));
    py::object train_but = Output();
    vt::within_output(train_but, [&] { c.global("display")(run_button); });
    // train_all_panel picks these by position: 0 the RUN row, 1 the registration row, 2 the
    // registration messages, 3 the run's messages, 4 the leaderboard, 5 the board of registered
    // models, 6 the progress bar. train_out_mute is left out and so gets no place on the page.
    return py::make_tuple(train_but, reg_out, reg_res_out, out_cap, out_c, out_d, prog_out);
}

// ---- the model list and its settings forms --------------------------------

py::dict table_of(std::initializer_list<std::pair<const char *, py::object>> rows) {
    // A Python dict keeps insertion order, so the rows stay in the order they are listed in; a row
    // name given twice would keep its first place but take the later value.
    py::dict t;
    for (const auto &r : rows)
        t[r.first] = r.second;
    return t;
}

// Describes one input as a widget kind and its argument list. bounded_int(10, 0, 100), for
// instance, yields ["BoundedIntText", [10, 0, 100]].
py::list spec(const char *kind, std::initializer_list<py::object> args) {
    py::list a;
    for (const auto &x : args)
        a.append(x);
    py::list s;
    s.append(kind);
    s.append(a);
    return s;
}

// The order is initial value, lower bound, upper bound; the BoundedFloatText rows below follow it
// too.
py::list bounded_int(long value, long lo, long hi) {
    return spec("BoundedIntText", {py::int_(value), py::int_(lo), py::int_(hi)});
}

// The value is real content that a run reads; the placeholder is a hint shown while the field is
// empty and does not count as input.
py::list text(const char *value, const char *placeholder) { return spec("Text", {py::str(value), py::str(placeholder)}); }

// The row names are also the keys training_settings looks the inputs up by, under the model key
// "ebm". A row renamed or dropped here has to be changed there as well, or RUN fails at the
// lookup.
py::dict ebm_table() {
    return table_of({{"n_interactions", bounded_int(10, 0, 100)},
                     {"Outer_bags", bounded_int(8, 0, 100)},
                     {"Inner_bags", bounded_int(0, 0, 100)},
                     {"Max_bins", bounded_int(256, 0, 10000)},
                     {"Max_interaction_bins", bounded_int(32, 0, 1000)}});
}

// Max_epochs and Learning_rates are free texts because each holds three numbers, one per training
// stage; the initial texts show the form, as in "1000, 1000, 1000". The layer sizes are texts too,
// since a list has no fixed length.
py::dict gaminet_table() {
    const char *features = "1,2... or \"f1\",\"f2\"...";
    return table_of({{"n_interactions", bounded_int(10, 0, 100)},
                     {"Batch_size", bounded_int(1000, 1, 10000)},
                     {"Feature_increasing", text("", features)},
                     {"Feature_decreasing", text("", features)},
                     {"Subnet1_size", text("[20,]", "[40,40]...")},
                     {"Subnet2_size", text("[20,20]", "[40,40]...")},
                     {"Max_epochs", text("1000, 1000, 1000", "1000, 1000, 1000")},
                     {"Learning_rates", text("1e-3, 1e-3, 1e-4", "1e-3, 1e-3, 1e-4")},
                     {"Random_state", bounded_int(0, 0, 10000)}});
}

// This model takes a single epoch count and a single learning rate, so bounded number fields serve
// here where the GAMI-Net form has texts. Layer_sizes is the one row that training_settings has to
// parse.
py::dict reludnn_table() {
    return table_of({{"Layer_sizes", text("[40,40]", "")},
                     {"Max_epochs", bounded_int(1000, 1, 100000)},
                     {"Learning_rate", spec("BoundedFloatText", {py::float_(0.001), py::int_(0), py::int_(1)})},
                     {"Batch_size", bounded_int(500, 1, 100000)},
                     {"L1_regularization", spec("BoundedFloatText", {py::float_(0.00001), py::int_(0), py::int_(1)})},
                     {"Early_stop_epochs", bounded_int(20, 1, 10000)},
                     {"Random_state", bounded_int(0, 0, 10000)}});
}

// GAMI-Net fits each of its stages as a convex problem on all training rows
// at once: batch size, learning rates and seed reach the estimator but change
// nothing, so their rows are shown disabled, and the note says which other
// settings count only in part.
const char *const gaminet_inert_rows[] = {"Batch_size", "Learning_rates", "Random_state"};

// The first sentence repeats the names in gaminet_inert_rows, so a change to that list has to be
// made here too.
const char *const gaminet_note =
    "Batch_size, Learning_rates and Random_state take no effect: each stage of GAMI-Net is fitted exactly on "
    "all training rows, with no step size and no randomness. Max_epochs limits the stages of a classifier, "
    "and of a regressor only when a feature is monotone. Of Subnet1_size and Subnet2_size only the widest "
    "layer counts.";

// `form` is what train_panel returned: item 0 the form's widget, item 1 the name field, item 2 the
// input widgets by row name. The tuple is passed by value but refers to the same widgets, so the
// changes appear in the form the page shows.
void mark_gaminet_form(const vt::Call &c, py::tuple form) {
    py::object inputs = form[2];
    for (const char *row : gaminet_inert_rows)
        inputs[py::str(row)].attr("disabled") = true;
    // The note goes into the second child of the form's widget, which therefore needs at least two
    // children, the second being a container itself.
    py::object inner = form[0].attr("children")[py::int_(1)];
    // The children are copied, extended and assigned back as a whole, because the widget library
    // passes on a change of children when the attribute is assigned.
    py::list kids(inner.attr("children"));
    kids.append(notification(c, "info", gaminet_note));
    inner.attr("children") = py::tuple(kids);
}

// One gear shows its model's form, or hides it when it is the form shown.
vt::Body gear_for(const std::string &key) {
    // The key is captured as a string copy, so the callback does not depend on the loop variable
    // in add_model. last_but holds the key of the form shown, or 0 for none. Clicking "ebm" shows
    // its form, "gaminet" then replaces it, and "gaminet" again clears the area and sets 0, so the
    // next click shows a form again.
    return [key](vt::Call &c) {
        py::object self = vt::captured(c, "panel");
        py::object area = vt::captured(c, "config_output");
        if (vt::equals_text(self.attr("last_but"), key.c_str())) {
            vt::within_output(area, [&] {
                self.attr("last_but") = py::int_(0);
                c.global("clear_output")();
            });
        } else {
            self.attr("last_but") = py::str(key);
            vt::show_only(c, area, {vt::captured(c, "model_content_dict")[py::str(key)]});
        }
        return py::object(py::none());
    };
}

py::tuple add_model(const vt::Call &c, py::object self, py::object model_dict, py::object config_output) {
    // These have to cover the keys of model_dict, because the loop below looks up a callback in
    // click_dict for each of them.
    const char *keys[] = {"ebm", "gaminet", "reludnn"};
    py::dict click_dict;
    for (const char *key : keys) {
        std::string fn = std::string(key) + "_button_clicked";
        click_dict[key] = vt::callback(c, "ModelTrainingPanel.train_box_panel.<locals>.add_model.<locals>." + fn, {"b"},
                                       gear_for(key),
                                       {{"panel", self}, {"config_output", config_output}, {"model_content_dict", model_dict}});
    }
    self.attr("click_dict") = click_dict;

    py::object W = widgets(c);
    py::dict model_to_train;
    py::list rows;
    // Looked up by model key below, so model_name_list has to work as a mapping from key to the
    // label shown.
    py::object names = self.attr("model_name_list");
    for (py::handle key : model_dict) {
        // The entry is filed before it is filled; both names refer to one dict, so the later
        // additions are seen through model_to_train. A run reads "check" from it to find the
        // ticked models.
        py::dict entry;
        model_to_train[key] = entry;
        // Boxes start ticked, so pressing RUN on an untouched page trains all the listed models.
        py::object check = W.attr("Checkbox")("value"_a = true, "description"_a = names[key], "indent"_a = false,
                                              "layout"_a = vt::width_layout(c, "100%"));
        entry["check"] = check;
        // "cog": the widget library adds the icon font's "fa-" prefix itself.
        py::object button = W.attr("Button")("description"_a = "",
                                             "layout"_a = W.attr("Layout")("width"_a = "35px", "height"_a = "25px"),
                                             "button_style"_a = "danger", "icon"_a = "cog");
        entry["button"] = button;
        with_class(button, "pbtn");
        vt::on_click(button, click_dict[key]);
        py::object box = W.attr("HBox")(children({check, button}),
                                        "layout"_a = W.attr("Layout")("display"_a = "flex", "flex_flow"_a = "row",
                                                                      "align_items"_a = "center", "width"_a = "100%"));
        entry["box"] = box;
        with_class(box, "list-item");
        rows.append(box);
    }
    // The rows are wrapped in a dict under the integer 0, which is how train_box_panel takes them
    // out again.
    py::dict model_box_lis;
    model_box_lis[py::int_(0)] = rows;
    return py::make_tuple(model_to_train, model_box_lis, config_output);
}

py::object train_box_panel(vt::Call &c) {
    py::object self = c.self();
    // Reset together with the new, empty area: a key left from an earlier page would make the
    // first click on that gear hide a form instead of showing it.
    self.attr("last_but") = py::int_(0);
    py::object config_output = widgets(c).attr("Output")();

    py::object model_lis = self.attr("model_lis");
    py::object names = self.attr("model_name_list");
    // Position ties everything together here: model_lis has to hold EBM, GAMI-Net and ReLU-DNN in
    // that order, as do `tables`, `forms` and `keys`. An entry of model_lis picks the form's
    // title, while the same index picks its rows and the key its widgets are filed under.
    py::dict tables[] = {ebm_table(), gaminet_table(), reludnn_table()};
    py::tuple forms[3];
    for (int i = 0; i < 3; ++i) {
        py::object key = model_lis[py::int_(i)];
        py::object panel = c.global("ModelParameterPanel")(names[key], tables[i]);
        forms[i] = panel.attr("train_panel")();
    }
    // Index 1 is GAMI-Net, the one form with the rows named in gaminet_inert_rows.
    mark_gaminet_form(c, forms[1]);
    const char *keys[] = {"ebm", "gaminet", "reludnn"};
    // The three dicts split each form by use: the name fields for filing models, the input widgets
    // for training_settings, and the whole form for the gears to show.
    py::dict model_tuning_name_dict, model_config_dict, model_content_dict;
    for (int i = 0; i < 3; ++i)
        model_tuning_name_dict[keys[i]] = forms[i][1];
    for (int i = 0; i < 3; ++i)
        model_config_dict[keys[i]] = forms[i][2];
    for (int i = 0; i < 3; ++i)
        model_content_dict[keys[i]] = forms[i][0];

    py::tuple added = add_model(c, self, model_content_dict, config_output);
    py::object model_box_0 = with_class(
        widgets(c).attr("Box")(added[1][py::int_(0)],
                               "layout"_a = widgets(c).attr("Layout")("display"_a = "flex", "flex_flow"_a = "column",
                                                                      "align_items"_a = "center", "width"_a = "99%")),
        "list");
    // train_all_panel expects five items in this order and hands the last three to
    // train_register_panel as its arguments.
    return py::make_tuple(model_box_0, config_output, added[0], model_config_dict, model_tuning_name_dict);
}

// ---- the page -------------------------------------------------------------

py::object train_all_panel(vt::Call &c) {
    py::object self = c.self();
    py::object W = widgets(c);
    vt::show_style_sheet();
    // Called through the Python object, so a subclass may replace the method. That is why the
    // length is checked: a result of another size ends in a message naming the method instead of
    // an index error further down.
    py::tuple box = self.attr("train_box_panel")();
    if (py::len(box) != 5)
        throw py::value_error("train_box_panel must return 5 items, got " + std::to_string(py::len(box)));
    py::tuple run = self.attr("train_register_panel")(box[2], box[3], box[4]);
    if (py::len(run) != 7)
        throw py::value_error("train_register_panel must return 7 items, got " + std::to_string(py::len(run)));
    py::object title = vt::html(c, "<h4 style='margin: 10px 0px;'>Choose Model</h4>");
    py::object register_title = vt::html(c, "<h4 style='margin-top: 0px;'>Register Trained Model</h4>");
    py::object left = W.attr("Box")(children({title, box[0], run[0]}), "layout"_a = flex_layout(c, "column", "50%"));
    py::object right = with_class(W.attr("Box")(children({box[1]}), "layout"_a = flex_layout(c, "column", "48%")),
                                  "fix-config-from-overflow");
    // The platform decides just the width of the upper part and the style class of the
    // registration area; a platform of None takes the same branch as other texts that are not
    // "colab".
    bool colab = vt::equals_text(self.attr("platform"), "colab");
    py::object model_config = W.attr("Box")(
        children({left, right}),
        "layout"_a = W.attr("Layout")("display"_a = "flex", "flex_flow"_a = "row",
                                      "justify_content"_a = "space-between", "width"_a = colab ? "80%" : "99%"));
    py::object reg_out = run[1];
    reg_out.attr("add_class")(colab ? "register-btn-colab" : "register-btn");
    py::object V = VnWidget(c);
    // From top to bottom: the model list with its form, the leaderboard, the progress bar and the
    // run's messages; below the divider the registration row, its messages and the board of
    // registered models.
    py::object model_up = W.attr("VBox")(children({model_config, V.attr("margin_top")("20px"), run[4], run[6], run[3],
                                                   V.attr("margin_top")("15px"), V.attr("divider")(), register_title,
                                                   reg_out, V.attr("margin_top")("10px"), run[2], run[5]}));
    return with_class(model_up, "card");
}

}  // namespace

// The method names and the order of their parameters matter inside this code as well:
// train_all_panel, train_register_panel and run_training call the other methods by name with
// positional arguments.
void register_training_panel(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "ModelTrainingPanel")
        .method("__init__",
                {"self", {"platform", none}, {"experiment", none}, {"DataSet", none}, {"model_lis", py::list()},
                 {"model_name_list", py::list()}},
                set_up)
        .method("register_panel", {"self", "cap_out", "d_out", "metric"}, register_panel)
        .method("train_register_panel", {"self", "model_to_train", "model_config_dict", "model_tuning_name_dict"},
                train_register_panel)
        .method("train_box_panel", {"self"}, train_box_panel)
        .method("train_all_panel", {"self"}, train_all_panel)
        .build();
}

}  // namespace trainboard
