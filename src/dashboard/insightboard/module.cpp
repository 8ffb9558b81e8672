// vantrel.dashboard.insightboard: the interpretation dashboard of an
// inherently interpretable model (EBM, GAMI-Net, ReLU-DNN).
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(insightboard, m) {
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_as(m, "plt", "matplotlib.pyplot");
    vt::import_from(m, "vantrel.dashboard.widgets", {"VnWidget"});
    vt::import_from(m, "vantrel.dashboard.plots", {"PlotHeatmap", "PlotEffect", "PlotHBar"});
    vt::import_as(m, "np", "numpy");
    vt::import_from(m, "IPython.display", {"display", "clear_output"});

    insightboard::register_insightboard(m);
}
