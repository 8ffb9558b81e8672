// Splitting a classifier's residual points by the true response of each
// row.  The residual (indicator of the second class minus its predicted
// probability) cannot tell the class by its sign alone: a row of the first
// class predicted with probability exactly 0 has residual 0.  No Python here.
#pragma once

#include <vantrel/view.hpp>

#include <vector>

namespace checkboard {

struct ResidualPoints {
    std::vector<double> x;
    std::vector<double> magnitude;
};

struct ResidualSplit {
    ResidualPoints response0;  // rows whose true response is 0
    ResidualPoints response1;  // rows whose true response is 1
    double x_min = 0.0;        // range of the feature over all points
    double x_max = 0.0;
    bool has_points = false;
};

// Feature values are kept as they are; only the residual is made a
// magnitude.  Rows whose response is NaN are not drawn; any response other
// than 0 or 1 is refused (std::invalid_argument naming the row).
ResidualSplit split_by_response(vantrel::VecView x, vantrel::VecView residual, vantrel::VecView response);

// For residual data that carry no response: the sign of the residual stands
// for it, a residual of exactly 0 counting as response 1.
ResidualSplit split_by_residual_sign(vantrel::VecView x, vantrel::VecView residual);

}  // namespace checkboard
