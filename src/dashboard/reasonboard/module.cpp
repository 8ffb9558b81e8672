// vantrel.dashboard.reasonboard: the explanation dashboard of one registered
// model.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(reasonboard, m) {
    // The method bodies look up names such as PlotHBar through c.global when they run, so each
    // name bound here must match the spelling used there.
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_as(m, "plt", "matplotlib.pyplot");
    vt::import_from(m, "vantrel.dashboard.widgets", {"VnWidget"});
    vt::import_from(m, "vantrel.dashboard.plots", {"PlotHBar"});
    vt::import_as(m, "np", "numpy");
    vt::import_from(m, "IPython.display", {"display", "clear_output"});

    reasonboard::register_reasonboard(m);
}
