// vantrel.dashboard.trainboard: the model dashboard -- parameter forms, the
// training page (train, rank, register) and the tuning page (search, refit,
// register).
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(trainboard, m) {
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_from(m, "IPython.display", {"display", "clear_output"});
    vt::import_from(m, "vantrel.dashboard.widgets", {"VnWidget"});
    vt::import_as(m, "json", "json");
    vt::import_as(m, "pd", "pandas");
    // Form text is read as literals only, never evaluated.
    vt::import_as(m, "ast", "ast");

    trainboard::register_parameter_panel(m);
    trainboard::register_tuning_panel(m);
    trainboard::register_training_panel(m);
}
