// Selection of the worst-predicted rows, over all rows or within the groups
// of an immutable feature.
#include "kernels.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace resilience {

std::ptrdiff_t share_count(std::ptrdiff_t count, double ratio) {
    const double product = static_cast<double>(count) * ratio;
    if (!(product > 0.0))
        return 0;
    if (product >= static_cast<double>(count))
        return count;
    return static_cast<std::ptrdiff_t>(product);
}

void absolute_residual(Column label, Column prediction, double *residual) {
    for (std::ptrdiff_t i = 0; i < label.size; ++i)
        residual[i] = std::fabs(label[i] - prediction[i]);
}

bool all_finite(Column values) {
    for (std::ptrdiff_t i = 0; i < values.size; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

namespace {

// Places 0 .. n-1 of `keys`, the k of the largest keys first; ties go to the
// later place, as a stable ascending argsort read backwards gives them.
template <class Key>
std::vector<std::ptrdiff_t> largest_places(Key key, std::ptrdiff_t n, std::ptrdiff_t k) {
    std::vector<std::ptrdiff_t> places(static_cast<size_t>(n));
    std::iota(places.begin(), places.end(), std::ptrdiff_t{0});
    auto later_larger_first = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
        const double ka = key(a), kb = key(b);
        if (ka != kb)
            return ka > kb;
        return a > b;
    };
    k = std::min(k, n);
    std::partial_sort(places.begin(), places.begin() + k, places.end(), later_larger_first);
    places.resize(static_cast<size_t>(k));
    return places;
}

// Row positions in ascending order of the feature, NaN last, equal values in
// row order.
std::vector<std::int64_t> rows_by_value(Column feature) {
    std::vector<std::int64_t> order(static_cast<size_t>(feature.size));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        const double va = feature[a], vb = feature[b];
        if (std::isnan(vb))
            return !std::isnan(va);
        return va < vb;
    });
    return order;
}

void append_group_worst(const double *residual, const std::int64_t *group, std::ptrdiff_t size,
                        double ratio, Positions &out) {
    const std::ptrdiff_t k = share_count(size, ratio);
    if (k == 0)
        return;
    auto places = largest_places([&](std::ptrdiff_t p) { return residual[group[p]]; }, size, k);
    for (std::ptrdiff_t p : places)
        out.push_back(group[p]);
}

}  // namespace

Positions worst_rows(const double *residual, std::ptrdiff_t n, std::ptrdiff_t k) {
    auto places = largest_places([&](std::ptrdiff_t p) { return residual[p]; }, n, k);
    return Positions(places.begin(), places.end());
}

std::ptrdiff_t distinct_count(Column values) {
    std::vector<double> v;
    v.reserve(static_cast<size_t>(values.size));
    bool any_nan = false;
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
        if (std::isnan(values[i]))
            any_nan = true;
        else
            v.push_back(values[i]);
    }
    std::sort(v.begin(), v.end());
    const auto last = std::unique(v.begin(), v.end());
    return static_cast<std::ptrdiff_t>(last - v.begin()) + (any_nan ? 1 : 0);
}

Positions worst_rows_within_groups(const double *residual, Column feature, std::ptrdiff_t bins,
                                   double ratio) {
    const std::ptrdiff_t n = feature.size;
    const std::vector<std::int64_t> order = rows_by_value(feature);
    std::ptrdiff_t distinct = 0, finite_end = n;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (std::isnan(feature[order[i]])) {
            finite_end = i;
            ++distinct;
            break;
        }
        if (i == 0 || feature[order[i]] != feature[order[i - 1]])
            ++distinct;
    }
    Positions out;
    if (distinct < bins) {
        // One group per distinct value; the stable sort keeps each value's
        // rows in row order.
        std::ptrdiff_t start = 0;
        while (start < finite_end) {
            std::ptrdiff_t stop = start + 1;
            while (stop < finite_end && feature[order[stop]] == feature[order[start]])
                ++stop;
            append_group_worst(residual, order.data() + start, stop - start, ratio, out);
            start = stop;
        }
        return out;
    }
    for (std::ptrdiff_t i = 0; i < bins; ++i) {
        const auto lo = static_cast<std::ptrdiff_t>((__int128)n * i / bins);
        const auto hi = static_cast<std::ptrdiff_t>((__int128)n * (i + 1) / bins);
        append_group_worst(residual, order.data() + lo, hi - lo, ratio, out);
    }
    return out;
}

}  // namespace resilience
