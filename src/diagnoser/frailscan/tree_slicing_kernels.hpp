// Small native helpers of the two tree slicers: data range of a slicing
// column and the weakest-first order of the weak leaves or cells.
#pragma once

#include <vantrel/arrays.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace frailscan {

// Smallest and largest value of a column; NaN when the column holds a NaN,
// as numpy's min and max give.
std::pair<double, double> column_range(vantrel::VecView column);

// Positions 0..n-1 ordered by ascending key; equal keys keep their order.
std::vector<std::size_t> stable_order(const std::vector<double> &keys);

// Python's min(a, b) and max(a, b) on numbers: the first argument wins
// unless the second is strictly smaller (larger).
inline double first_min(double a, double b) { return b < a ? b : a; }
inline double first_max(double a, double b) { return b > a ? b : a; }

}  // namespace frailscan
