// Position in a list of allowed values from a sampled grid coordinate.
#pragma once

#include <cmath>
#include <cstddef>

namespace parzentune {

// Integer parameters are sampled on the positions 0 .. n-1 of their allowed
// values rather than on the values themselves, so that every proposal is one
// of them whatever the first value and the step are.  The sampler already
// lands on whole positions; rounding and clamping only guard the float.
inline std::size_t grid_position(double coordinate, std::size_t n) {
    if (!(coordinate > 0.0))
        return 0;
    double rounded = std::nearbyint(coordinate);
    if (rounded >= static_cast<double>(n - 1))
        return n - 1;
    return static_cast<std::size_t>(rounded);
}

}  // namespace parzentune
