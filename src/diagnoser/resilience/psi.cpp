// Population stability index of one variable: bucket edges from the
// reference sample, shares of both samples per bucket, and the sum of the
// per-bucket terms.
#include "kernels.hpp"

#include <pairwise_sum.hpp>

#include <algorithm>
#include <cmath>

namespace resilience {

std::vector<double> percent_edges(std::ptrdiff_t k) {
    std::vector<double> edges(static_cast<size_t>(k + 1));
    for (std::ptrdiff_t i = 0; i <= k; ++i)
        edges[i] = static_cast<double>(i) / static_cast<double>(k) * 100.0;
    return edges;
}

std::vector<double> equal_width_edges(Column reference, std::ptrdiff_t k) {
    double lo = reference[0], hi = reference[0];
    for (std::ptrdiff_t i = 1; i < reference.size; ++i) {
        lo = std::min(lo, reference[i]);
        hi = std::max(hi, reference[i]);
    }
    std::vector<double> edges = percent_edges(k);
    // The same three in-place steps as rescaling the percentages with numpy,
    // so the inner edges come out bit for bit the same.
    const double smallest = *std::min_element(edges.begin(), edges.end());
    for (double &e : edges)
        e -= smallest;
    const double divisor = *std::max_element(edges.begin(), edges.end()) / (hi - lo);
    for (double &e : edges)
        e /= divisor;
    for (double &e : edges)
        e += lo;
    edges.back() = hi;
    return edges;
}

void bucket_shares(Column values, const std::vector<double> &edges, double *shares) {
    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(edges.size()) - 1;
    std::vector<std::int64_t> counts(static_cast<size_t>(k), 0);
    const double first = edges.front(), top = edges.back();
    // Edges of (nearly) equal width: the bucket is guessed by arithmetic and
    // then moved until edges[j] <= v < edges[j + 1] holds exactly, so the
    // result is that of a search over the edges.
    const double span = top - first;
    const bool guess = span > 0 && std::isfinite(span);
    const double per_unit = guess ? static_cast<double>(k) / span : 0.0;
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
        const double v = values[i];
        if (!(v >= first) || v > top)
            continue;
        if (v == top) {
            ++counts[k - 1];
            continue;
        }
        std::ptrdiff_t j;
        if (guess) {
            j = static_cast<std::ptrdiff_t>((v - first) * per_unit);
            j = std::min(std::max<std::ptrdiff_t>(j, 0), k - 1);
            while (j > 0 && v < edges[j])
                --j;
            while (j < k - 1 && v >= edges[j + 1])
                ++j;
        } else {
            j = (std::upper_bound(edges.begin(), edges.begin() + k, v) - edges.begin()) - 1;
        }
        ++counts[j];
    }
    const double n = static_cast<double>(values.size);
    for (std::ptrdiff_t j = 0; j < k; ++j)
        shares[j] = static_cast<double>(counts[j]) / n;
}

void floored_share_ratios(double *expected, double *actual, std::ptrdiff_t k, double *ratio) {
    for (std::ptrdiff_t j = 0; j < k; ++j) {
        if (actual[j] == 0.0)
            actual[j] = 0.0001;
        if (expected[j] == 0.0)
            expected[j] = 0.0001;
        ratio[j] = expected[j] / actual[j];
    }
}

double pairwise_sum(const double *a, std::ptrdiff_t n) { return vantrel::pairwise_sum(a, n); }

double psi_from_logs(const double *expected, const double *actual, const double *log_ratio,
                     std::ptrdiff_t k) {
    std::vector<double> terms(static_cast<size_t>(k));
    for (std::ptrdiff_t j = 0; j < k; ++j)
        terms[j] = (expected[j] - actual[j]) * log_ratio[j];
    return pairwise_sum(terms.data(), k);
}

}  // namespace resilience
