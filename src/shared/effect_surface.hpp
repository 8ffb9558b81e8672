// Numbers the effect explainers read off an effect surface before drawing
// it.  Plain views in, plain values out.
#pragma once

#include <vantrel/arrays.hpp>

#include <algorithm>
#include <cmath>

namespace effect_surface {

struct Range {
    double low = 0.0;
    double high = 0.0;
    bool finite = true;  // false when any entry is NaN or infinite
    double spread() const { return high - low; }
};

inline Range value_range(vantrel::VecView v) {
    Range r;
    if (v.size == 0)
        return r;
    r.low = r.high = v[0];
    for (std::ptrdiff_t i = 0; i < v.size; ++i) {
        double x = v[i];
        if (!std::isfinite(x)) {
            r.finite = false;
            continue;
        }
        r.low = std::min(r.low, x);
        r.high = std::max(r.high, x);
    }
    r.finite = r.finite && std::isfinite(r.low) && std::isfinite(r.high);
    return r;
}

inline bool all_zero(vantrel::VecView v) {
    for (std::ptrdiff_t i = 0; i < v.size; ++i)
        if (v[i] != 0.0)
            return false;
    return true;
}

// Decimals of the colour-bar labels: two more than the order of magnitude
// below one of the spread, none for spreads of a hundred and up.  Needs a
// finite spread above 0.  The cast truncates toward zero, so 0.05 gives
// int(1.30) + 2 = 3 and 12 gives int(-1.08) + 2 = 1.
inline int colorbar_decimals(double spread) {
    int magnitude = static_cast<int>(-std::log10(spread));
    return std::max(magnitude + 2, 0);
}

}  // namespace effect_surface
