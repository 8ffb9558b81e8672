/*
 * Scans, counts, ranks and recodes column values held in strided views or plain buffers. The
 * templates in the unnamed namespaces hold the arithmetic once, and thin overloads apply it to
 * double and int64. Values pass through level_codes to become positions among sorted levels, with
 * -1 for no match, and the counting and row-marking loops take such codes and skip negative ones.
 * Results go into returned vectors or into caller-owned buffers, whose sizes are taken on trust
 * from the arguments.
 */
#include "kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scoutplot {

std::ptrdiff_t count_nan(Strided<double> x) {
    std::ptrdiff_t n = 0;
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        n += std::isnan(x[i]);
    return n;
}

std::vector<double> present_values(Strided<double> x) {
    std::vector<double> out;
    out.reserve(static_cast<size_t>(x.size));
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        if (!std::isnan(x[i]))
            out.push_back(x[i]);
    return out;
}

std::vector<std::int64_t> all_values(Strided<std::int64_t> x) {
    std::vector<std::int64_t> out(static_cast<size_t>(x.size));
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        out[static_cast<size_t>(i)] = x[i];
    return out;
}

namespace {

// nth_element moves into place k the value a full sort would put there, without sorting the rest.
// k must lie in 0 ... size - 1, and a NaN would break the ordering it relies on.
template <class T>
T value_at_rank(std::vector<T> &v, std::ptrdiff_t k) {
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[static_cast<size_t>(k)];
}

// numpy's median: the mean of the one or two middle values, summed in double.
template <class T>
double median_of(std::vector<T> &v) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(v.size());
    // For 5 values this is rank 2, the middle one; for 4 it is also rank 2, the upper of the two
    // middle ones.
    const std::ptrdiff_t half = n / 2;
    if (n % 2 == 1)
        return static_cast<double>(value_at_rank(v, half));
    double upper = static_cast<double>(value_at_rank(v, half));
    // After nth_element everything before `half` is <= v[half]; the largest
    // of them is the lower middle value.
    double lower = static_cast<double>(*std::max_element(v.begin(), v.begin() + half));
    return (lower + upper) / 2.0;
}

// numpy's linear quantile: virtual index (n - 1) * q between the ranks below
// and above it, and its two-sided interpolation that is exact at both ends.
template <class T>
double quantile_of(std::vector<T> &v, double q) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(v.size());
    // For the values 1, 2, 3, 4 and q = 0.25 the index is 0.75: ranks 0 and 1 with gamma 0.75, so
    // the result is 2 - 1 * 0.25 = 1.75.
    const double virtual_index = static_cast<double>(n - 1) * q;
    std::ptrdiff_t below;
    std::ptrdiff_t above;
    // With a single value, or q = 1, the index is already the last rank, and below + 1 would point
    // past the end.
    if (virtual_index >= static_cast<double>(n - 1)) {
        below = above = n - 1;
    } else {
        below = static_cast<std::ptrdiff_t>(std::floor(virtual_index));
        above = below + 1;
    }
    const double gamma = virtual_index - std::floor(virtual_index);
    // Taken as a copy, since the next selection reorders v and may move another value to this
    // rank.
    const T a = value_at_rank(v, below);
    const T b = above == below ? a : value_at_rank(v, above);
    // The difference is taken in the values' own type, as numpy does.
    const double diff = static_cast<double>(static_cast<T>(b - a));
    if (gamma >= 0.5)
        return static_cast<double>(b) - diff * (1.0 - gamma);
    return static_cast<double>(a) + diff * gamma;
}

template <class T>
OrderStatistics order_statistics_of(std::vector<T> &v) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The ranks below need at least one value: with none, n - 1 would be -1.
    if (v.empty())
        return {nan, nan, nan, nan};
    OrderStatistics s;
    // Each call reorders v again, but a rank's value does not depend on the arrangement it starts
    // from, so the four can share one vector.
    s.median = median_of(v);
    s.q25 = quantile_of(v, 0.25);
    s.q50 = quantile_of(v, 0.5);
    s.q75 = quantile_of(v, 0.75);
    return s;
}

}  // namespace

OrderStatistics order_statistics(std::vector<double> &values) { return order_statistics_of(values); }
OrderStatistics order_statistics(std::vector<std::int64_t> &values) {
    return order_statistics_of(values);
}

namespace {

template <class T>
void level_codes_of(Strided<T> values, const T *levels, std::ptrdiff_t n_levels,
                    std::int64_t *codes) {
    const T *end = levels + n_levels;
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
        const T v = values[i];
        // Binary search for the first level not below v. Among levels 2, 5, 9 the value 5 gives 1,
        // while 6 stops at 9 and 10 at the end, so both give -1. A NaN compares equal to nothing,
        // hence -1 even if NaN is a level.
        const T *at = std::lower_bound(levels, end, v);
        codes[i] = (at != end && *at == v) ? static_cast<std::int64_t>(at - levels) : -1;
    }
}

}  // namespace

void level_codes(Strided<double> values, const double *levels, std::ptrdiff_t n_levels,
                 std::int64_t *codes) {
    level_codes_of(values, levels, n_levels, codes);
}

