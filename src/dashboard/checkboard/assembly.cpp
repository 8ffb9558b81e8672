// diagnose_all_panel: builds the six tabs behind a progress row and returns
// the tab bar with the area that shows the chosen tab.
#include "families.hpp"
#include "ui.hpp"

#include <vantrel/style.hpp>

namespace checkboard {

namespace {

struct Tab {
    const char *name;
    const char *method;
};

// Tab bar order, which is also the build order.
const Tab kTabs[] = {{"Accuracy", "performance_panel"}, {"WeakSpot", "weakspot_panel"},
                     {"Overfit", "overfit_panel"},      {"Reliability", "reliability_panel"},
                     {"Robustness", "robustness_panel"}, {"Resilience", "resilience_panel"}};

// The order in which a tab name is compared when it is selected.
const Tab kSelection[] = {{"Accuracy", "performance_panel"}, {"Overfit", "overfit_panel"},
                          {"WeakSpot", "weakspot_panel"},     {"Robustness", "robustness_panel"},
                          {"Reliability", "reliability_panel"}, {"Resilience", "resilience_panel"}};

py::object select_checkboard(vt::Call &c) {
    py::object panel_name = c.arg("panel_name");
    for (const Tab &t : kSelection)
        if (vt::equals_text(panel_name, t.name))
            return vt::captured(c, "self").attr(t.method)();
    return py::none();
}

py::object show_tab(vt::Call &c) {
    py::object diagnose_dict = vt::captured(c, "diagnose_dict");
    py::object show_int = vt::box(c, "Box", {diagnose_dict[c.arg("toggle")]});
    vt::add_class(show_int, "inner-padding");
    vt::display(c, show_int);
    return py::none();
}

// The message that stands in place of a tab whose panel could not be built.
py::object failed_tab(const vt::Call &c, const char *name, py::error_already_set &err) {
    py::object value = err.value();
    py::object args = value.attr("args");
    // A KeyError's text is the repr of its key; its message is the argument.
    py::object text = (py::isinstance(value, py::reinterpret_borrow<py::object>(PyExc_KeyError)) && py::len(args) == 1)
                          ? py::str(args[py::int_(0)])
                          : py::str(value);
    std::string message = std::string("The ") + name + " tab could not be built: " +
                          vt::escape_html(py::type::of(value).attr("__name__")) + ": " + vt::escape_html(text);
    return vt::paragraph(c, "notification error", message, '\'');
}

}  // namespace

py::object diagnose_all_panel(vt::Call &c) {
    py::object self = c.self();
    vt::show_style_sheet();
    py::object select = vt::callback(c, "Checkboard.diagnose_all_panel.<locals>.select_checkboard", {"panel_name"},
                                     select_checkboard, {{"self", self}});

    py::object pro = vt::widget(c, "IntProgress", {{"min", 0}, {"max", 6}, {"description", "Diagnosing:"}});
    pro.attr("value") = 0;
    py::object progress_out = vt::widget(c, "Output");
    py::object captain_out = vt::widget(c, "Output");
    py::object info_msg = vt::box(c, "HBox", {progress_out, vt::margin_right(c, "5px"), captain_out},
                                  {{"layout", vt::layout(c, {{"align_items", "center"}})}});
    vt::add_class(info_msg, "no-margin");
    vt::display(c, info_msg);
    vt::within_output(progress_out, [&] { vt::display(c, pro); });

    py::list diagnose_list;
    for (const Tab &t : kTabs)
        diagnose_list.append(t.name);
    py::dict diagnose_dict;
    for (const Tab &t : kTabs) {
        vt::show_only(c, captain_out, {vt::html(c, std::string("<p>Calculating ") + t.name + "...</p>")});
        // A tab that cannot be built shows why; the other tabs are built all the same.
        try {
            diagnose_dict[t.name] = select(t.name);
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_Exception))
                throw;
            diagnose_dict[t.name] = failed_tab(c, t.name, err);
        }
        pro.attr("value") = concat(pro.attr("value"), py::int_(1));
    }

    py::object toggle_buttons = vt::widget(c, "ToggleButtons", {{"options", diagnose_list}, {"description", ""},
                                                                {"disabled", false}, {"button_style", ""}});
    vt::add_class(toggle_buttons, "narrow-tab");
    py::object cb_show = vt::callback(c, "Checkboard.diagnose_all_panel.<locals>.show_tab", {"toggle"}, show_tab,
                                      {{"diagnose_dict", diagnose_dict}});
    py::object inter_out = vt::interactive_output(c, cb_show, {{"toggle", toggle_buttons}});
    vt::clear_area(c, progress_out);
    vt::clear_area(c, captain_out);
    return vt::box(c, "VBox", {toggle_buttons, inter_out});
}

}  // namespace checkboard
