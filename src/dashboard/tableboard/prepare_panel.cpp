// The data preparation panel: target, task type, folds, test ratio and seed,
// a default preparation while the panel is built and one per UPDATE click.
#include "panel_common.hpp"
#include "distinct_count.hpp"

#include <vantrel/arrays.hpp>
#include <vantrel/style.hpp>

#include <vector>

namespace tableboard {

using namespace pybind11::literals;

namespace {

// Instance attributes that run_preparation assigns. record_of and restore_record both walk this
// list, so a setting newly assigned there must be added here as well, or it would keep its new
// value after a failed run.
const char *const kRecord[] = {"inact_lis", "target_f", "task_type", "cv_fold", "test_ratio", "random_state"};

// The controls and areas one preparation reads and writes.
struct PreparePanel {
    // captured_by fills these by position, so the order of the fields and the order of its
    // initialisers must stay the same; all are Python objects, and a swap would compile without
    // complaint.
    py::object prepare_target, prepare_type, cv, holdout, ranseed, cap_out, config_out;

    // Collects the panel's widgets from the captures of a callback. Each string here must match a
    // key in the capture list that data_prepare_panel hands to vt::callback.
    static PreparePanel captured_by(const Call &c) {
        return {vt::captured(c, "prepare_target"), vt::captured(c, "prepare_type"),
                vt::captured(c, "cv"),             vt::captured(c, "holdout"),
                vt::captured(c, "ranseed"),        vt::captured(c, "cap_out"),
                vt::captured(c, "config_out")};
    }
};

// Distinct present values of the columns named `target`, counted together
// (0 when no column bears the name); counting stops past two.
std::ptrdiff_t target_classes(const Call &c, py::handle data_set, py::handle target) {
    // Positions are gathered instead of selecting by name, since more than one column may bear the
    // target's name and each of them has to be counted.
    py::list positions;
    Py_ssize_t j = 0;
    for (py::handle name : data_set.attr("columns")) {
        if (name.equal(target))
            positions.append(j);
        ++j;
    }
    if (positions.empty())
        return 0;
    // Indexing with a list of positions keeps the block two-dimensional even for a single match,
    // which the loop over shape(1) below depends on.
    py::object block = data_set.attr("data")[py::make_tuple(vt::all_rows(), positions)];
    // numpy's kind codes: b is boolean, i and u are signed and unsigned integers, f is floating
    // point. These are counted as doubles, with NaN standing for a missing value.
    std::string kind = py::str(block.attr("dtype").attr("kind"));
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f") {
        vt::F64Array values = vt::as_f64(block);
        std::vector<vt::VecView> columns;
        for (py::ssize_t k = 0; k < values.shape(1); ++k)
            columns.push_back(vt::column(values, k));
        // Limit 2 is enough to tell two classes from more: a target with ten classes yields 3, so
        // a result above 2 means only "more than two".
        return distinct_present(columns.data(), (std::ptrdiff_t)columns.size(), 2);
    }
    // Text and mixed columns: the same count through pandas, missing values left out.
    py::object pd = c.global("pd");
    py::object flat = block.attr("ravel")();
    // Missing values are dropped before unique, which would otherwise report them as a value of
    // their own. A text column with yes, no and None then counts 2. This branch has no limit and
    // returns the full count.
    py::object present = flat[pd.attr("notna")(flat)];
    return (std::ptrdiff_t)py::len(pd.attr("unique")(present));
}

// Shows the refusal when a classification target has not exactly two classes.
bool two_classes(const Call &c, py::handle data_set, py::handle target, py::object cap_out) {
    // The count is exact up to 2 and may be cut short above that, which is why the message for
    // more classes gives no number while the one for 0 or 1 does.
    std::ptrdiff_t n = target_classes(c, data_set, target);
    if (n == 2)
        return true;
    if (n > 2)
        show_message(c, cap_out, "notification error", "Not support multiclass task for now");
    else
        show_message(c, cap_out, "notification error",
                     "Classification needs a target of two classes; \"" + vt::escape_html(target) +
                         "\" has " + std::to_string(n));
    return false;
}

// The settings record as it stands, to put back when a preparation fails.
py::dict record_of(py::handle self) {
    // An attribute that does not exist yet is left out instead of being stored as None, so that
    // restore_record can tell "not set" from a real value.
    py::dict kept;
    for (const char *n : kRecord)
        if (py::hasattr(self, n))
            kept[py::str(n)] = self.attr(n);
    return kept;
}

// Undoes the assignments of a failed run. An attribute absent from the saved record is deleted,
// not set to None, because config_panel uses hasattr to decide whether a preparation has been
// recorded.
void restore_record(py::handle self, const py::dict &kept) {
    for (const char *n : kRecord) {
        if (kept.contains(n))
            self.attr(n) = kept[py::str(n)];
        else if (py::hasattr(self, n))
            py::delattr(self, n);
    }
}

// A new list of the entries (py::list of a list would be the same object).
py::list list_copy(py::handle items) {
    // PySequence_List returns a new reference, or null with the Python error set. The null case is
    // thrown as that error; otherwise reinterpret_steal takes over the reference without adding
    // another.
    PyObject *copy = PySequence_List(items.ptr());
    if (!copy)
        throw py::error_already_set();
    return py::reinterpret_steal<py::list>(copy);
}

// The data set's own state: its steps rebind their attributes, so a shallow
// copy of them is enough to undo a preparation that failed half way.
py::object data_set_state(py::handle data_set) {
    // None stands for an object without a __dict__; restore_data_set then has nothing to put back.
    return py::hasattr(data_set, "__dict__") ? data_set.attr("__dict__").attr("copy")() : py::none();
}

// Refills the existing dictionary in place. Clearing it first matters: update alone would bring
// back the old values but leave behind attributes that the failed steps had added.
void restore_data_set(py::handle data_set, py::handle state) {
    if (state.is_none())
        return;
    py::object d = data_set.attr("__dict__");
    d.attr("clear")();
    d.attr("update")(state);
}

// The preparation steps with success message `done`; a step the data set
// refuses leaves the data set and the settings record as they were and is
// reported in the message area.
bool run_preparation(const Call &c, py::handle self, const PreparePanel &p, const char *done) {
    // Both snapshots must be taken before the first assignment in the try block, because the steps
    // there change the instance as well as the data set.
    py::object data_set = data_set_of(self);
    py::dict record_before = record_of(self);
    py::object state_before = data_set_state(data_set);
    py::object exclude = self.attr("exclude_lis");
    try {
        // The record and the data set each get their own copy of the exclusions. The exclude
        // callback of the summary panel appends to exclude_lis in place, and a shared list would
        // change the recorded settings without a new preparation.
        self.attr("inact_lis") = list_copy(exclude);
        self.attr("target_f") = p.prepare_target.attr("value");
        self.attr("task_type") = p.prepare_type.attr("value");
        // The data set's three calls and the record's assignments count as one unit: if
        // prepare_splits throws, the results of data_prepare and preprocessing are rolled back
        // too.
        data_set.attr("data_prepare")("inactive_feature"_a = list_copy(exclude),
                                      "target_feature"_a = p.prepare_target.attr("value"),
                                      "task_type"_a = p.prepare_type.attr("value"));
        data_set.attr("preprocessing")("normalize_strategy"_a = "minmax");
        self.attr("cv_fold") = p.cv.attr("value");
        self.attr("test_ratio") = p.holdout.attr("value");
        self.attr("random_state") = p.ranseed.attr("value");
        data_set.attr("prepare_splits")("test_ratio"_a = p.holdout.attr("value"),
                                        "cv_fold"_a = p.cv.attr("value"),
                                        "random_state"_a = p.ranseed.attr("value"));
    } catch (py::error_already_set &e) {
        // Restoring comes before the kind of exception is examined, so one that is rethrown also
        // leaves the old state in place. Only ordinary exceptions end as a message in the panel.
        restore_data_set(data_set, state_before);
        restore_record(self, record_before);
        if (!vt::is_ordinary(e))
            throw;
        show_message(c, p.cap_out, "notification error", error_text(e));
        return false;
    }
    show_message(c, p.cap_out, "notification info", done);
    // config_panel displays its table instead of returning it, so it has to run inside the output
    // area. It is called through the instance and reads the record written above, hence its place
    // after the try block.
    vt::replace_output(c, p.config_out, [&] { self.attr("config_panel")(); });
    return true;
}

// Runs on each UPDATE click. Both early returns happen before anything is assigned, so the last
// successful preparation and its settings table stay valid.
py::object click_prepare(Call &c) {
    py::object self = vt::captured(c, "self");
    PreparePanel p = PreparePanel::captured_by(c);
    py::object target = p.prepare_target.attr("value");
    py::object task = p.prepare_type.attr("value");
    // Without this check the prompt's own text would be passed on as the name of a target or as a
    // task type.
    if (shows_prompt(p.prepare_target) || shows_prompt(p.prepare_type)) {
        show_message(c, p.cap_out, "notification warn", "Select a target variable and a task type first");
        return py::none();
    }
    // Classes are counted only for Classification; a regression target may have any number of
    // distinct values. two_classes has already shown the reason when it returns false.
    if (vt::equals_text(task, "Classification") && !two_classes(c, data_set_of(self), target, p.cap_out))
        return py::none();
    // The returned flag is not needed, as run_preparation reports success and failure in cap_out
    // itself.
    run_preparation(c, self, p, "Update Data Preparation Done");
    return py::none();
}

py::object column_box(const Call &c, std::initializer_list<py::object> children, vt::Kws layout) {
    return vt::box(c, "VBox", children, {{"layout", vt::layout(c, layout)}});
}

}  // namespace

