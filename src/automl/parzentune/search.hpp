// The steps of a Parzen-estimator search: settings and space, one complete
// search, the fmin loop and one evaluation.
#pragma once

#include <vantrel/vantrel.hpp>

namespace parzentune {

namespace py = pybind11;
namespace vt = vantrel;

py::object set_up_search(vt::Call &c);     // (self, config, max_runs, verbose, progress_bar, random_state)
py::object run_search(vt::Call &c);        // (self, wrapper_func)
py::object drive_fmin(vt::Call &c);        // (self, wrapper_func)
py::object evaluate_point(vt::Call &c);    // (self, cfg)

}  // namespace parzentune
