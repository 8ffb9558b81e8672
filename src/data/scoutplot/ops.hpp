// Method bodies of the module's classes.  The family files bind them to the
// classes; the *_ops.cpp files hold what they compute and draw.
#pragma once

#include <vantrel/vantrel.hpp>

namespace scoutplot {

namespace py = pybind11;
using vantrel::Call;

// DataDescriber
py::object describer_init(Call &c);
py::object describe_onetype(Call &c);
py::object describe(Call &c);
py::object scoutplot_describe(Call &c);

// HisDensityPlot
py::object histogram_density_data(Call &c);

// Chart dispatchers
py::object univariate_init(Call &c);
py::object univariate_plot(Call &c);
py::object bivariate_init(Call &c);
py::object bivariate_plot(Call &c);
py::object multivariate_init(Call &c);
py::object multivariate_plot(Call &c);

// Column charts: the shared constructor, then each chart's drawing.
py::object column_chart_init(Call &c);
py::object density_histogram_plot(Call &c);
py::object count_bar_plot(Call &c);
py::object stacked_bar_plot(Call &c);
py::object vertical_box_plot(Call &c);
py::object horizontal_box_plot(Call &c);
py::object scatter_plot(Call &c);
py::object matrix_plot(Call &c);

// Correlation charts
py::object heatmap_init(Call &c);
py::object heatmap_plot(Call &c);
py::object correlation_graph_init(Call &c);
py::object correlation_graph_plot(Call &c);

}  // namespace scoutplot