// Builds the form and runs a default preparation before returning it. The order matters: the
// inputs and output areas must exist first, because run_preparation takes its settings from the
// widgets and writes its messages and table into the areas. The UPDATE button is wired up only
// afterwards.
py::object data_prepare_panel(Call &c) {
    py::object self = c.self();
    py::object data_set = data_set_of(self);
    if (!py::hasattr(self, "exclude_lis"))
        throw py::attribute_error("data_prepare_panel() reads the exclusion list of the summary panel: "
                                  "build data_summary_panel() first");
    py::object exclude = self.attr("exclude_lis");
    py::object VnWidget = c.global("VnWidget");
    vt::show_style_sheet();
    py::dict initial = vt::initial_style();

    // The prompt has to stay at position 0, where shows_prompt looks for it. Columns A, B, C with
    // B excluded give Select, A, C, so the default index is 3 - 1 = 2 and C becomes the target.
    // With every column excluded the index is 0, the prompt itself.
    py::list options;
    options.append("Select");
    for (py::handle name : data_set.attr("columns"))
        if (!exclude.contains(name))
            options.append(name);

    PreparePanel p;
    p.cap_out = vt::widget(c, "Output");
    p.prepare_type = vt::widget(c, "Dropdown",
                                {{"options", py::make_tuple("Task Type", "Classification", "Regression")},
                                 {"value", "Task Type"},
                                 {"disabled", false},
                                 {"style", initial}});
    // Chosen by position: the last column may bear the prompt's text.
    p.prepare_target = vt::widget(c, "Dropdown", {{"options", options},
                                                  {"index", py::int_(py::len(options) - 1)},
                                                  {"disabled", false},
                                                  {"style", initial}});
    p.config_out = vt::widget(c, "Output");
    p.cv = vt::widget(c, "BoundedIntText", {{"value", 5},
                                            {"min", 0},
                                            {"max", 10},
                                            {"step", 1},
                                            {"disabled", false},
                                            {"style", initial},
                                            {"layout", vt::width_layout(c, "auto")}});
    // No bounds are given here, so the ipywidgets defaults of 0 and 100 limit the seed that can be
    // entered.
    p.ranseed = vt::widget(c, "BoundedIntText",
                           {{"value", 0},
                            {"disabled", false},
                            {"style", initial},
                            {"layout", vt::layout(c, {{"width", "auto"}, {"justify_content", "flex-end"}})}});
    p.holdout = vt::widget(c, "BoundedFloatText", {{"value", 0.2},
                                                   {"min", 0},
                                                   {"max", 1},
                                                   {"step", 0.01},
                                                   {"disabled", false},
                                                   {"style", initial},
                                                   {"layout", vt::width_layout(c, "auto")}});

    py::object target = p.prepare_target.attr("value");
    // The dropdown shows the prompt at this point only if no column was left to offer. The panel
    // is still built and returned, with the warning in its message area.
    if (shows_prompt(p.prepare_target)) {
        show_message(c, p.cap_out, "notification warn",
                     "Every attribute is excluded: there is no target variable to prepare");
    } else if (vt::equals_text(data_set.attr("meta_info")[target]["type"], "numerical")) {
        // The dropdown must be set before the run, because run_preparation reads the task type
        // from the widget and takes no argument for it.
        p.prepare_type.attr("value") = "Regression";
        run_preparation(c, self, p, "Default Data Preparation Done");
    } else {
        p.prepare_type.attr("value") = "Classification";
        // A default target with, say, three classes shows the refusal and skips the run. The panel
        // still appears, and another target can be chosen and prepared with UPDATE.
        if (two_classes(c, data_set, target, p.cap_out))
            run_preparation(c, self, p, "Default Data Preparation Done");
    }

    py::object split = vt::widget(c, "Button", {{"description", "UPDATE"},
                                                {"button_style", "danger"},
                                                {"layout", vt::width_layout(c, "100%")}});
    vt::add_class(split, "pbtn");
    // The captures hold the very widgets placed in the form below, so the handler reads what they
    // contain at the time of the click, not at the time of building.
    vt::on_click(split, vt::callback(c, "Tableboard.data_prepare_panel.<locals>.click_prepare", {"b"},
                                     click_prepare,
                                     {{"self", self},
                                      {"prepare_target", p.prepare_target},
                                      {"prepare_type", p.prepare_type},
                                      {"cv", p.cv},
                                      {"holdout", p.holdout},
                                      {"ranseed", p.ranseed},
                                      {"cap_out", p.cap_out},
                                      {"config_out", p.config_out}}));

    py::object target_label = vt::html(c, "<p>Target Variable:</p>");
    py::object type_label = vt::html(c, "<p>Task Type:</p>");
    py::object cv_label = vt::html(c, "<p>CV Folds:</p>");
    py::object holdout_label = vt::html(c, "<p>Test Ratio:</p>");
    py::object random_seed_label = vt::html(c, "<p>Random Seed:</p>");

    // A label column is never narrower than its longest label, so that no
    // label breaks over two lines beside its input.
    py::object label_left = column_box(c, {target_label, cv_label}, {{"width", "100px"}, {"min_width", "max-content"}});
    // Labels and inputs are matched only by their order within neighbouring columns: the target
    // dropdown sits beside the first label and the fold count beside the second. Reordering one
    // column means reordering the other.
    py::object input_left = column_box(c, {p.prepare_target, p.cv}, {{"width", "15%"}});
    py::object label_mid = column_box(c, {type_label, holdout_label}, {{"width", "70px"}, {"min_width", "max-content"}});
    py::object input_mid = column_box(c, {p.prepare_type, p.holdout}, {{"width", "15%"}});
    py::object right_widgets_label =
        column_box(c, {random_seed_label},
                   {{"width", "100px"}, {"min_width", "max-content"}, {"justify_content", "flex-end"}});
    py::object ranseed_widgets = column_box(c, {p.ranseed}, {{"width", "15%"}, {"justify_content", "flex-end"}});
    py::object update_btn =
        column_box(c, {split}, {{"align_items", "center"}, {"justify_content", "flex-end"}});
    vt::add_class(update_btn, "split-btn");

    py::object forms = vt::box(c, "HBox",
                               {label_left, input_left, vt::margin_right(c, "10px"), label_mid,
                                input_mid, vt::margin_right(c, "10px"), right_widgets_label,
                                ranseed_widgets, vt::margin_right(c, "10px"), update_btn},
                               {{"layout", vt::width_layout(c, "100%")}});
    vt::add_class(forms, "form");

    // Both output areas may already hold the result of the default preparation when they are
    // placed here.
    py::object prepare_all = vt::box(c, "VBox", {forms, VnWidget.attr("divider")(), p.config_out, p.cap_out});
    vt::add_class(prepare_all, "input-width-with-parent");
    return prepare_all;
}

}  // namespace tableboard
