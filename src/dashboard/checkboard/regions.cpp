// The WeakSpot and Overfit tabs: one form (features, slicing method,
// threshold ratio, minimum sample count) whose every change reruns the
// experiment's region analyses.
#include "families.hpp"
#include "ui.hpp"

#include <initializer_list>
#include <vector>

namespace checkboard {

namespace {

// Builds two tabs that share one form and differ in the analyses they run and the slicing methods
// they offer. Each panel creates its callbacks, fills a Form with controls, and then binds the two
// together, so that a changed control reaches run_region_analysis with all five current values.
// That function turns the displayed choices into engine arguments and calls the named operation on
// the instance's experiment. The Form's no_feature object links both sides: the dropdown holds it
// as the value of None, and the analysis recognises it by identity.
struct MethodChoice {
    const char *label;
    const char *value;
};

// The label is what the dropdown shows and the value is what the experiment receives, so choosing
// Ensemble slicing passes xgb. Each table must contain the exact label Histogram slicing, because
// method_dropdown starts on it.
const MethodChoice kWeakspotMethods[] = {{"Histogram slicing", "histogram"},
                                         {"HDR slicing", "hdr"},
                                         {"Tree slicing", "tree"},
                                         {"Ensemble slicing", "xgb"}};
const MethodChoice kGapMethods[] = {{"Histogram slicing", "histogram"}, {"Tree slicing", "tree"}};

// Searches the table in order; its length N is deduced from the array reference, so no count has
// to be passed. A label that is not listed raises a Python KeyError carrying that label.
template <size_t N>
py::object method_value(py::handle label, const MethodChoice (&choices)[N]) {
    for (const auto &m : choices)
        if (vt::equals_text(label, m.label))
            return py::str(m.value);
    // The Python error has to be set first, because error_already_set takes over the pending error
    // when it is constructed.
    PyErr_SetObject(PyExc_KeyError, label.ptr());
    throw py::error_already_set();
}

// The tree slicers (a leaf's minimum size) refuse a minimum sample count
// below one, so neither the default nor the box goes below it.
constexpr long min_support_floor = 1;

// The default minimum sample count: a fiftieth of the test rows, rounded
// half to even, at least 1 and at most 20.
py::object support_default(const vt::Call &c, py::handle self) {
    py::object n = registered_pipeline_of(self).attr("te_idx").attr("shape")[py::int_(0)];
    // True division keeps the fraction that the rounding needs. The C API reports failure with a
    // null result, which is turned into an exception before the value is used.
    py::object ratio = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(n.ptr(), py::int_(50).ptr()));
    if (!ratio)
        throw py::error_already_set();
    // With 125 rows the ratio 2.5 rounds to 2, and with 175 rows 3.5 rounds to 4. Twenty rows give
    // 0.4 and so 0, which is raised to 1; 5000 rows give 100, which is cut to 20.
    py::object r = c.global("np").attr("round")(ratio);
    if (r < py::int_(min_support_floor))
        return py::int_(min_support_floor);
    if (r < py::int_(20))
        return r;
    return py::int_(20);
}

// One run of a region analysis with the form's values.
template <size_t N>
void run_region_analysis(vt::Call &c, const char *operation, const MethodChoice (&choices)[N]) {
    py::object self = vt::captured(c, "self");
    py::object feature1 = c.arg("feature1");
    py::object feature2 = c.arg("feature2");
    // The None entry is tested by identity, so a real feature named None still counts as a
    // feature. Picking the same feature twice adds no second dimension and becomes a one-feature
    // analysis as well.
    if (feature2.is(vt::captured(c, "no_feature")) || feature2.equal(feature1))
        feature2 = py::none();
    py::object method = method_value(c.arg("approach"), choices);
    // The operation is looked up by name at run time and its return value is dropped, so the tab
    // shows only what the call itself displays.
    self.attr("experiment").attr(operation)(self.attr("reg_model_name"), py::arg("fidx1") = feature1,
                                            py::arg("fidx2") = feature2, py::arg("method") = method,
                                            py::arg("threshold_ratio") = c.arg("threshold"),
                                            py::arg("min_support") = c.arg("support"));
}

// These names must agree with the keys in bind_form and with the arguments run_region_analysis
// reads.
const std::vector<vt::Param> kFormParams = {"feature1", "feature2", "approach", "threshold", "support"};

// The panels' callbacks differ only in the engine operation and the methods
// offered; both are static, so the callback may hold on to them.
template <size_t N>
py::object region_callback(vt::Call &c, const py::object &self, const std::string &name, const char *operation,
                           const char *analysis, const py::object &no_feature, const MethodChoice (&choices)[N]) {
    // The callback must capture the very no_feature object that the second dropdown holds, since
    // an equal copy would fail the identity test.
    return vt::callback(
        c, "Checkboard." + name, kFormParams,
        [operation, analysis, &choices](vt::Call &k) {
            reporting_failure(k, analysis, [&] { run_region_analysis(k, operation, choices); });
            return py::none();
        },
        {{"self", self}, {"no_feature", no_feature}});
}

template <size_t N>
py::object method_dropdown(const vt::Call &c, const MethodChoice (&choices)[N]) {
    py::list options;
    for (const auto &m : choices)
        options.append(m.label);
    // The widget's value is a label, not the engine's method name; method_value translates it on
    // each run.
    return vt::widget(c, "Dropdown", {{"options", options}, {"value", "Histogram slicing"}, {"disabled", false},
                                      {"layout", vt::width_layout(c, "auto")}});
}

// The controls of the form and the row that lays them out; `no_feature` is
// the value of the second feature's "None".
struct Form {
    // Created together with the Form, so it exists before the callbacks and the dropdown take it.
    py::object no_feature = leading_choice();
    // These are null until the builder functions assign them. The five controls must be set before
    // captions_and_row arranges them and bind_form connects them.
    py::object approach, feature0, feature1, thres, sup, row;
};

// The feature list must not be empty, because its first element is the initial choice. The second
// dropdown starts on None, so the form opens with a one-feature analysis.
void feature_dropdowns(const vt::Call &c, py::handle self, Form &f) {
    py::object feature_lis = self.attr("feature_lis");
    f.feature0 = vt::widget(c, "Dropdown", {{"options", feature_lis}, {"value", feature_lis[py::int_(0)]},
                                            {"disabled", false}, {"layout", vt::width_layout(c, "auto")}});
    f.feature1 = vt::widget(c, "Dropdown", {{"options", options_after("None", f.no_feature, feature_lis)},
                                            {"value", f.no_feature},
                                            {"disabled", false}, {"layout", vt::width_layout(c, "auto")}});
}

void number_boxes(const vt::Call &c, Form &f, py::handle sup_value) {
    py::dict style = vt::initial_style();
    f.thres = vt::widget(c, "BoundedFloatText", {{"value", 1.2}, {"min", 0}, {"max", 100}, {"step", 0.1},
                                                 {"disabled", false}, {"style", style}, {"layout", vt::width_layout(c, "auto")}});
    // The rounded default can be a numpy float, so it is converted to a Python integer for this
    // integer box. It lies between 1 and 20, well inside the box's limits.
    f.sup = vt::widget(c, "BoundedIntText",
                       {{"value", py::int_(py::reinterpret_borrow<py::object>(sup_value))}, {"min", min_support_floor}, {"max", 10000},
                        {"disabled", false}, {"style", style}, {"layout", vt::width_layout(c, "auto")}});
}

// With bottom set, the children are packed at the lower end of the column instead of the top.
py::object column(const vt::Call &c, std::initializer_list<py::object> kids, const char *w, bool bottom) {
    py::object layout = bottom ? vt::layout(c, {{"width", w}, {"justify_content", "flex-end"}}) : vt::width_layout(c, w);
    return vt::box(c, "VBox", kids, {{"layout", layout}});
}

// A label column is never narrower than its longest label, so that no label
// breaks over two lines beside its input.
py::object label_column(const vt::Call &c, std::initializer_list<py::object> kids, const char *w, bool bottom) {
    py::object box = column(c, kids, w, bottom);
    box.attr("layout").attr("min_width") = "max-content";
    return box;
}

void captions_and_row(const vt::Call &c, Form &f) {
    py::object approach_label = vt::html(c, "Method:");
    py::object feature_0_label = vt::html(c, "Feature 1:");
    py::object thres_label = vt::html(c, "Threshold:");
    py::object feature_1_label = vt::html(c, "Feature 2:");
    py::object sup_label = vt::html(c, "Min Sample:");
    py::object left_label = label_column(c, {feature_0_label, approach_label}, "70px", false);
    py::object left_input = column(c, {f.feature0, f.approach}, "20%", false);
    py::object mid_label = label_column(c, {feature_1_label, thres_label}, "70px", false);
    py::object mid_input = column(c, {f.feature1, f.thres}, "20%", false);
    // The sample count is alone in its column, so its label and input are pushed down to line up
    // with the second row of the other columns.
    py::object right_label = label_column(c, {sup_label}, "80px", true);
    py::object right = column(c, {f.sup}, "20%", true);
    f.row = vt::box(c, "HBox", {left_label, left_input, vt::margin_right(c, "10px"), mid_label, mid_input,
                                vt::margin_right(c, "10px"), right_label, right});
}

py::object bind_form(const vt::Call &c, py::handle callback, const Form &f) {
    // The numbering shifts by one here: the fields feature0 and feature1 feed the parameters
    // feature1 and feature2, which matches the captions the user sees.
    return vt::interactive_output(c, callback,
                                  {{"feature1", f.feature0}, {"feature2", f.feature1}, {"approach", f.approach},
                                   {"threshold", f.thres}, {"support", f.sup}});
}

}  // namespace

