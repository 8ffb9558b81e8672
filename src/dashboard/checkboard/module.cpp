// vantrel.dashboard.checkboard: the diagnostics dashboard of one registered
// model.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

// Binds the Python libraries and helpers under the names the panel code looks up, such as np and
// is_regressor, before registering the class whose methods use them.
PYBIND11_MODULE(checkboard, m) {
    vt::import_as(m, "plt", "matplotlib.pyplot");
    vt::import_from(m, "sklearn.base", {"is_regressor"});
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_from(m, "IPython.display", {"display", "clear_output"});
    vt::import_as(m, "pd", "pandas");
    vt::import_as(m, "np", "numpy");
    vt::import_from(m, "vantrel.dashboard.widgets", {"VnWidget"});

    checkboard::register_checkboard(m);
}
