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

bool has_two_values(Column values) {
    for (std::ptrdiff_t i = 1; i < values.size; ++i)
        if (values[i] != values[0])
            return true;
    return false;
}

namespace {

struct Keyed {
    double key;
    std::ptrdiff_t place;
};

// Larger key first; ties go to the later place, as a stable ascending
// argsort read backwards gives them.
inline bool later_larger_first(const Keyed &a, const Keyed &b) {
    if (a.key != b.key)
        return a.key > b.key;
    return a.place > b.place;
}

// Places 0 .. n-1 of `key`, the k of the largest keys first.  The order is
// total, so selecting the k first and sorting only them gives the same
// result as a full sort.
template <class Key>
std::vector<std::ptrdiff_t> largest_places(Key key, std::ptrdiff_t n, std::ptrdiff_t k) {
    std::vector<Keyed> items(static_cast<size_t>(n));
    for (std::ptrdiff_t p = 0; p < n; ++p)
        items[p] = {key(p), p};
    k = std::min(k, n);
    if (k < n)
        std::nth_element(items.begin(), items.begin() + k, items.end(), later_larger_first);
    std::sort(items.begin(), items.begin() + k, later_larger_first);
    std::vector<std::ptrdiff_t> places(static_cast<size_t>(k));
    for (std::ptrdiff_t i = 0; i < k; ++i)
        places[i] = items[i].place;
    return places;
}

}  // namespace

Positions worst_rows(const double *residual, std::ptrdiff_t n, std::ptrdiff_t k) {
    auto places = largest_places([&](std::ptrdiff_t p) { return residual[p]; }, n, k);
    return Positions(places.begin(), places.end());
}

namespace {

// Ascending order of feature values with NaN after every number, as numpy
// sorts them.
inline bool value_less(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return !na && nb;
    return a < b;
}

// The distinct numbers of `feature` in ascending order, stopping as soon as
// they (with NaN counted as one value) reach `limit`.
std::vector<double> few_distinct_values(Column feature, std::ptrdiff_t limit, bool &reached) {
    std::vector<double> values;
    bool any_nan = false;
    reached = false;
    for (std::ptrdiff_t i = 0; i < feature.size; ++i) {
        const double v = feature[i];
        if (std::isnan(v)) {
            any_nan = true;
        } else {
            auto at = std::lower_bound(values.begin(), values.end(), v);
            if (at == values.end() || *at != v)
                values.insert(at, v);
        }
        if (static_cast<std::ptrdiff_t>(values.size()) + (any_nan ? 1 : 0) >= limit) {
            reached = true;
            break;
        }
    }
    return values;
}

// The worst `ratio` of each group in turn, at least one row of each group
// that holds any.  Within a group, equal residuals go to the row that comes
// later in the group's order; `later` compares two rows in that order.
template <class Later>
void append_worst_of_groups(const double *residual, const std::vector<std::vector<std::int64_t>> &groups,
                            double ratio, Later later, Positions &out) {
    for (const auto &group : groups) {
        const auto size = static_cast<std::ptrdiff_t>(group.size());
        if (size == 0)
            continue;
        // A share smaller than one row of the group still takes its worst
        // row: on a table of a few hundred rows every group holds a few
        // rows, and the small shares would otherwise hold none of any.
        const std::ptrdiff_t k = std::max<std::ptrdiff_t>(share_count(size, ratio), 1);
        std::vector<std::int64_t> rows(group);
        auto worse = [&](std::int64_t a, std::int64_t b) {
            if (residual[a] != residual[b])
                return residual[a] > residual[b];
            return later(a, b);
        };
        if (k < size)
            std::nth_element(rows.begin(), rows.begin() + k, rows.end(), worse);
        std::sort(rows.begin(), rows.begin() + k, worse);
        out.insert(out.end(), rows.begin(), rows.begin() + k);
    }
}

// Puts the rows of ranks [lo, hi) of the sorted order into place for every
// bound in [first, last): a multi-selection, cheaper than a full sort.
template <class Less>
void select_bounds(std::vector<std::int64_t> &rows, std::ptrdiff_t lo, std::ptrdiff_t hi,
                   const std::ptrdiff_t *first, const std::ptrdiff_t *last, Less less) {
    if (first >= last || hi - lo < 2)
        return;
    const std::ptrdiff_t *mid = first + (last - first) / 2;
    const std::ptrdiff_t at = *mid;
    if (at > lo && at < hi)
        std::nth_element(rows.begin() + lo, rows.begin() + at, rows.begin() + hi, less);
    select_bounds(rows, lo, std::max(lo, std::min(at, hi)), first, mid, less);
    select_bounds(rows, std::min(hi, std::max(at, lo)), hi, mid + 1, last, less);
}

}  // namespace

Positions worst_rows_within_groups(const double *residual, Column feature, std::ptrdiff_t bins,
                                   double ratio) {
    const std::ptrdiff_t n = feature.size;
    Positions out;
    bool many = false;
    const std::vector<double> values = few_distinct_values(feature, bins, many);
    if (!many) {
        // One group per distinct value, rows in row order; NaN joins none.
        std::vector<std::vector<std::int64_t>> groups(values.size());
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double v = feature[i];
            if (std::isnan(v))
                continue;
            groups[std::lower_bound(values.begin(), values.end(), v) - values.begin()].push_back(i);
        }
        append_worst_of_groups(residual, groups, ratio, [](std::int64_t a, std::int64_t b) { return a > b; }, out);
        return out;
    }
    // Equal-count slices of the rows ordered by value, equal values in row
    // order; only the slice bounds need to be in place.
    auto by_value = [&](std::int64_t a, std::int64_t b) {
        const double va = feature[a], vb = feature[b];
        if (value_less(va, vb))
            return true;
        if (value_less(vb, va))
            return false;
        return a < b;
    };
    std::vector<std::int64_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::vector<std::ptrdiff_t> bounds(static_cast<size_t>(bins + 1));
    for (std::ptrdiff_t i = 0; i <= bins; ++i)
        bounds[i] = static_cast<std::ptrdiff_t>((__int128)n * i / bins);
    select_bounds(order, 0, n, bounds.data() + 1, bounds.data() + bins, by_value);
    std::vector<std::vector<std::int64_t>> groups(static_cast<size_t>(bins));
    for (std::ptrdiff_t i = 0; i < bins; ++i)
        groups[i].assign(order.begin() + bounds[i], order.begin() + bounds[i + 1]);
    append_worst_of_groups(residual, groups, ratio, [&](std::int64_t a, std::int64_t b) { return by_value(b, a); },
                           out);
    return out;
}

}  // namespace resilience
