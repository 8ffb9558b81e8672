// Exact Gaussian kernel density of one feature, evaluated natively: the
// same sum that scikit-learn's KernelDensity computes with its default
// (zero) tolerances, without the tree walk that dominates its cost.
#pragma once

#include <cstddef>

namespace frailscan {

// out[j] = sum_i exp(-(points[j] - data[i])^2 / (2 h^2)) / (n h sqrt(2 pi))
void gaussian_density(const double *data, std::ptrdiff_t n, const double *points, std::ptrdiff_t m,
                      double bandwidth, double *out);

}  // namespace frailscan
