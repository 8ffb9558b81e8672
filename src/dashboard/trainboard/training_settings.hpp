// The twenty training settings of the experiment, read from the three
// settings forms of the training page.
#pragma once

#include "families.hpp"

namespace trainboard {

// The keyword arguments of `model_config_setting`, in their order.  Form
// texts that cannot be read raise FormTextError before anything is
// configured; the feature-name call of the experiment may raise its own
// error.
py::dict training_settings(const vantrel::Call &c, py::handle experiment, py::handle model_config_dict);

}  // namespace trainboard
