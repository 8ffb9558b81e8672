// The whole dashboard: progress row while the panels are built, then the
// global and local pages under a toggle.
#include "panels.hpp"

#include <vantrel/style.hpp>

namespace reasonboard {

namespace {

// Builds the pages once, stage by stage, while a progress bar and a caption tell the user what is
// running, then returns a toggle that switches between them. The board's own panel methods do the
// work: the importance view and four effect views are arranged into the global page, and the local
// panel is the other page. Switching redisplays a finished page, because the toggle's closure
// holds both. A preparation error stored on the board by the constructor ends the build before any
// stage starts.
const char *const kGlobal = "Global-Explainability";
const char *const kLocal = "Local-Explainability";

py::object show_page(vt::Call &c) {
    // Capture 0 is the global page and 1 the local one, following the order of the list given to
    // make_closure; a toggle value other than kGlobal selects the local page.
    py::object page = c.arg("toggle").equal(py::str(kGlobal)) ? c.capture(0) : c.capture(1);
    vt::display(c, page);
    return py::none();
}

void say(const vt::Call &c, py::object captain_out, const char *text) {
    vt::show_only(c, std::move(captain_out), {vt::html(c, text)});
}

py::object heading_box(const vt::Call &c, const char *heading) {
    py::object name_space =
        widgets(c).attr("Box")(py::arg("layout") = layout(c, "height", py::str("15px")));
    return vbox(c, children(vt::html(c, heading), name_space));
}

// When the model's explanations could not be prepared no panel can show
// anything but follow-on errors, so the dashboard is that one message.
py::object preparation_failed(const vt::Call &c, py::handle error) {
    return vbox(c, children(error_paragraph(c, error)));
}

}  // namespace

py::object explain_all_panel(vt::Call &c) {
    py::object board = c.self();
    // Sent before the error check, so the style sheet is displayed for the failure message as
    // well.
    vt::show_style_sheet();
    // A board that lacks the attribute is treated like one whose preparation succeeded.
    py::object failure = py::getattr(board, "_preparation_error", py::none());
    if (!failure.is_none())
        return preparation_failed(c, failure);

    // This one spacer goes to vi_panel and into both effect rows. Its width is the board's
    // space_size, which the constructor sets to 18% on colab and 1% elsewhere.
    py::object space_layout =
        widgets(c).attr("Box")(py::arg("layout") = layout(c, "width", board.attr("space_size")));
    py::object pro = widgets(c).attr("IntProgress")(
        py::arg("min") = 0, py::arg("max") = 3, py::arg("description") = "Calculating post-hoc statistics:",
        py::arg("style") = vt::initial_style());
    pro.attr("value") = 0;
    py::object progress_out = widgets(c).attr("Output")();
    py::object captain_out = widgets(c).attr("Output")();
    py::object progress_bar = hbox(c, children(progress_out, vt::margin_right(c, "5px"), captain_out),
                                   layout(c, "align_items", py::str("center")));
    // Displayed before the first panel is built, since the calls below block until their results
    // are ready.
    vt::display(c, vbox(c, children(vt::margin_top(c, "10px"), progress_bar)));
    vt::within_output(progress_out, [&] { vt::display(c, pro); });
    say(c, captain_out, "<p>Calculating post-hoc PFI...</p>");

    py::object vi_all = board.attr("vi_panel")(space_layout);
    // The bar moves when a stage ends and the caption changes before the next begins: 1 of 3
    // beside the Meaneffect caption means the importance view is done.
    pro.attr("value") = 1;
    say(c, captain_out, "<p>Calculating Meaneffect & ALE...</p>");

    py::object views = board.attr("meaneffect_ale_panel")();
    py::list items = c.global("list")(views);
    // The rows below pick views by position, so the count must be exact: items 0 and 2 form the
    // univariate row, items 1 and 3 the bivariate row.
    if (py::len(items) != 4)
        throw py::value_error("expected 4 views from meaneffect_ale_panel, got " +
                              std::to_string(py::len(items)));
    pro.attr("value") = 2;

    py::object uni_row = hbox(c, children(items[0], vt::margin_right(c, "30px"), items[2], space_layout),
                              layout(c, "justify_content", board.attr("space_style")));
    py::object uni_explain_all = vbox(c, children(heading_box(c, "<h4>Univariate:</h4>"), uni_row),
                                      layout(c, "height", py::str("30%")));
    py::object bi_row = hbox(c, children(items[1], vt::margin_right(c, "30px"), items[3], space_layout),
                             layout(c, "justify_content", board.attr("space_style")));
    py::object bi_explain_all = vbox(c, children(heading_box(c, "<h4>Bivariate:</h4>"), bi_row),
                                     layout(c, "height", py::str("30%")));
    py::object vn = c.global("VnWidget");
    py::object post_interactive =
        vbox(c, children(vi_all, vn.attr("divider")(), uni_explain_all, vn.attr("divider")(), bi_explain_all),
             layout(c, "justify_content", py::str("space-between")));
    post_interactive.attr("add_class")("fix-img");

    say(c, captain_out, "<p>Calculating local explainability...</p>");
    py::object local_all = board.attr("local_panel")();
    pro.attr("value") = 3;
    local_all.attr("add_class")("fix-img");

    vt::clear_area(c, progress_out);
    vt::clear_area(c, captain_out);

    py::list options;
    options.append(kGlobal);
    options.append(kLocal);
    py::object toggle_buttons = widgets(c).attr("ToggleButtons")(
        py::arg("options") = options, py::arg("description") = "", py::arg("disabled") = false,
        py::arg("button_style") = "");
    // The parameter name "toggle" must agree with the key passed to interactive_output and the
    // name show_page reads.
    py::object show_tab = vt::make_closure(
        c.function().attr("__globals__"), "show_tab", local_qualname("explain_all_panel", "show_tab"),
        {"toggle"}, show_page, {post_interactive, local_all});
    py::object inter_out = vt::interactive_output(c, show_tab, {{"toggle", toggle_buttons}});
    return vbox(c, children(toggle_buttons, vt::margin_top(c, "10px"), inter_out));
}

}  // namespace reasonboard
