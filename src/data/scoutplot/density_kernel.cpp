// Gaussian kernel density of one-dimensional data at a few points, with the
// arithmetic of scipy's kernel estimate: data and points divided by the
// kernel's standard deviation, each data point adding weight * norm *
// exp(-r^2 / 2) to each point, data points in order.
#include "kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace scoutplot {

namespace {

// Two doubles, and two 64-bit integers, in one register: the loop over the
// points runs two points at a time on any x86-64.
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairBits __attribute__((vector_size(16)));
constexpr std::ptrdiff_t kLanes = 2;

// Below this exponent exp leaves the normal range of doubles.
constexpr double kSmallestExponent = -708.0;

}  // namespace

void gaussian_density(const double *data, const double *weights, std::ptrdiff_t n, double deviation,
                      const double *points, std::ptrdiff_t m, double *out) {
    constexpr double pi = 3.14159265358979323846;
    const double norm = std::pow(2 * pi, -0.5) / deviation;
    // exp(a) for kSmallestExponent <= a <= 0, correct to a few units in the last
    // place: a = k ln2 + r with |r| <= ln2 / 2, exp(r) by its Taylor series to
    // the 13th power (remainder below 1e-17), times 2^k built in the exponent
    // bits.
    const auto exp_in_range = [](Pair a) __attribute__((always_inline)) {
        constexpr double shifter = 0x1.8p52;  // adding it rounds to an integer
        constexpr double log2e = 1.4426950408889634;
        constexpr double ln2_hi = 6.93147180369123816490e-01;
        constexpr double ln2_lo = 1.90821492927058770002e-10;
        const Pair t = a * log2e + shifter;
        const Pair k = t - shifter;
        const Pair r = (a - k * ln2_hi) - k * ln2_lo;
        Pair p = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;  // 1/13!, 1/12!
        p = p * r + 1.0 / 39916800.0;
        p = p * r + 1.0 / 3628800.0;
        p = p * r + 1.0 / 362880.0;
        p = p * r + 1.0 / 40320.0;
        p = p * r + 1.0 / 5040.0;
        p = p * r + 1.0 / 720.0;
        p = p * r + 1.0 / 120.0;
        p = p * r + 1.0 / 24.0;
        p = p * r + 1.0 / 6.0;
        p = p * r + 0.5;
        p = p * r + 1.0;
        p = p * r + 1.0;
        const long long shifter_bits = __builtin_bit_cast(long long, shifter);
        const PairBits scale_bits = (__builtin_bit_cast(PairBits, t) - shifter_bits + 1023) << 52;
        return p * __builtin_bit_cast(Pair, scale_bits);
    };
    // Points in pairs; an odd count repeats the last point, whose copy is
    // dropped.
    const std::ptrdiff_t pairs = (m + kLanes - 1) / kLanes;
    std::vector<Pair> at(static_cast<size_t>(pairs)), sum(static_cast<size_t>(pairs)),
        lowest(static_cast<size_t>(pairs));
    for (std::ptrdiff_t q = 0; q < pairs; ++q) {
        for (std::ptrdiff_t l = 0; l < kLanes; ++l)
            at[q][l] = points[std::min(kLanes * q + l, m - 1)] / deviation;
        sum[q] = Pair{};
        lowest[q] = Pair{};
    }
    // Terms below the normal range are left out here; where they could
    // matter (every term that small) the point is summed again exactly.
    const Pair smallest = Pair{} + kSmallestExponent;
    auto sum_over_data = [&](std::ptrdiff_t first_pair, std::ptrdiff_t last_pair) {
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double x = data[i] / deviation;
            const double w = weights[i];
            for (std::ptrdiff_t q = first_pair; q < last_pair; ++q) {
                const Pair r = x - at[q];
                const Pair a = -(r * r) / 2;
                const PairBits in_range = a >= smallest;
                const Pair e = exp_in_range(in_range ? a : 0.0) * norm;
                sum[q] += w * (in_range ? e : 0.0);
                lowest[q] = a < lowest[q] ? a : lowest[q];
            }
        }
    };
    sum_over_data(0, pairs);
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        out[j] = sum[j / kLanes][j % kLanes];
        if (lowest[j / kLanes][j % kLanes] >= kSmallestExponent || out[j] > 1e-280)
            continue;
        const double point = points[j] / deviation;
        double exact = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double r = data[i] / deviation - point;
            exact += weights[i] * (std::exp(-(r * r) / 2) * norm);
        }
        out[j] = exact;
    }
}

}  // namespace scoutplot
