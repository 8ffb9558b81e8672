// vantrel.explainer.ale: accumulated local effects of one feature or a pair.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(ale, m) {
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "pd", "pandas");
    vt::import_from(m, "vantrel.explainer.PyALE", {"ale"});
    vt::import_as(m, "plt", "matplotlib.pyplot");

    ale::register_ale(m);
}
