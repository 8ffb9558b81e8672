// Row counts and mean per-sample values of slices of one feature.
//
// A slice holds the rows whose feature value lies in its interval (see
// membership.hpp); its mean is taken over those rows in ascending row order,
// summed as numpy sums, so it equals numpy's mean of the same selection and
// a weak/not-weak decision never flips on a last bit.
//
// Columns are any strided view with operator[] and a `size` member.
#pragma once

#include "intervals.hpp"
#include "membership.hpp"
#include "pairwise_mean.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {
namespace slicing {

struct SliceStats {
    std::ptrdiff_t count = 0;
    double mean = 0.;  // meaningless when count is 0
};

// The signed test of a slice: weak when sign * mean <= sign * threshold
// (equality counts as weak, a NaN mean never does).
inline bool is_weak(double mean, int sign, double threshold) {
    return static_cast<double>(sign) * mean <= static_cast<double>(sign) * threshold;
}

template <class Column, class Values>
inline SliceStats slice_stats(const Column &x, const Values &values, double lo, double hi, bool closed,
                              std::vector<double> &scratch) {
    scratch.clear();
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        if (in_interval(x[i], lo, hi, closed))
            scratch.push_back(values[i]);
    SliceStats s;
    s.count = static_cast<std::ptrdiff_t>(scratch.size());
    if (s.count)
        s.mean = numpy_mean(scratch.data(), s.count);
    return s;
}

// Bins [edges[i], edges[i + 1]), closed at the top where closed[i] is set.
// When the edges rise strictly and only the last bin may be closed, every
// row lies in at most one bin and one pass with a binary search suffices;
// otherwise each bin is scanned on its own, which gives the same answer.
template <class Column, class Values>
inline std::vector<SliceStats> bin_slice_stats(const Column &x, const Values &values,
                                               const std::vector<double> &edges,
                                               const std::vector<char> &closed) {
    const std::ptrdiff_t nbins = static_cast<std::ptrdiff_t>(edges.size()) - 1;
    std::vector<SliceStats> out(nbins > 0 ? nbins : 0);
    if (nbins <= 0)
        return out;
    bool disjoint = true;
    for (std::ptrdiff_t i = 0; i < nbins; ++i) {
        if (!(edges[i] < edges[i + 1]))
            disjoint = false;
        if (closed[i] && i + 1 < nbins)
            disjoint = false;
    }
    if (!disjoint) {
        std::vector<double> scratch;
        for (std::ptrdiff_t i = 0; i < nbins; ++i)
            out[i] = slice_stats(x, values, edges[i], edges[i + 1], closed[i] != 0, scratch);
        return out;
    }
    std::unique_ptr<std::int32_t[]> bin_of(new std::int32_t[static_cast<size_t>(x.size)]);
    std::vector<std::ptrdiff_t> start(nbins + 1, 0);
    // A first guess from the value's position in the range (exact for
    // equal-width edges up to rounding), then corrected against the edges
    // themselves, so the comparisons decide exactly as the per-bin scan would.
    const double first = edges[0], last = edges[nbins];
    const double scale = static_cast<double>(nbins) / (last - first);
    for (std::ptrdiff_t r = 0; r < x.size; ++r) {
        double v = x[r];
        bin_of[r] = -1;
        if (!(v >= first) || v > last)
            continue;
        std::ptrdiff_t b = static_cast<std::ptrdiff_t>((v - first) * scale);
        if (b < 0)
            b = 0;
        if (b > nbins - 1)
            b = nbins - 1;
        while (b > 0 && v < edges[b])
            --b;
        while (b < nbins - 1 && v >= edges[b + 1])
            ++b;
        if (v >= edges[b + 1] && !(closed[nbins - 1] && b == nbins - 1 && v == last))
            continue;
        bin_of[r] = static_cast<std::int32_t>(b);
        ++start[b + 1];
    }
    for (std::ptrdiff_t i = 0; i < nbins; ++i)
        start[i + 1] += start[i];
    std::unique_ptr<double[]> grouped(new double[static_cast<size_t>(start[nbins]) + 1]);
    std::vector<std::ptrdiff_t> fill(start.begin(), start.end() - 1);
    for (std::ptrdiff_t r = 0; r < x.size; ++r)
        if (bin_of[r] >= 0)
            grouped[fill[bin_of[r]]++] = values[r];
    for (std::ptrdiff_t i = 0; i < nbins; ++i) {
        out[i].count = start[i + 1] - start[i];
        if (out[i].count)
            out[i].mean = numpy_mean(grouped.get() + start[i], out[i].count);
    }
    return out;
}

// The closing steps of the bin and shell searches: join the weak pieces that
// touch, and keep the joined intervals that hold at least `min_support` rows
// (counted closed at the top when the upper end is the largest value `xmax`).
// Bounds are returned unclipped.
template <class Column>
inline std::vector<Interval> supported_intervals(const Column &x, std::vector<Interval> weak_pieces,
                                                 double xmax, double min_support) {
    std::vector<Interval> kept;
    for (const Interval &iv : merge_touching_intervals(std::move(weak_pieces))) {
        std::ptrdiff_t n = interval_count(x, iv.first, iv.second, xmax == iv.second);
        if (min_support <= static_cast<double>(n))
            kept.push_back(iv);
    }
    return kept;
}

}  // namespace slicing
}  // namespace vantrel
