// The search space of a tuning run, built from the range form of the
// chosen model's family.
#pragma once

#include "families.hpp"

#include <string>

namespace trainboard {

enum class Family { GamiNet, Ebm, ReluDnn, None };

// The family of the estimator filed under `model` in the experiment's
// registry, told by its class name.
Family family_of(py::handle experiment, py::handle model);

// The estimator's class name, for messages.
std::string estimator_class(py::handle experiment, py::handle model);

// The range form of one page: the Max and Min widget dicts and the
// layer-size texts of the family (None where the family has none).
struct RangeForm {
    Family family;
    py::object up, down, first_text, second_text;
};

// The ConfigSpace of the form.  A range whose Min is not below its Max, or a
// layer-size text that cannot be read, raises FormTextError.
py::dict search_space(const vantrel::Call &c, const RangeForm &form);

}  // namespace trainboard
