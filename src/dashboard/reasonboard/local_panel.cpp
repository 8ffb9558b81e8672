// The local-explanation page: LIME and SHAP of one sample chosen by index.
#include "panels.hpp"

namespace reasonboard {

namespace {

// The return value of local_explain is dropped, so the output area shows only what that call
// displays itself while it runs.
py::object explain_sample(vt::Call &c, const char *method) {
    py::object board = c.capture(0);
    board.attr("experiment").attr("local_explain")(
        py::arg("reg_model_name") = board.attr("reg_model_name"), py::arg("method") = method,
        py::arg("sample_index") = c.arg("idx"));
    return py::none();
}

// The parameter name idx has to agree with c.arg in explain_sample and with the key given to each
// interactive output. The captured board is what explain_sample reads as capture 0.
py::object sample_callback(vt::Call &c, const char *name, vt::Body body) {
    return vt::make_closure(c.function().attr("__globals__"), name, local_qualname("local_panel", name),
                            {"idx"}, std::move(body), {c.self()});
}

}  // namespace

py::object local_panel(vt::Call &c) {
    py::object board = c.self();
    // Both bounds of the box are admitted values, so the last admitted index
    // is the last row.
    py::object rows = board.attr("experiment").attr("data").attr("x").attr("shape")[py::int_(0)];
    // With 500 rows the box admits 0 to 499.
    py::object last_row = rows - py::int_(1);
    py::object ex_index = widgets(c).attr("BoundedIntText")(
        py::arg("value") = 0, py::arg("min") = 0, py::arg("max") = last_row,
        py::arg("disabled") = false, py::arg("style") = vt::initial_style(),
        py::arg("layout") = layout(c, "width", py::str("50%")));

    // The lambda only fixes the method's name; the board and the index still come from the call it
    // receives.
    py::object shap_explain =
        sample_callback(c, "shap_explain", [](vt::Call &cc) { return explain_sample(cc, "SHAP"); });
    py::object lime_explain =
        sample_callback(c, "lime_explain", [](vt::Call &cc) { return explain_sample(cc, "LIME"); });

    py::object index_label = vt::html(c, "<p>Sample Index:</p>");
    py::object ui0 = hbox(c, children(index_label, vt::margin_right(c, "5px"), ex_index),
                          vt::layout(c, {{"width", "50%"}, {"align_items", "center"}}));

    py::object shap_name = vt::html(c, "<h4 style=\"margin-bottom: 0px\">SHAP:</h4>");
    // Both outputs listen to the one index box, so each change of the index runs SHAP and LIME
    // again, each into its own area.
    py::object shap_out0 = vt::interactive_output(c, shap_explain, {{"idx", ex_index}});
    py::object shap_explain_all = vbox(c, children(shap_name, vt::margin_top(c, "10px"), shap_out0),
                                       layout(c, "width", board.attr("widget_size")));

    py::object lime_name = vt::html(c, "<h4 style=\"margin-bottom: 0px\">LIME:</h4>");
    py::object lime_out0 = vt::interactive_output(c, lime_explain, {{"idx", ex_index}});
    // The full width here is relative to lime_box, which carries the widget_size, whereas the SHAP
    // column takes that size directly.
    py::object lime_explain_all = vbox(c, children(lime_name, vt::margin_top(c, "10px"), lime_out0),
                                       layout(c, "width", py::str("100%")));

    // This box has no children and only takes up width at the right end of the row.
    py::object space_layout =
        widgets(c).attr("Box")(py::arg("layout") = layout(c, "width", board.attr("space_size")));
    py::object lime_box = widgets(c).attr("Box")(py::arg("children") = children(lime_explain_all),
                                                 py::arg("layout") = layout(c, "width", board.attr("widget_size")));
    // LIME stands on the left although it is built second; the order of this list, not the order
    // of construction, decides the position.
    py::object graphs = hbox(c, children(lime_box, vt::margin_right(c, "30px"), shap_explain_all, space_layout),
                             layout(c, "justify_content", py::str("space-between")));
    return vbox(c, children(ui0, vt::margin_top(c, "10px"), graphs),
                layout(c, "justify_content", py::str("space-between")));
}

}  // namespace reasonboard
