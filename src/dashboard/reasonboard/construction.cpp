// The constructor: sizes by platform, then the one call that prepares the
// model's explanations before any panel is built.
#include "panels.hpp"

namespace reasonboard {

void construct(vt::Call &c) {
    py::object board = c.self();
    board.attr("experiment") = c.arg("experiment");
    board.attr("reg_model_name") = c.arg("reg_model_name");
    board.attr("feature_lis") = c.arg("feature_lis");
    board.attr("platform") = c.arg("platform");
    board.attr("space_style") = "space-between";
    bool colab = c.arg("platform").equal(py::str("colab"));
    board.attr("widget_size") = colab ? "38%" : "45%";
    board.attr("space_size") = colab ? "18%" : "1%";
    board.attr("mute_out") = widgets(c).attr("Output")();
    // What explain_single prints or draws is not meant to be seen, but its
    // failure is: it is kept for explain_all_panel to show.
    board.attr("_preparation_error") = py::none();
    py::object error = vt::muted_call(board.attr("mute_out"), [&] {
        board.attr("experiment").attr("explain_single")(board.attr("reg_model_name"));
    });
    if (error)
        board.attr("_preparation_error") = error;
}

}  // namespace reasonboard
