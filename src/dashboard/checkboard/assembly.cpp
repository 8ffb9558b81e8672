// diagnose_all_panel: builds the six tabs behind a progress row and returns
// the tab bar with the area that shows the chosen tab.
#include "families.hpp"
#include "ui.hpp"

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

py::object select_checkboard(vt::Call &c) {
    py::object self = c.capture(0);
    py::object panel_name = c.arg("panel_name");
    for (const char *name : {"Accuracy", "Overfit", "WeakSpot", "Robustness", "Reliability", "Resilience"})
        if (equals(panel_name, name))
            for (const Tab &t : kTabs)
                if (std::string(t.name) == name)
                    return self.attr(t.method)();
    return py::none();
}

py::object show_tab(vt::Call &c) {
    py::object diagnose_dict = c.capture(0);
    py::object show_int = widget_class(c, "Box")(children({diagnose_dict[c.arg("toggle")]}));
    show_int.attr("add_class")("inner-padding");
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
    py::object escape = py::module_::import("html").attr("escape");
    std::string message = std::string("<p class='notification error'>The ") + name + " tab could not be built: " +
                          vt::str(escape(py::str(py::type::of(value).attr("__name__")))) + ": " +
                          vt::str(escape(text)) + "</p>";
    return html(c, message);
}

}  // namespace

py::object diagnose_all_panel(vt::Call &c) {
    py::object self = c.self();
    py::object select = closure(c, "select_checkboard", {"panel_name"}, select_checkboard, {self});

    py::object pro = widget_class(c, "IntProgress")(py::arg("min") = 0, py::arg("max") = 6,
                                                    py::arg("description") = "Diagnosing:");
    pro.attr("value") = 0;
    py::object progress_out = widget_class(c, "Output")();
    py::object captain_out = widget_class(c, "Output")();
    py::object info_msg = box(c, "HBox", children({progress_out, margin_right(c, "5px"), captain_out}),
                              widget_class(c, "Layout")(py::arg("align_items") = "center"));
    info_msg.attr("add_class")("no-margin");
    vt::display(c, info_msg);
    vt::with_block(progress_out, [&](py::object) {
        vt::display(c, pro);
        return py::none();
    });

    py::list diagnose_list;
    for (const Tab &t : kTabs)
        diagnose_list.append(t.name);
    py::dict diagnose_dict;
    for (const Tab &t : kTabs) {
        vt::with_block(captain_out, [&](py::object) {
            c.global("clear_output")();
            vt::display(c, html(c, std::string("<p>Calculating ") + t.name + "...</p>"));
            return py::none();
        });
        // A tab that cannot be built shows why; the other tabs are built all the same.
        try {
            diagnose_dict[t.name] = select(t.name);
        } catch (py::error_already_set &err) {
            if (!err.matches(PyExc_Exception))
                throw;
            diagnose_dict[t.name] = failed_tab(c, t.name, err);
        }
        pro.attr("value") = py::reinterpret_steal<py::object>(PyNumber_Add(py::object(pro.attr("value")).ptr(), py::int_(1).ptr()));
    }

    py::object toggle_buttons = widget_class(c, "ToggleButtons")(py::arg("options") = diagnose_list,
                                                                 py::arg("description") = "", py::arg("disabled") = false,
                                                                 py::arg("button_style") = "");
    toggle_buttons.attr("add_class")("narrow-tab");
    py::object cb_show = closure(c, "show_tab", {"toggle"}, show_tab, {diagnose_dict});
    py::object inter_out = bind(c, cb_show, {{"toggle", toggle_buttons}});
    vt::with_block(progress_out, [&](py::object) {
        c.global("clear_output")();
        return py::none();
    });
    vt::with_block(captain_out, [&](py::object) {
        c.global("clear_output")();
        return py::none();
    });
    return box(c, "VBox", children({toggle_buttons, inter_out}));
}

}  // namespace checkboard
