// Means computed the way numpy computes them (pairwise summation in blocks of
// eight), so that native statistics agree bit for bit with np.mean.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {
namespace slicing {

// numpy's pairwise_sum for float64: plain loop below 8 values, eight running
// sums up to 128, halving (on a multiple of 8) above.
inline double pairwise_sum(const double *a, std::ptrdiff_t n) {
    if (n < 8) {
        double res = 0.;
        for (std::ptrdiff_t i = 0; i < n; ++i)
            res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = a[j];
        std::ptrdiff_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j)
                r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i)
            res += a[i];
        return res;
    }
    std::ptrdiff_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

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
