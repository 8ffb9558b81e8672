// vantrel.dashboard.tableboard: the data dashboard (summary tables, feature
// types and exclusions, data preparation and its settings).
#include "families.hpp"

namespace vt = vantrel;

PYBIND11_MODULE(tableboard, m) {
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "pd", "pandas");
    vt::import_from(m, "IPython.display", {"display", "clear_output"});
    vt::import_as(m, "copy", "copy");
    vt::import_from(m, "vantrel.dashboard.widgets", {"VnWidget"});

    tableboard::register_tableboard(m);
}
