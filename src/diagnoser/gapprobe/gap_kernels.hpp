// Native kernels of the gap module: plain buffers in, numbers out.
#pragma once

#include <slicing/pairwise_mean.hpp>

#include <algorithm>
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

namespace gapprobe {

enum class Distinct { Few, Many, Undecided };

// Few: x has at most `limit` distinct values, left in `out` ascending (what
// np.unique gives).  Many: it has more.  Undecided: x holds a NaN, and
// numpy's own rules must decide.  Stops at the first value past the limit,
// so a continuous feature costs a handful of rows, not a sort.
template <class Column>
inline Distinct few_distinct_values(const Column &x, std::ptrdiff_t limit, std::vector<double> &out) {
    out.clear();
    for (std::ptrdiff_t i = 0; i < x.size; ++i) {
        double v = x[i];
        if (v != v)
            return Distinct::Undecided;
        auto at = std::lower_bound(out.begin(), out.end(), v);
        if (at != out.end() && *at == v)
            continue;
        if (static_cast<std::ptrdiff_t>(out.size()) >= limit) {
            for (std::ptrdiff_t j = i + 1; j < x.size; ++j)
                if (x[j] != x[j])
                    return Distinct::Undecided;
            return Distinct::Many;
        }
        out.insert(at, v);
    }
    return Distinct::Few;
}

// np.digitize(x, edges[1:-1], right=False) for rising edges: the number of
// inner edges at or below each value, NaN counting as above them all.  The
// answer is guessed from the value's distance to the first edge and settled
// by comparisons with the edges themselves.
template <class Column>
inline void digitize(const Column &x, const std::vector<double> &edges, std::int64_t *out) {
    const std::ptrdiff_t nb = static_cast<std::ptrdiff_t>(edges.size()) - 1;
    const double first = edges.front(), scale = static_cast<double>(nb) / (edges.back() - first);
    for (std::ptrdiff_t i = 0; i < x.size; ++i) {
        const double v = x[i];
        if (v != v) {
            out[i] = nb - 1;
            continue;
        }
        double g = (v - first) * scale;
        std::ptrdiff_t k = g < 0 ? 0 : (g >= static_cast<double>(nb) ? nb - 1 : static_cast<std::ptrdiff_t>(g));
        while (k > 0 && v < edges[static_cast<size_t>(k)])
            --k;
        while (k + 1 < nb && v >= edges[static_cast<size_t>(k + 1)])
            ++k;
        out[i] = k;
    }
}

}  // namespace gapprobe

namespace gapprobe {

struct BinTotals {
    std::ptrdiff_t count = 0;
    double mean = 0.;  // numpy's mean of the bin's values in row order; unset for an empty bin
};

// Count and mean of `values` per bin [edges[i], edges[i + 1]), the last bin
// also holding the rows equal to its upper edge when `last_closed`.  Edges
// rise strictly.  A row's bin is first guessed from its distance to the
// first edge, then settled by comparing with the edges themselves, so the
// answer is that of the comparisons, found without a search per row.
template <class Column, class Values>
inline std::vector<BinTotals> bin_totals(const Column &x, const Values &values, const std::vector<double> &edges,
                                         bool last_closed) {
    const std::ptrdiff_t nb = static_cast<std::ptrdiff_t>(edges.size()) - 1;
    std::vector<BinTotals> out(nb > 0 ? static_cast<size_t>(nb) : 0);
    if (nb <= 0)
        return out;
    const double first = edges.front(), last = edges.back();
    const double scale = static_cast<double>(nb) / (last - first);
    std::vector<std::int32_t> bin_of(static_cast<size_t>(x.size));
    std::vector<std::ptrdiff_t> start(static_cast<size_t>(nb + 1), 0);
    for (std::ptrdiff_t r = 0; r < x.size; ++r) {
        const double v = x[r];
        std::int32_t b = -1;
        if (v >= first && (v < last || (last_closed && v == last))) {
            double g = (v - first) * scale;
            std::ptrdiff_t k = g < 0 ? 0 : (g >= static_cast<double>(nb) ? nb - 1 : static_cast<std::ptrdiff_t>(g));
            while (k > 0 && v < edges[static_cast<size_t>(k)])
                --k;
            while (k + 1 < nb && v >= edges[static_cast<size_t>(k + 1)])
                ++k;
            b = static_cast<std::int32_t>(k);
            ++start[static_cast<size_t>(k + 1)];
        }
        bin_of[static_cast<size_t>(r)] = b;
    }
    for (std::ptrdiff_t i = 0; i < nb; ++i)
        start[static_cast<size_t>(i + 1)] += start[static_cast<size_t>(i)];
    std::vector<double> grouped(static_cast<size_t>(start[static_cast<size_t>(nb)]));
    std::vector<std::ptrdiff_t> fill(start.begin(), start.end() - 1);
    for (std::ptrdiff_t r = 0; r < x.size; ++r) {
        std::int32_t b = bin_of[static_cast<size_t>(r)];
        if (b >= 0)
            grouped[static_cast<size_t>(fill[static_cast<size_t>(b)]++)] = values[r];
    }
    for (std::ptrdiff_t i = 0; i < nb; ++i) {
        BinTotals &t = out[static_cast<size_t>(i)];
        t.count = start[static_cast<size_t>(i + 1)] - start[static_cast<size_t>(i)];
        if (t.count)
            t.mean = vantrel::slicing::numpy_mean(grouped.data() + start[static_cast<size_t>(i)], t.count);
    }
    return out;
}

}  // namespace gapprobe

namespace gapprobe {

// scipy.stats.percentileofscore(a, score, kind="weak") when `at_or_below`,
// else kind="strict": the share of a at or below (strictly below) score, in
// percent, computed with scipy's own arithmetic.
template <class Column>
inline double percentile_of(const Column &a, double score, bool at_or_below) {
    std::ptrdiff_t n = 0;
    for (std::ptrdiff_t i = 0; i < a.size; ++i)
        n += at_or_below ? a[i] <= score : a[i] < score;
    return static_cast<double>(n) * (100.0 / static_cast<double>(a.size));
}

}  // namespace gapprobe
