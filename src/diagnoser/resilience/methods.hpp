// Bodies of the methods of the three classes; the family files bind them
// to their names and parameters.
#pragma once

#include <vantrel/vantrel.hpp>

namespace resilience {

namespace py = pybind11;
namespace vt = vantrel;

// ResilienceSingle
py::object single_init(vt::Call &c);
py::object single_calculate_psi(vt::Call &c);
py::object single_fit_for_robust(vt::Call &c);
py::object single_fit(vt::Call &c);
py::object single_show(vt::Call &c);
py::object single_show_test(vt::Call &c);
py::object single_show_worst(vt::Call &c);
py::object single_show_psi(vt::Call &c);
extern const char *const calculate_psi_doc;

// Resilience
py::object sweep_init(vt::Call &c);
py::object sweep_fit(vt::Call &c);
py::object sweep_show_single(vt::Call &c);
py::object sweep_show_single_separated(vt::Call &c);
py::object sweep_show(vt::Call &c);
py::object sweep_diagnose(vt::Call &c);

// PerturbResilience
py::object perturb_init(vt::Call &c);
py::object perturb_fit(vt::Call &c);
py::object perturb_show(vt::Call &c);
py::object perturb_diagnose(vt::Call &c);

}  // namespace resilience
