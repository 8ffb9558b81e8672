// The column charts: each keeps its frame (the frame itself, which every
// chart built on it shares) and its label array, and draws one or two of its
// columns.
#include "families.hpp"
#include "ops.hpp"

namespace scoutplot {

namespace vt = vantrel;

namespace {

// Starts a chart class with the shared constructor and returns the builder unfinished, so each
// caller adds its plot method and ends with build(). data may be left out of the call, but
// column_chart_init refuses the None it then gets with a TypeError.
vt::ClassBuilder column_chart(py::module_ &m, const char *name) {
    vt::ClassBuilder b(m, name);
    b.method("__init__", {"self", {"data", py::none()}}, column_chart_init);
    return b;
}

// bins stands ahead of the column name in this list, so a caller is best off naming the arguments.
std::vector<vt::Param> one_feature_params() {
    return {"self", {"bins", py::int_(10)}, {"feature_name", py::none()}, {"figsize", py::make_tuple(8, 6)}};
}

std::vector<vt::Param> two_feature_params() {
    return {"self", {"feature_name0", py::none()}, {"feature_name1", py::none()}, {"figsize", py::make_tuple(8, 6)}};
}

}  // namespace

// Both classes share one parameter list, so a change to one_feature_params changes the signature
// of both plot methods.
void register_one_feature_charts(py::module_ &m) {
    column_chart(m, "_HisDensityPlot").method("plot", one_feature_params(), vt::chart(density_histogram_plot)).build();
    column_chart(m, "BarPlot").method("plot", one_feature_params(), vt::chart(count_bar_plot)).build();
}

void register_stacked_bar_chart(py::module_ &m) {
    column_chart(m, "StackbarPlot").method("plot", two_feature_params(), vt::chart(stacked_bar_plot)).build();
}

void register_box_scatter_charts(py::module_ &m) {
    column_chart(m, "BoxVerticalPlot").method("plot", two_feature_params(), vt::chart(vertical_box_plot)).build();
    column_chart(m, "BoxHorizontalPlot").method("plot", two_feature_params(), vt::chart(horizontal_box_plot)).build();
    column_chart(m, "ScatterPlot").method("plot", two_feature_params(), vt::chart(scatter_plot)).build();
}

// Writes out its own parameters, as it takes a list of columns, which has no default, and no
// figsize.
void register_matrix_chart(py::module_ &m) {
    column_chart(m, "MatrixPlot").method("plot", {"self", "feature_name_list"}, vt::chart(matrix_plot)).build();
}

}  // namespace scoutplot
