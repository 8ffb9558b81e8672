// vantrel.dashboard.scoutboard: the exploratory dashboard (univariate,
// bivariate and multivariate charts chosen from dropdowns).
#include "families.hpp"

namespace vt = vantrel;

PYBIND11_MODULE(scoutboard, m) {
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_as(m, "pd", "pandas");
    vt::import_as(m, "np", "numpy");
    vt::import_from(m, "vantrel.dashboard.widgets", {"VnWidget"});
    vt::import_from(m, "vantrel.data.scoutplot", {"UnivariatePlot", "BivariatePlot", "MultivariatePlot"});

    scoutboard::register_scoutboard(m);
}
