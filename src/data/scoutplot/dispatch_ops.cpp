// The chart dispatchers: one chart per selection, chosen by the feature
// types of the type table (or by the requested plot type).
#include "chart_columns.hpp"
#include "column_views.hpp"
#include "ops.hpp"

namespace scoutplot {

using namespace pybind11::literals;

namespace {

// Each init function stores the frame on the Python object and builds chart objects over it as
// attributes; the plot functions then choose one attribute and call its plot with a 6 by 6 figure.
// Init therefore has to run before plot. One- and two-feature plots choose by the types in
// meta_info and refuse text in columns typed numerical, while the multivariate plot goes by
// plot_type alone. A type or plot type that matches no case draws nothing and raises no error.
py::object square() { return py::make_tuple(6, 6); }

py::object feature_type(py::handle meta_info, py::handle name) { return meta_info[name]["type"]; }

bool is(py::handle type, const char *text) { return type.equal(py::str(text)); }

// A feature typed numerical whose column holds text is refused: the density
// histogram would only say that no density fits, and the box and scatter
// charts would draw the texts as categories.
void require_numbers(py::handle self, py::handle name) {
    // door_column takes a position, not a label, so the name is first looked up among the frame's
    // column labels.
    py::object np = py::module_::import("numpy");
    py::object frame = self.attr("data");
    py::ssize_t position = column_position(np, column_label_array(np, frame.attr("columns")), name);
    require_no_text(np, door_column(frame, position), name);
}

// A numerical feature gets the 20-bin density histogram, a categorical one
// the count bar chart, any other type nothing.
void one_feature_chart(py::handle self, py::handle name) {
    py::object meta_info = self.attr("meta_info");
    if (is(feature_type(meta_info, name), "numerical")) {
        require_numbers(self, name);
        self.attr("hisden").attr("plot")("feature_name"_a = name, "bins"_a = 20, "figsize"_a = square());
        return;
    }
    if (is(feature_type(meta_info, name), "categorical"))
        self.attr("bar").attr("plot")("feature_name"_a = name, "figsize"_a = square());
}

void keep_frame_and_types(Call &c) {
    // The frame is checked before any attribute is set, so a refused argument leaves the object
    // unchanged. meta_info is stored as given; a table without the selected feature fails only
    // when plot indexes it.
    require_frame(c, c.arg("data"));
    c.self().attr("data") = c.arg("data");
    c.self().attr("meta_info") = c.arg("meta_info");
}

}  // namespace

py::object univariate_init(Call &c) {
    keep_frame_and_types(c);
    py::object self = c.self();
    py::object data = c.arg("data");
    // The charts get the same frame object as self.data, which is the one require_numbers reads
    // before they draw.
    self.attr("hisden") = c.global("_HisDensityPlot")(data);
    self.attr("bar") = c.global("BarPlot")(data);
    return py::none();
}

py::object univariate_plot(Call &c) {
    py::object name = c.arg("selected_feature")[py::int_(0)];
    one_feature_chart(c.self(), name);
    return py::none();
}

py::object bivariate_init(Call &c) {
    keep_frame_and_types(c);
    py::object self = c.self();
    py::object data = c.arg("data");
    // bivariate_plot looks up four of these attributes by the strings it assigns to chart, so a
    // rename must be made in both places.
    self.attr("hisden") = c.global("_HisDensityPlot")(data);
    self.attr("bar") = c.global("BarPlot")(data);
    self.attr("stack") = c.global("StackbarPlot")(data);
    self.attr("bvp") = c.global("BoxVerticalPlot")(data);
    self.attr("bhp") = c.global("BoxHorizontalPlot")(data);
    self.attr("sca") = c.global("ScatterPlot")(data);
    return py::none();
}

py::object bivariate_plot(Call &c) {
    py::object self = c.self();
    py::object first = c.arg("selected_feature")[py::int_(0)];
    py::object second = c.arg("selected_feature")[py::int_(1)];
    // A feature selected twice is drawn alone: a numerical one gets its histogram, not a scatter
    // against itself.
    if (first.equal(second)) {
        one_feature_chart(self, first);
        return py::none();
    }
    py::object meta_info = self.attr("meta_info");
    py::object type0 = feature_type(meta_info, first);
    py::object type1 = feature_type(meta_info, second);
    // Selection order matters: categorical then numerical gives bvp, the reverse gives bhp. Other
    // types leave the pointer null.
    const char *chart = nullptr;
    if (is(type0, "categorical") && is(type1, "categorical"))
        chart = "stack";
    else if (is(type0, "categorical") && is(type1, "numerical"))
        chart = "bvp";
    else if (is(type0, "numerical") && is(type1, "categorical"))
        chart = "bhp";
    else if (is(type0, "numerical") && is(type1, "numerical"))
        chart = "sca";
    if (chart) {
        // Only the sides typed numerical are checked, so bvp tests just the second feature and sca
        // tests both.
        if (is(type0, "numerical"))
            require_numbers(self, first);
        if (is(type1, "numerical"))
            require_numbers(self, second);
        self.attr(chart).attr("plot")("feature_name0"_a = first, "feature_name1"_a = second,
                                      "figsize"_a = square());
    }
    return py::none();
}

py::object multivariate_init(Call &c) {
    py::object self = c.self();
    py::object data = c.arg("data");
    require_frame(c, data);
    self.attr("data") = data;
    self.attr("heatmap") = c.global("HeatmapPlot")(data);
    self.attr("graph") = c.global("CorrelationGraphPlot")(data);
    return py::none();
}

py::object multivariate_plot(Call &c) {
    py::object self = c.self();
    py::object plot_type = c.arg("plot_type");
    // The match is on the exact text, including case; selected_feature is not read here.
    if (is(plot_type, "Correlation Heatmap"))
        self.attr("heatmap").attr("plot")("figsize"_a = square());
    else if (is(plot_type, "Correlation Graph"))
        self.attr("graph").attr("plot")("figsize"_a = square());
    return py::none();
}

}  // namespace scoutplot
