// The partial-dependence and accumulated-local-effects views of the global
// page: three feature dropdowns drive four interactive charts.
#include "effect_charts.hpp"
#include "panels.hpp"

namespace reasonboard {

namespace {

// Both closures take their qualified names from this string through effect_callback, so it has to
// stay the same as the name of the method that builds them.
const char *const kMethod = "meaneffect_ale_panel";
const char *const kDistinctPair = "<font size=\"+1\">Please select two different features</font>";
const char *const kNoInteraction = "<font size=\"+1\">No this interaction effect</font>";

// An interaction of a feature with itself has no chart; the user is asked for
// a second feature instead.
bool warn_if_same_pair(vt::Call &c, const py::object &feature0, const py::object &feature1) {
    // A None second feature means a one-feature chart and passes before any comparison. The
    // comparison is Python's ==, so equal names held in two different string objects still count
    // as one feature: 'age' with 'age' shows the message and returns true, and the caller then
    // stops before computing anything.
    if (feature1.is_none() || !feature0.equal(feature1))
        return false;
    vt::display(c, vt::html(c, kDistinctPair));
    return true;
}

// What an effect chart of the pair (or of one feature) is called in a
// message: "The partial dependence of 'a' and 'b'".
std::string effect_of(const char *effect, const py::object &feature0, const py::object &feature1) {
    std::string what = std::string("The ") + effect + " of " + vt::str(py::repr(feature0));
    return feature1.is_none() ? what : what + " and " + vt::str(py::repr(feature1));
}

// The names of a categorical feature's levels in the order of their codes,
// as the explanations the experiment prepared for the board's model hold
// them (read after the effect call, which prepares them again for a model
// registered anew); None for a numerical feature.
py::object level_names(const py::object &board, const py::object &feature) {
    // The second feature of a one-feature chart is None and has no levels to look up.
    if (feature.is_none())
        return py::none();
    py::object prepared = board.attr("experiment").attr("explanations")[board.attr("reg_model_name")];
    // A feature without an entry comes back from get as None, which the chart functions take as a
    // numerical axis.
    return prepared.attr("level_names").attr("get")(feature);
}

// "The partial dependence of 'a' is averaged over 1,000 of 6,000 rows." when
// the result says it is averaged over fewer rows than the data set has (its
// keys "averaged_rows" and "data_rows"), as the experiment prints it; else
// nothing.
std::string sampled_rows(const py::object &result, const py::object &feature0, const py::object &feature1) {
    // A result without a get method cannot carry the two row counts, so it yields the empty string
    // that leaves the line out.
    if (!py::hasattr(result, "get"))
        return {};
    py::object averaged = result.attr("get")("averaged_rows");
    py::object rows = result.attr("get")("data_rows");
    // The None tests come first because Python raises a TypeError when None is ordered against a
    // number. The comparison is strict: 6,000 of 6,000 rows adds no line.
    if (averaged.is_none() || rows.is_none() || !(averaged < rows))
        return {};
    auto count = [](const py::object &n) { return vt::str(py::str("{:,}").attr("format")(n)); };
    return effect_of("partial dependence", feature0, feature1) + " is averaged over " + count(averaged) + " of " +
           count(rows) + " rows.";
}

// Computes first and picks the chart afterwards: a curve for one feature, a sentence for a pair
// whose surface is flat, a heat map otherwise. It catches nothing itself; errors from the
// computation, the level names or the drawing all reach the try block of draw_partial_dependence.
void draw_partial_dependence_of(vt::Call &c, const py::object &feature0, const py::object &feature1) {
    py::object board = c.capture(0);
    py::object result = board.attr("experiment").attr("meaneffect_explain")(
        board.attr("reg_model_name"), feature0, feature1);
    py::object grids = result["values"];
    // Entry 0 is the averaged effect in both cases: one value per grid point for a single feature,
    // a surface for a pair.
    py::object averaged = result["average"][py::int_(0)];
    if (feature1.is_none()) {
        py::object as_list = c.global("list");
        draw_effect_curve(c, as_list(grids[py::int_(0)]), as_list(averaged), feature0,
                          "Partial Dependence Plot", level_names(board, feature0),
                          sampled_rows(result, feature0, feature1));
    } else if (is_flat(c, averaged)) {
        // A surface with 0.25 in every cell has a largest minus smallest of 0 and ends here, since
        // its heat map would be a single colour.
        vt::display(c, vt::html(c, kNoInteraction));
    } else {
        // The grids, features and level names must keep the same order, because the rows of the
        // surface belong to the first grid and its columns to the second.
        draw_effect_heatmap(c, averaged, grids[py::int_(0)], grids[py::int_(1)], feature0, feature1,
                            "Partial Dependence Plot", ColourLabels::Decimals,
                            CellPlacement::ByPointWhenUneven, level_names(board, feature0),
                            level_names(board, feature1), sampled_rows(result, feature0, feature1));
    }
}

// A failure is the panel's paragraph, as the ALE panel beside it shows one,
// not a traceback.
py::object draw_partial_dependence(vt::Call &c) {
    py::object feature0 = c.arg("feature0");
    py::object feature1 = c.arg("feature1");
    if (warn_if_same_pair(c, feature0, feature1))
        return py::none();
    try {
        draw_partial_dependence_of(c, feature0, feature1);
    } catch (py::error_already_set &e) {
        // Errors that vt::is_ordinary turns down are passed on to the caller instead of being
        // shown as a paragraph.
        if (!vt::is_ordinary(e))
            throw;
        vt::display(c, error_paragraph(c, effect_of("partial dependence", feature0, feature1), e.value()));
    }
    return py::none();
}

// Computes inside a muted call and draws after it, so neither the charts nor the messages are
// produced under mute_out. An error arrives here as a returned object rather than as a C++
// exception.
py::object draw_accumulated_local_effects(vt::Call &c) {
    py::object board = c.capture(0);
    py::object feature0 = c.arg("feature0");
    py::object feature1 = c.arg("feature1");
    if (warn_if_same_pair(c, feature0, feature1))
        return py::none();
    // The lambda fills these by reference. They start as null handles and may still be null after
    // a failure, so the error branch has to return before any of them is read.
    py::object result, names0, names1;
    py::object error = vt::muted_call(board.attr("mute_out"), [&] {
        result = board.attr("experiment").attr("ale_explain")(board.attr("reg_model_name"), feature0,
                                                              feature1);
        // The names are read after ale_explain and within the same muted call, so a failed lookup
        // is reported in the same paragraph as a failed computation.
        names0 = level_names(board, feature0);
        names1 = level_names(board, feature1);
    });
    if (error) {
        vt::display(c, error_paragraph(c, effect_of("accumulated local effects", feature0, feature1), error));
        return py::none();
    }
    // The layout of the result depends on the number of features: grid then effect for one, but
    // first grid, second grid, then surface for a pair. Index 1 is therefore the effect here and
    // the second grid in the heat map below.
    if (feature1.is_none()) {
        draw_effect_curve(c, result[py::int_(0)], result[py::int_(1)], feature0,
                          "Accumulated Local Effects", names0);
    } else if (result.is_none()) {
        // For a pair, a None result is what stands for no interaction; the partial dependence
        // instead measures its surface with is_flat.
        vt::display(c, vt::html(c, kNoInteraction));
    } else {
        draw_effect_heatmap(c, result[py::int_(2)], result[py::int_(0)], result[py::int_(1)], feature0,
                            feature1, "Accumulated Local Effects", ColourLabels::AleRule, CellPlacement::Span,
                            names0, names1);
    }
    return py::none();
}

// Each call builds a new widget, so dropdowns made from the same options list keep separate
// selections.
py::object feature_dropdown(const vt::Call &c, const py::list &options, py::object value,
                            const char *description) {
    return widgets(c).attr("Dropdown")(py::arg("options") = options, py::arg("value") = value,
                                       py::arg("description") = description,
                                       py::arg("disabled") = false,
                                       py::arg("style") = vt::initial_style());
}

// The board goes in as the closure's only capture, which the drawing functions read as capture 0.
// Reusing the method's __globals__ lets c.global find the same module names inside the callback.
// The None default of feature1 is what allows one closure to serve both one-feature and
// two-feature outputs.
py::object effect_callback(vt::Call &c, const char *name, vt::Body body) {
    return vt::make_closure(c.function().attr("__globals__"), name, local_qualname(kMethod, name),
                            {"feature0", {"feature1", py::none()}}, std::move(body), {c.self()});
}

}  // namespace

py::object meaneffect_ale_panel(vt::Call &c) {
    py::object board = c.self();
    // The copy keeps the in-place reverse below from reordering the experiment's own ranking. A
    // ranking of c, b, a becomes the options a, b, c, so its last entry is the first choice.
    py::list options = c.global("list")(board.attr("experiment").attr("per_vi_rank"));
    options.attr("reverse")();
    // The second dropdown of the pair starts at options[1], which needs two entries.
    if (py::len(options) < 2)
        throw py::index_error("per_vi_rank must hold at least two feature names, got " +
                              std::to_string(py::len(options)));

    py::object uni_feature_0 = feature_dropdown(c, options, options[0], "Feature 1:");
    py::object bi_feature_0 = feature_dropdown(c, options, options[0], "Feature 1:");
    // Starting one entry further than its partner makes the first pair two different features, so
    // the page opens with a chart and not with the request to choose again.
    py::object bi_feature_1 = feature_dropdown(c, options, options[1], "Feature 2:");

    py::object meaneffect_explain = effect_callback(c, "meaneffect_explain", draw_partial_dependence);
    py::object ale_explain = effect_callback(c, "ale_explain", draw_accumulated_local_effects);

    py::object meaneffect_uni_up = hbox(c, children(uni_feature_0));
    // Only feature0 is connected, so feature1 keeps its None default and the callback draws a
    // curve.
    py::object meaneffect_uni_down = vt::interactive_output(c, meaneffect_explain, {{"feature0", uni_feature_0}});
    py::object meaneffect_explain_01 =
        vbox(c, children(meaneffect_uni_up, vt::margin_top(c, "10px"), meaneffect_uni_down),
             layout(c, "width", board.attr("widget_size")));

    // An empty row stands where the partial-dependence column has its dropdown, which keeps the
    // two charts at about the same height.
    py::object ale_uni_up = hbox(c, py::list(), layout(c, "height", py::str("30px")));
    // This is the same widget that is shown in the partial-dependence column, so one choice there
    // redraws both curves.
    py::object ale_uni_down = vt::interactive_output(c, ale_explain, {{"feature0", uni_feature_0}});
    py::object ale_explain_01 = vbox(c, children(ale_uni_up, vt::margin_top(c, "10px"), ale_uni_down),
                                     layout(c, "width", board.attr("widget_size")));

    py::object meaneffect_bi_up =
        hbox(c, children(bi_feature_0, vt::margin_top(c, "5px"), bi_feature_1));
    py::object meaneffect_bi_down =
        vt::interactive_output(c, meaneffect_explain,
                               {{"feature0", bi_feature_0}, {"feature1", bi_feature_1}});
    py::object meaneffect_explain_02 =
        vbox(c, children(meaneffect_bi_up, vt::margin_top(c, "10px"), meaneffect_bi_down),
             layout(c, "width", board.attr("widget_size")));

    py::object ale_bi_up = hbox(c, py::list(), layout(c, "height", py::str("30px")));
    // The two dropdowns of the pair likewise drive both heat maps, though they are displayed in
    // the partial-dependence column only.
    py::object ale_bi_down = vt::interactive_output(c, ale_explain, {{"feature0", bi_feature_0}, {"feature1", bi_feature_1}});
    py::object ale_explain_02 = vbox(c, children(ale_bi_up, vt::margin_top(c, "10px"), ale_bi_down),
                                     layout(c, "width", board.attr("widget_size")));

    // The order is by method and then by number of features: both partial-dependence columns come
    // before both ALE columns. A caller that unpacks the tuple by position relies on it.
    return py::make_tuple(meaneffect_explain_01, meaneffect_explain_02, ale_explain_01,
                          ale_explain_02);
}

}  // namespace reasonboard
