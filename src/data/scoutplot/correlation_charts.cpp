// CorrelationGraphPlot and HeatmapPlot: the pairwise correlations of a
// frame's columns as a circular graph and as a heat map.
#include "families.hpp"
#include "ops.hpp"

namespace scoutplot {

namespace vt = vantrel;

void register_correlation_graph(py::module_ &m) {
    vt::ClassBuilder(m, "CorrelationGraphPlot")
        .method("__init__", {"self", {"data", py::none()}}, correlation_graph_init)
        .method("plot",
                {"self", {"corr_threshold", py::float_(0.2)}, {"figsize", py::make_tuple(6, 6)},
                 {"node_sizes", py::int_(1000)}, {"label_fontsize", py::int_(10)}, {"random_state", py::int_(0)}},
                vt::chart(correlation_graph_plot))
        .build();
}

void register_heatmap(py::module_ &m) {
    vt::ClassBuilder(m, "HeatmapPlot")
        .method("__init__", {"self", {"data", py::none()}}, heatmap_init)
        .method("plot", {"self", {"figsize", py::make_tuple(8, 6)}}, vt::chart(heatmap_plot))
        .build();
}

}  // namespace scoutplot
