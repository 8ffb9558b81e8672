// vantrel.explainer.meaneffect: partial dependence of a fitted estimator's
// prediction on one feature or a pair.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(meaneffect, m) {
    vt::import_as(m, "np", "numpy");
    vt::import_from(m, "sklearn.inspection", {"partial_dependence"});
    vt::import_as(m, "plt", "matplotlib.pyplot");

    meaneffect::register_meaneffect(m);
}
