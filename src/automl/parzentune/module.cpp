// vantrel.automl.parzentune: hyper-parameter search by tree-structured Parzen
// estimation over a ConfigSpace, with a log of every evaluation.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(parzentune, m) {
    vt::import_as(m, "time", "time");
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "pd", "pandas");
    vt::import_from_as(m, "tqdm.notebook", "tqdm", "tqdm_notebook");
    vt::import_from(m, "hyperopt", {"fmin", "hp", "Trials", "tpe"});

    parzentune::register_parzentune(m);
}
