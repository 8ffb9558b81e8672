// The permutation-importance row at the top of the global page.
#include "panels.hpp"

namespace reasonboard {

namespace {

// Names and heights are matched by position, so the shortened names are appended in the order of
// pair[0] and none may be skipped.
py::object draw_importance(vt::Call &c) {
    py::object board = c.capture(0);
    py::object pair = c.arg("interp_vi");
    py::object chart = c.global("PlotHBar")();
    py::list display_names;
    for (py::handle name : pair[py::int_(0)])
        display_names.append(board.attr("experiment").attr("data").attr("truncated_columns_dict")[py::int_(15)][name]);
    chart.attr("plot")(py::arg("X") = display_names, py::arg("height") = pair[py::int_(1)],
                       py::arg("title") = "Permutation Feature Importance");
    return py::none();
}

}  // namespace

py::object vi_panel(vt::Call &c) {
    py::object board = c.self();
    py::object vi_explain = vt::make_closure(
        c.function().attr("__globals__"), "vi_explain", local_qualname("vi_panel", "vi_explain"),
        {"interp_vi"}, draw_importance, {board});
    py::object ex_vi_output =
        widgets(c).attr("Output")(py::arg("layout") = layout(c, "width", board.attr("widget_size")));
    // The importances are computed before the output area is entered, so only the drawing is
    // captured in it. No widget selects anything here, so the closure is called once, directly.
    py::object pair = board.attr("experiment").attr("permutation_vi")(board.attr("reg_model_name"));
    vt::within_output(ex_vi_output, [&] { vi_explain(pair); });
    py::object space_vi =
        widgets(c).attr("Box")(py::arg("layout") = layout(c, "width", board.attr("widget_size")));
    // Despite its name, the space_layout argument is placed in the row as a third child widget; it
    // is not used as the layout of anything.
    py::object row = hbox(c, children(ex_vi_output, space_vi, c.arg("space_layout")),
                          layout(c, "justify_content", board.attr("space_style")));
    return vbox(c, children(row), layout(c, "height", py::str("30%")));
}

}  // namespace reasonboard
