/*
 * Scans a surface once for its finite extremes, from which the label formats of a colour bar are
 * then derived without reading the values again.
 */
#include "surface_scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reasonboard {

SurfaceScale surface_scale(const double *values, std::ptrdiff_t n) {
    SurfaceScale s{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   0.0, false};
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double v = values[i];
        if (!std::isfinite(v))
            continue;
        s.any_finite = true;
        s.smallest = std::min(s.smallest, v);
        s.largest = std::max(s.largest, v);
        s.largest_magnitude = std::max(s.largest_magnitude, std::fabs(v));
    }
    return s;
}

int response_precision(const SurfaceScale &scale) {
    if (!scale.any_finite)
        return 2;
    double spread = scale.largest - scale.smallest;
    // Finite extremes can still overflow when subtracted: 1e308 minus -1e308 is infinite.
    if (!(spread > 0.0) || !std::isfinite(spread))
        return 2;
    // A spread of 0.03 gives 1.52, cut to 1, so 3 decimals; 5000 gives -3.7, cut to -3, so -1,
    // which is raised to 0.
    double digits = std::trunc(-std::log10(spread)) + 2.0;
    return digits < 0.0 ? 0 : static_cast<int>(digits);
}

std::string decimal_format(int precision) { return "%0." + std::to_string(precision) + "f"; }

std::string ale_colorbar_format(const SurfaceScale &scale) {
    if (scale.largest_magnitude < 1e-06)
        return "%.0e";
    return decimal_format(response_precision(scale));
}

}  // namespace reasonboard
