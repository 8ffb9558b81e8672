/*
 * Both helpers are pure functions on doubles: one reduces a column to its two ends, the other
 * returns sorted positions and leaves the keys where they are.
 */
#include "tree_slicing_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace frailscan {

std::pair<double, double> column_range(vantrel::VecView column) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (column.size == 0)
        return {nan, nan};
    double lo = column[0], hi = column[0];
    for (std::ptrdiff_t i = 0; i < column.size; ++i) {
        const double v = column[i];
        // Comparisons with NaN are false, so std::min and std::max would silently skip one found
        // after the first row.
        if (std::isnan(v))
            return {nan, nan};
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

std::vector<std::size_t> stable_order(const std::vector<double> &keys) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    // Keys {0.5, 0.2, 0.5} give {1, 0, 2}.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

}  // namespace frailscan
