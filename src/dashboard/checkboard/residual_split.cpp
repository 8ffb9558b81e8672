/*
 * Sorts residual points into two response groups and tracks the finite range of the feature. Both
 * splitters widen the range before they choose a group, so a row that is not drawn can still count
 * towards the range.
 */
#include "residual_split.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace checkboard {

namespace {

// The first finite value sets both ends, so the zero defaults have no effect: 3 followed by 5
// gives 3 to 5, not 0 to 5.
void widen_range(ResidualSplit &out, double xi) {
    if (!std::isfinite(xi))
        return;
    if (!out.has_points || xi < out.x_min)
        out.x_min = xi;
    if (!out.has_points || xi > out.x_max)
        out.x_max = xi;
    // Set last, because both tests above must still see whether this is the first value.
    out.has_points = true;
}

void add_point(ResidualPoints &points, double xi, double ri) {
    points.x.push_back(xi);
    points.magnitude.push_back(std::fabs(ri));
}

}  // namespace

// The residual's size drives the loop, so x and response must be at least as long.
ResidualSplit split_by_response(vantrel::VecView x, vantrel::VecView residual, vantrel::VecView response) {
    ResidualSplit out;
    for (std::ptrdiff_t i = 0; i < residual.size; ++i) {
        const double xi = x[i];
        const double ri = residual[i];
        const double yi = response[i];
        widen_range(out, xi);
        if (std::isnan(yi) || std::isnan(ri))
            continue;
        if (yi == 1.0)
            add_point(out.response1, xi, ri);
        else if (yi == 0.0)
            add_point(out.response0, xi, ri);
        else
            throw std::invalid_argument("the true response of row " + std::to_string(i) + " is " +
                                        std::to_string(yi) + "; a classifier's residual chart needs 0 or 1");
    }
    return out;
}

ResidualSplit split_by_residual_sign(vantrel::VecView x, vantrel::VecView residual) {
    ResidualSplit out;
    for (std::ptrdiff_t i = 0; i < residual.size; ++i) {
        const double xi = x[i];
        const double ri = residual[i];
        widen_range(out, xi);
        // A NaN residual belongs to neither response: it is not drawn.
        if (ri < 0)
            add_point(out.response0, xi, ri);
        else if (ri >= 0)
            add_point(out.response1, xi, ri);
    }
    return out;
}

}  // namespace checkboard
