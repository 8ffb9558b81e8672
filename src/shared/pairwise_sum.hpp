// Sums added up the way numpy adds a float64 vector (pairwise summation in
// blocks of eight), so native means and totals agree bit for bit with
// np.sum and np.mean.
#pragma once

#include <cstddef>

namespace vantrel {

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

}  // namespace vantrel
