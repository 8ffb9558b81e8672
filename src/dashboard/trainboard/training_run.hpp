// The RUN callback of the training page and the names it files models
// under.
#pragma once

#include "families.hpp"

namespace trainboard {

// What the RUN callback closes over, in capture order.
enum TrainingCapture {
    kPanel,
    kModelToTrain,
    kModelConfigDict,
    kModelNameDict,
    kMetricDropdown,
    kOutC,
    kOutD,
    kOutCap,
    kProgOut,
    kRegOut,
    kRegResOut,
    kMuteOut,
};

// The typed name when it is free, else the first free of name_v2 ...
// name_v19; None when all of them are taken.
py::object free_model_name(py::handle registry, py::handle typed);

// The run: settings, preparation, filing, training and ranking, then a
// new registration row.
py::object run_training(vantrel::Call &c);

}  // namespace trainboard
