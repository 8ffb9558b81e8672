// Means computed the way numpy computes them (pairwise summation in blocks of
// eight), so that native statistics agree bit for bit with np.mean.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <pairwise_sum.hpp>

namespace vantrel {
namespace slicing {

using vantrel::pairwise_sum;

// np.mean of a contiguous run of values; NaN for no values (numpy warns and
// gives NaN too).
inline double numpy_mean(const double *a, std::ptrdiff_t n) {
    if (n == 0)
        return std::nan("");
    return pairwise_sum(a, n) / static_cast<double>(n);
}

// np.mean(values[positions]) for a strided column, gathering into `scratch`.
template <class Values>
inline double mean_at(const Values &values, const std::int64_t *positions, std::ptrdiff_t n,
                      std::vector<double> &scratch) {
    scratch.resize(static_cast<size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i)
        scratch[static_cast<size_t>(i)] = values[positions[i]];
    return numpy_mean(scratch.data(), n);
}

}  // namespace slicing
}  // namespace vantrel