py::object weakspot_panel(vt::Call &c) {
    py::object self = c.self();
    Form f;
    py::object bifea_input = region_callback(c, self, "weakspot_panel.<locals>.bifea_input", "frailscan",
                                             "The weak-spot analysis", f.no_feature, kWeakspotMethods);
    f.approach = method_dropdown(c, kWeakspotMethods);
    feature_dropdowns(c, self, f);
    py::object sup_value = support_default(c, self);
    number_boxes(c, f, sup_value);
    captions_and_row(c, f);
    py::object bi_out0 = bind_form(c, bifea_input, f);
    return vt::box(c, "VBox", {f.row, vt::margin_top(c, "10px"), bi_out0}, {{"layout", vt::width_layout(c, "100%")}});
}

// Both callbacks are bound to the same five controls, so one change reruns both analyses, each
// into its own output area under its own heading. They share kGapMethods, the table that also
// fills the dropdown, so a label chosen there can be translated by either.
py::object overfit_panel(vt::Call &c) {
    py::object self = c.self();
    Form f;
    py::object bifea_under = region_callback(c, self, "overfit_panel.<locals>.bifea_under", "underfitting_detection",
                                             "The underfit analysis", f.no_feature, kGapMethods);
    py::object bifea_over = region_callback(c, self, "overfit_panel.<locals>.bifea_over", "overfitting_detection",
                                            "The overfit analysis", f.no_feature, kGapMethods);
    py::object sup_value = support_default(c, self);
    f.approach = method_dropdown(c, kGapMethods);
    feature_dropdowns(c, self, f);
    number_boxes(c, f, sup_value);
    captions_and_row(c, f);
    py::object bi_out0 = bind_form(c, bifea_over, f);
    py::object bi_out1 = bind_form(c, bifea_under, f);
    py::object title = vt::html(c, "<h4>Overfit Analysis:</h4>");
    py::object title2 = vt::html(c, "<h4>Underfit Analysis:</h4>");
    return vt::box(c, "VBox", {f.row, vt::margin_top(c, "10px"), title, bi_out0, title2, bi_out1},
                   {{"layout", vt::width_layout(c, "100%")}});
}

}  // namespace checkboard
