// The data summary panel: the numerical and categorical summary tables, the
// data shape, the type-change row and the exclusion row with their callbacks.
#include "panel_common.hpp"

#include <vantrel/style.hpp>

namespace tableboard {

using namespace pybind11::literals;

namespace {

// Prefix for the callbacks' qualified names, in the form Python gives to functions nested in a
// method.
const char *const kQual = "Tableboard.data_summary_panel.<locals>.";

// The stylesheet link of the icon font behind the history buttons.  Only a
// link pinned with an integrity hash is placed; without one the buttons
// still show the icon font the notebook front end ships.
void show_icon_font_link(const Call &c) {
    py::object css = py::module_::import("vantrel.dashboard.css");
    // The default of None makes a css module without this attribute behave like one whose link is
    // None: nothing is displayed.
    py::object link = py::getattr(css, "font_awesome_link", py::none());
    if (!link.is_none())
        vt::display(c, c.global("widgets").attr("HTML")(link));
}

// One flag per row of a summary frame: whether the name in its first column
// is among the excluded ones.
py::object exclusion_flags(py::handle self, py::handle frame) {
    // Takes the first column by position, so its header does not matter. Names age, sex, income
    // with sex excluded give False, True, False, in the row order that the table needs.
    py::object names = frame.attr("iloc")[py::make_tuple(vt::all_rows(), 0)];
    return names.attr("isin")(self.attr("exclude_lis")).attr("tolist")();
}

// Under a summary table without rows, a line that says so: a frame of text
// columns only has no numerical attribute, and a bare header reads as a
// table that failed to fill.
void say_when_empty(const Call &c, py::handle frame, const char *kind) {
    if (py::len(frame) == 0)
        vt::display(c, vt::paragraph(c, "notification info", std::string("The data set has no ") + kind +
                                                                 " attribute"));
}

// Takes the name of an instance attribute instead of a frame, so numerical_df and categorical_df
// must be up to date before this is called. The exclusion flags are worked out again on each
// redraw.
void redraw_table(const Call &c, py::handle self, py::object area, const char *frame_attr, const char *kind) {
    vt::replace_output(c, std::move(area), [&] {
        py::object frame = self.attr(frame_attr);
        py::object flags = exclusion_flags(self, frame);
        vt::display(c, c.global("VnWidget").attr("table")(frame, "exclude_list"_a = flags));
        say_when_empty(c, frame, kind);
    });
}

// Looks up the two output areas among the captures, so every callback that leads here has to
// capture numer and cate.
void redraw_tables(const Call &c, py::handle self) {
    redraw_table(c, self, vt::captured(c, "numer"), "numerical_df", "numerical");
    redraw_table(c, self, vt::captured(c, "cate"), "categorical_df", "categorical");
}

// Reads the summary afresh into the instance and redraws both tables; an
// error of the data set is reported in the message area, and a success
// empties it: it shows the outcome of the last action only.
bool refresh_summary(const Call &c, py::handle self) {
    // Only the summary call is inside the try block. If it fails, the stored frames and the tables
    // on screen remain those of the last successful summary.
    py::object res;
    try {
        res = data_set_of(self).attr("summary")();
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        show_message(c, vt::captured(c, "cap_out"), "notification error", error_text(e));
        return false;
    }
    // The frames have to be stored before the redraw, which reads them back from the instance.
    self.attr("numerical_df") = res["Numerical"];
    self.attr("categorical_df") = res["Categorical"];
    redraw_tables(c, self);
    // Because a success ends by emptying the message area, a caller that wants to show a message
    // of its own must do so after this function returns.
    vt::clear_area(c, vt::captured(c, "cap_out"));
    return true;
}

// After a type change on prepared data: the prepared values, and every model
// and analysis on them, keep the type they were prepared with until the next
// preparation, and the tables alone would say otherwise.
void note_type_pending(const Call &c, py::handle self, const py::object &name, const py::object &type) {
    py::object data_set = data_set_of(self);
    // Without prepared data there is nothing that could still carry the old type, so no warning is
    // due.
    if (data_set.attr("x").is_none())
        return;
    // The two lists are read in parallel: the type at position j belongs to the name at position
    // j.
    py::list names = data_set.attr("feature_names");
    py::list types = data_set.attr("feature_types");
    for (size_t j = 0; j < py::len(names); ++j) {
        py::object known = names[j], prepared = types[j];
        // Passes over other attributes, and over this one if it was prepared with the type now
        // chosen. An attribute prepared as numerical draws the warning when set to categorical,
        // but not when it is set back to numerical.
        if (!known.equal(name) || prepared.equal(type))
            continue;
        show_message(c, vt::captured(c, "cap_out"), "notification warn",
                     "Attribute \"" + vt::escape_html(name) + "\" is now " + vt::escape_html(type) +
                         ": the prepared data, and the models and analyses on them, read it as " +
                         vt::escape_html(prepared) + " until the data are prepared again (UPDATE)");
        return;
    }
}

// Handles OK in the update row. The new type goes into the data set first and the summary is then
// taken again, so the tables are drawn from figures that follow the change.
py::object change_fea_type(Call &c) {
    py::object self = vt::captured(c, "self");
    py::object change_feature = vt::captured(c, "change_feature");
    py::object change_type = vt::captured(c, "change_type");
    py::object name = change_feature.attr("value");
    py::object type = change_type.attr("value");
    if (shows_prompt(change_feature) || shows_prompt(change_type)) {
        show_message(c, vt::captured(c, "cap_out"), "notification warn",
                     "Select an attribute and a type first");
        return py::none();
    }
    try {
        // This call has its own try block so that a refused change returns before the refresh,
        // which would otherwise clear the error message on success.
        data_set_of(self).attr("set_meta_info")(name, type);
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        show_message(c, vt::captured(c, "cap_out"), "notification error", error_text(e));
        return py::none();
    }
    // The warning must follow the refresh, which empties the message area. After a failed refresh
    // it is skipped, so that the error stays visible.
    if (refresh_summary(c, self))
        note_type_pending(c, self, name, type);
    return py::none();
}

// Shared by the history buttons of both rows. The returned flag can be ignored, since
// refresh_summary reports its own errors.
py::object revert_fea(Call &c) {
    refresh_summary(c, vt::captured(c, "self"));
    return py::none();
}

// Changes only the dashboard's list, not the data set. The exclusion reaches the data set with the
// next preparation, when run_preparation passes a copy of the list as inactive_feature.
py::object exclude_fea(Call &c) {
    py::object self = vt::captured(c, "self");
    py::object exclude_feature = vt::captured(c, "exclude_feature");
    py::object name = exclude_feature.attr("value");
    py::object cap_out = vt::captured(c, "cap_out");
    if (shows_prompt(exclude_feature)) {
        show_message(c, cap_out, "notification warn", "Select an attribute to exclude first");
        return py::none();
    }
    // The frames do not depend on the exclusions, so a redraw with new flags is enough and no
    // fresh summary is taken.
    self.attr("exclude_lis").attr("append")(name);
    redraw_tables(c, self);
    show_message(c, cap_out, "notification info",
                 "Excluded attribute \"" + vt::escape_html(name) + "\"");
    return py::none();
}

// Puts the prompt in front of the column names, so columns age and sex give Select, age, sex. The
// prompt must remain first, because shows_prompt recognises it by index 0.
py::object attribute_dropdown(const Call &c, py::handle columns) {
    py::list prompt;
    prompt.append("Select");
    return vt::widget(c, "Dropdown",
                      {{"options", prompt + columns},
                       {"value", "Select"},
                       {"disabled", false},
                       {"style", vt::initial_style()},
                       {"layout", vt::width_layout(c, "20%")}});
}

py::object revert_button(const Call &c) {
    // "history", not "fa-history": ipywidgets 8 draws the same icon and
    // warns about the prefixed name in the cell.
    py::object b = vt::widget(c, "Button", {{"description", ""},
                                            {"icon", "history"},
                                            {"button_style", "danger"},
                                            {"layout", vt::width_layout(c, "25px")}});
    return b;
}

py::object ok_button(const Call &c) {
    py::object b = vt::widget(c, "Button", {{"description", "OK"}, {"button_style", "danger"}});
    vt::add_class(b, "pbtn");
    return b;
}

// An empty box that serves only to take up width in a row; `kind` names the widget class to use.
py::object spacer(const Call &c, const char *kind, const char *width) {
    return vt::box(c, kind, {}, {{"layout", vt::width_layout(c, width)}});
}

}  // namespace

// Has to run before data_prepare_panel, which refuses to build without the exclude_lis created
// here. Unlike the callbacks, it does not catch errors of the data set: with no message area on
// screen yet, they go straight to the caller.
py::object data_summary_panel(Call &c) {
    py::object self = c.self();
    py::object data_set = data_set_of(self);
    py::object VnWidget = c.global("VnWidget");

    vt::show_style_sheet();
    show_icon_font_link(c);
    py::object res = data_set.attr("summary")();

    // These three areas are created ahead of the rows because the callbacks capture them, and the
    // same objects are placed in the returned box.
    py::object numer = vt::widget(c, "Output");
    py::object cate = vt::widget(c, "Output");
    py::object cap_out = vt::widget(c, "Output");
    // The first drawing passes no exclusion flags: exclude_lis is set further down and starts
    // empty, so there is nothing to mark yet.
    vt::within_output(numer, [&] {
        vt::display(c, VnWidget.attr("table")(res["Numerical"]));
        say_when_empty(c, res["Numerical"], "numerical");
    });
    vt::within_output(cate, [&] {
        vt::display(c, VnWidget.attr("table")(res["Categorical"]));
        say_when_empty(c, res["Categorical"], "categorical");
    });

    // The copy keeps the dropdowns' options separate from the data set's own column list.
    py::object columns = c.global("copy").attr("deepcopy")(data_set.attr("columns"));

    // The update row.
    py::object change_text = vt::widget(c, "HTML", {{"value", "Update Attribute:"},
                                                    {"layout", vt::width_layout(c, "20%")}});
    py::object change_feature = attribute_dropdown(c, columns);
    py::object change_type = vt::widget(
        c, "Dropdown",
        {{"options", py::make_tuple("Type", "categorical", "numerical")},
         {"value", "Type"},
         {"disabled", false},
         {"style", vt::initial_style()},
         {"layout", vt::width_layout(c, "20%")}});
    // Each row gets a history button of its own, though both are later connected to the same
    // callback.
    py::object revert_but_1 = revert_button(c);
    py::object revert_but_2 = revert_button(c);
    vt::add_class(revert_but_1, "pbtn");
    vt::add_class(revert_but_2, "pbtn");

    // The handler finds these by name when clicked. numer, cate and cap_out are not all used by
    // the handler itself, but refresh_summary and redraw_tables look them up in the same captures.
    py::object on_change = vt::callback(c, std::string(kQual) + "change_fea_type", {"b"}, change_fea_type,
                                        {{"self", self},
                                         {"change_feature", change_feature},
                                         {"change_type", change_type},
                                         {"numer", numer},
                                         {"cate", cate},
                                         {"cap_out", cap_out}});
    py::object on_revert = vt::callback(c, std::string(kQual) + "revert_fea", {"b"}, revert_fea,
                                        {{"self", self}, {"numer", numer}, {"cate", cate}, {"cap_out", cap_out}});

    py::object change_butt = ok_button(c);
    vt::on_click(change_butt, on_change);
    vt::on_click(revert_but_1, on_revert);

    // This one spacer is placed in both rows; ipywidgets allows a widget to appear in several
    // containers.
    py::object but_space = spacer(c, "HBox", "2px");
    py::object cr_butt = vt::box(c, "HBox", {change_butt, but_space, revert_but_1},
                                 {{"layout", vt::width_layout(c, "20%")}});
    py::object space1 = spacer(c, "Box", "14%");
    py::object change_box =
        vt::box(c, "HBox", {change_text, change_feature, change_type, cr_butt, space1},
                {{"layout", vt::layout(c, {{"justify_content", "space-between"}})}});

    // The exclusion row.
    py::object exclude_text = vt::widget(c, "HTML", {{"value", "Exclude Attribute:"},
                                                     {"layout", vt::width_layout(c, "20%")}});
    py::object exclude_feature = attribute_dropdown(c, columns);

    // The state shared by the callbacks and the preparation panel. Building this panel again
    // starts a new, empty exclusion list and drops the exclusions made before.
    self.attr("exclude_lis") = py::list();
    self.attr("numerical_df") = res["Numerical"];
    self.attr("categorical_df") = res["Categorical"];

    py::object on_exclude = vt::callback(c, std::string(kQual) + "exclude_fea", {"b"}, exclude_fea,
                                         {{"self", self},
                                          {"exclude_feature", exclude_feature},
                                          {"numer", numer},
                                          {"cate", cate},
                                          {"cap_out", cap_out}});
    py::object exclude_butt = ok_button(c);
    vt::on_click(exclude_butt, on_exclude);
    vt::on_click(revert_but_2, on_revert);

    py::object er_butt = vt::box(c, "HBox", {exclude_butt, but_space, revert_but_2},
                                 {{"layout", vt::width_layout(c, "20%")}});
    py::object space0 = spacer(c, "Box", "20%");
    py::object space1_second = spacer(c, "Box", "14%");
    py::object exclude_box =
        vt::box(c, "HBox", {exclude_text, exclude_feature, er_butt, space0, space1_second},
                {{"layout", vt::layout(c, {{"justify_content", "space-between"}})}});

    py::object summary_tab = vt::box(c, "Tab", {numer, cate});
    vt::add_class(summary_tab, "data-summary-tab");
    // Titles are assigned by position and must follow the order of the children: 0 is numer, 1 is
    // cate.
    summary_tab.attr("set_title")(0, "Numerical Attributes");
    summary_tab.attr("set_title")(1, "Categorical Attributes");

    // The conversion fetches the item, as res["Shape"] on its own is a pybind11 accessor and not
    // yet the value.
    py::object shape = vt::html(c, "Data Shape:" + vt::escape_html(py::object(res["Shape"])));

    // cap_out comes last, so the messages of both rows appear in one place beneath them.
    return vt::box(c, "VBox",
                   {shape, summary_tab, vt::margin_top(c, "5px"), change_box,
                    vt::margin_top(c, "5px"), exclude_box, cap_out});
}

}  // namespace tableboard
