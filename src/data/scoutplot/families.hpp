// The class families of the data-description and chart module; module.cpp
// creates them in this order.
#pragma once

#include <vantrel/vantrel.hpp>

namespace scoutplot {

namespace py = pybind11;

void register_data_describer(py::module_ &m);       // DataDescriber
void register_histogram_data(py::module_ &m);       // HisDensityPlot
void register_dispatchers(py::module_ &m);          // UnivariatePlot, BivariatePlot, MultivariatePlot
void register_correlation_graph(py::module_ &m);    // CorrelationGraphPlot
void register_one_feature_charts(py::module_ &m);   // _HisDensityPlot, BarPlot
void register_stacked_bar_chart(py::module_ &m);    // StackbarPlot
void register_box_scatter_charts(py::module_ &m);   // BoxVerticalPlot, BoxHorizontalPlot, ScatterPlot
void register_heatmap(py::module_ &m);              // HeatmapPlot
void register_matrix_chart(py::module_ &m);         // MatrixPlot

}  // namespace scoutplot
