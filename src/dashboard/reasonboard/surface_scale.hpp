// Reading a heat map's colour scale off its surface.
#pragma once

#include <cstddef>
#include <string>

namespace reasonboard {

struct SurfaceScale {
    double smallest;
    double largest;
    double largest_magnitude;
    bool any_finite;
};

// Extremes of the finite values of a contiguous buffer; NaN and infinities
// are skipped so that one bad cell does not take the scale with it.
SurfaceScale surface_scale(const double *values, std::ptrdiff_t n);

// Decimals of the colour-bar labels: enough to tell apart values that span
// `spread`, never negative; a flat or unreadable surface keeps two.
int response_precision(const SurfaceScale &scale);

// "%0.<p>f" for the precision p.
std::string decimal_format(int precision);

// Labels of an accumulated-local-effects colour bar: exponent labels when
// every value is within 1e-06 of zero, where fixed decimals would show 0.
std::string ale_colorbar_format(const SurfaceScale &scale);

}  // namespace reasonboard
