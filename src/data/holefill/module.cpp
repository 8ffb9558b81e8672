// vantrel.data.holefill: per-column filling of missing values.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(holefill, m) {
    vt::import_as(m, "np", "numpy");
    vt::import_from(m, "abc", {"ABCMeta"});
    vt::import_from(m, "sklearn.impute", {"SimpleImputer"});
    vt::import_from(m, "sklearn.compose", {"ColumnTransformer"});

    // Comes after the imports because the class takes its metaclass from m.ABCMeta, which
    // import_from puts on the module.
    holefill::register_holefill(m);
}
