// vantrel._testing.machinery: a few native functions made with the shared
// machinery, for its own tests to drive.  Private; no engine uses it.
#include "probes.hpp"

PYBIND11_MODULE(machinery, m) {
    vantrel::import_as(m, "np", "numpy");
    machinery::register_probes(m);
}