void level_codes(Strided<std::int64_t> values, const std::int64_t *levels,
                 std::ptrdiff_t n_levels, std::int64_t *codes) {
    level_codes_of(values, levels, n_levels, codes);
}

void pair_counts(Strided<std::int64_t> bar_codes, Strided<std::int64_t> stack_codes,
                 std::ptrdiff_t n_bar, std::ptrdiff_t n_stack, std::int64_t *table) {
    // Cleared here, so the caller may pass an uninitialised table.
    std::fill(table, table + n_bar * n_stack, 0);
    for (std::ptrdiff_t i = 0; i < bar_codes.size; ++i) {
        const std::int64_t b = bar_codes[i];
        const std::int64_t s = stack_codes[i];
        // Only negative codes are filtered: the others must be below n_bar and n_stack, or the
        // increment lands in a wrong cell or outside the table.
        if (b < 0 || s < 0)
            continue;
        // With 3 bars, stack level 1 and bar level 2 meet in cell 1 * 3 + 2 = 5.
        ++table[s * n_bar + b];
    }
}

std::vector<std::ptrdiff_t> most_frequent(Strided<std::int64_t> counts, const std::int64_t *tie_rank,
                                          std::ptrdiff_t limit) {
    std::vector<std::ptrdiff_t> order(static_cast<size_t>(counts.size));
    for (std::ptrdiff_t i = 0; i < counts.size; ++i)
        order[static_cast<size_t>(i)] = i;
    // Past this return limit is a valid position in order, as the selection below needs.
    if (counts.size <= limit)
        return order;
    const auto rank = [&](std::ptrdiff_t i) { return tie_rank ? tie_rank[i] : static_cast<std::int64_t>(i); };
    // Distinct ranks leave no two positions equal, so the kept set is fixed although nth_element
    // promises no order among equals. With counts 4, 7, 4, 9, limit 3 and no tie_rank, position 0
    // beats position 2 and the result is 0, 1, 3.
    const auto more_frequent = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : rank(a) < rank(b);
    };
    std::nth_element(order.begin(), order.begin() + limit, order.end(), more_frequent);
    order.resize(static_cast<size_t>(limit));
    // The selection leaves the kept positions in no particular order.
    std::sort(order.begin(), order.end());
    return order;
}

std::vector<std::ptrdiff_t> most_frequent(Strided<std::int64_t> counts, std::ptrdiff_t limit) {
    return most_frequent(counts, nullptr, limit);
}

// Inverts a permutation: order 2, 0, 1 gives ranks 1, 2, 0. Positions outside the range are
// ignored, and an entry that no position names keeps rank 0.
std::vector<std::int64_t> ranks_of_order(Strided<std::int64_t> order) {
    std::vector<std::int64_t> rank(static_cast<size_t>(order.size), 0);
    for (std::ptrdiff_t k = 0; k < order.size; ++k) {
        const std::int64_t i = order[k];
        if (i >= 0 && i < order.size)
            rank[static_cast<size_t>(i)] = k;
    }
    return rank;
}

// Works in place on codes. For these rows to be counted afterwards, the table or count vector
// needs a place for `other`.
void code_left_out_rows(std::int64_t *codes, std::ptrdiff_t n, Strided<std::uint8_t> missing,
                        std::int64_t other) {
    for (std::ptrdiff_t i = 0; i < n; ++i)
        if (codes[i] < 0 && !missing[i])
            codes[i] = other;
}

std::vector<std::int64_t> code_counts(Strided<std::int64_t> codes, std::ptrdiff_t n_codes) {
    std::vector<std::int64_t> counts(static_cast<size_t>(n_codes), 0);
    for (std::ptrdiff_t i = 0; i < codes.size; ++i) {
        const std::int64_t k = codes[i];
        // Codes at or beyond n_codes are skipped as well, so the counts may add up to less than
        // the number of rows.
        if (k >= 0 && k < n_codes)
            ++counts[static_cast<size_t>(k)];
    }
    return counts;
}

void rows_of_kept_codes(Strided<std::int64_t> codes, const std::vector<std::uint8_t> &kept,
                        std::uint8_t *out) {
    const auto n_codes = static_cast<std::int64_t>(kept.size());
    for (std::ptrdiff_t i = 0; i < codes.size; ++i) {
        const std::int64_t k = codes[i];
        // The range tests come first so that -1 never indexes `kept`; out receives exactly 0 or 1
        // per row.
        out[i] = k >= 0 && k < n_codes && kept[static_cast<size_t>(k)];
    }
}

std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pairs_beyond(Matrix m, double cut_off) {
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pairs;
    // Starting j at i + 1 skips the diagonal and meets each pair of a symmetric matrix once; the
    // bound on cols ends the walk early when there are more rows than columns.
    for (std::ptrdiff_t i = 0; i < m.rows && i < m.cols; ++i)
        for (std::ptrdiff_t j = i + 1; j < m.cols; ++j)
            if (std::fabs(m(i, j)) > cut_off)
                pairs.emplace_back(i, j);
    return pairs;
}

}  // namespace scoutplot
