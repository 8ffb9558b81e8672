// Splitting residual points by the sign of the residual: the sign of a
// classifier's residual (indicator of the second class minus its predicted
// probability) tells the true response.  No Python here.
#pragma once

#include <vantrel/view.hpp>

#include <vector>

namespace checkboard {

struct ResidualPoints {
    std::vector<double> x;
    std::vector<double> magnitude;
};

struct ResidualSplit {
    ResidualPoints response0;  // residual below 0
    ResidualPoints response1;  // residual 0 or above
    double x_min = 0.0;        // range of the feature over all points
    double x_max = 0.0;
    bool has_points = false;
};

// Feature values are kept as they are; only the residual is made a magnitude.
ResidualSplit split_by_residual_sign(vantrel::VecView x, vantrel::VecView residual);

}  // namespace checkboard
