/*
 * Evaluates a Gaussian kernel density by direct summation, at a cost of n times m exponentials.
 * The points are independent of each other, and the bandwidth must be nonzero because its
 * reciprocal is taken once up front.
 */
#include "density_kernels.hpp"

#include <cmath>

namespace frailscan {

void gaussian_density(const double *data, std::ptrdiff_t n, const double *points, std::ptrdiff_t m,
                      double bandwidth, double *out) {
    const double inv = 1.0 / bandwidth;
    const double norm = static_cast<double>(n) * bandwidth * std::sqrt(2.0 * M_PI);
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        const double p = points[j];
        // Four partial sums let the compiler keep several exponentials in flight.
        double s0 = 0., s1 = 0., s2 = 0., s3 = 0.;
        std::ptrdiff_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const double d0 = (p - data[i]) * inv, d1 = (p - data[i + 1]) * inv;
            const double d2 = (p - data[i + 2]) * inv, d3 = (p - data[i + 3]) * inv;
            s0 += std::exp(-0.5 * d0 * d0);
            s1 += std::exp(-0.5 * d1 * d1);
            s2 += std::exp(-0.5 * d2 * d2);
            s3 += std::exp(-0.5 * d3 * d3);
        }
        // Picks up the zero to three samples left after the blocks of four; with n = 10 the blocks
        // cover 0 to 7 and this adds 8 and 9.
        for (; i < n; ++i) {
            const double d = (p - data[i]) * inv;
            s0 += std::exp(-0.5 * d * d);
        }
        out[j] = ((s0 + s1) + (s2 + s3)) / norm;
    }
}

}  // namespace frailscan
