// The RUN callback of the training page and the names it files models
// under.
#pragma once

#include "families.hpp"

namespace trainboard {

// The typed name when it is free, else the first free of name_v2 ...
// name_v19; None when all of them are taken.
py::object free_model_name(py::handle registry, py::handle typed);

// The run: settings, preparation, filing, training and ranking, then a
// new registration row.  Captures: "panel", "model_to_train",
// "model_config_dict", "model_tuning_name_dict", "train_metrics", the areas
// "out_c", "out_d", "out_cap", "prog_out", "reg_out", "reg_res_out" and
// "train_out_mute".
py::object run_training(vantrel::Call &c);

}  // namespace trainboard
