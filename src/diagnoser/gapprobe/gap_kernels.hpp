// Native kernels of the gap module: plain buffers in, numbers out.
#pragma once

#include <slicing/pairwise_mean.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace gapprobe {

// gap[i] = test_score[i] - mean(train_score[neighbours[i, :]]), the mean
// taken as np.mean(..., axis=1) takes it.  `neighbours` is row-major, k
// positions per test row.
template <class Scores>
inline void neighbour_gap(const Scores &test_score, const double *train_score, std::ptrdiff_t n_train,
                          const std::int64_t *neighbours, std::ptrdiff_t k, double *gap) {
    std::vector<double> scratch(static_cast<size_t>(k));
    for (std::ptrdiff_t i = 0; i < test_score.size; ++i) {
        const std::int64_t *row = neighbours + i * k;
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            std::int64_t p = row[j];
            if (p < 0 || p >= n_train)
                throw std::out_of_range("neighbour position " + std::to_string(p) + " is outside the " +
                                        std::to_string(n_train) + " training rows");
            scratch[static_cast<size_t>(j)] = train_score[p];
        }
        gap[i] = test_score[i] - vantrel::slicing::numpy_mean(scratch.data(), k);
    }
}

// Groups row positions by bin number (rows of a bin in ascending order).
// Bin numbers outside [0, n_bins) are ignored.
inline std::vector<std::vector<std::int64_t>> rows_by_bin(const std::int64_t *bin_of_row, std::ptrdiff_t n_rows,
                                                         std::ptrdiff_t n_bins) {
    std::vector<std::vector<std::int64_t>> out(static_cast<size_t>(n_bins));
    for (std::ptrdiff_t i = 0; i < n_rows; ++i) {
        std::int64_t b = bin_of_row[i];
        if (b >= 0 && b < n_bins)
            out[static_cast<size_t>(b)].push_back(i);
    }
    return out;
}

// Edges of one bin per distinct value: half a step beyond the outer values,
// midpoints between neighbours.  `distinct` is ascending with >= 2 entries.
inline std::vector<double> per_value_edges(const double *distinct, std::ptrdiff_t n) {
    std::vector<double> edges;
    edges.reserve(static_cast<size_t>(n + 1));
    edges.push_back(distinct[0] - (distinct[1] - distinct[0]) / 2);
    for (std::ptrdiff_t i = 0; i + 1 < n; ++i)
        edges.push_back((distinct[i + 1] + distinct[i]) / 2);
    edges.push_back(distinct[n - 1] + (distinct[n - 1] - distinct[n - 2]) / 2);
    return edges;
}

}  // namespace gapprobe
