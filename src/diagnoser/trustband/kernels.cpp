/*
 * Computes the numeric side of conformal prediction on plain buffers, strided views and vectors,
 * without touching Python objects. For prediction sets, rows are first sorted by descending
 * probability; the calibration scores and set sizes are running sums over those sorted rows, and
 * the finished sets are then counted by label, content and size. For intervals, elementwise
 * arithmetic gives residuals and scores, and segment statistics summarise slices of a ranked
 * order. Functions with an output pointer write into memory the caller has already sized. No state
 * is kept between calls.
 */
#include "kernels.hpp"

#include <pairwise_sum.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace trustband {
namespace kernels {

namespace {

// Compares the codes of two rows in their stored order, a shorter prefix first: [0] < [0, 1] <
// [1].
bool lexicographic_less(const SetTable &t, std::ptrdiff_t a, std::ptrdiff_t b) {
    return std::lexicographical_compare(t.codes.begin() + t.offsets[a], t.codes.begin() + t.offsets[a + 1],
                                        t.codes.begin() + t.offsets[b], t.codes.begin() + t.offsets[b + 1]);
}

}  // namespace

double pairwise_sum(const double *a, std::ptrdiff_t n) { return n <= 0 ? 0.0 : vantrel::pairwise_sum(a, n); }

double numpy_mean(const std::vector<double> &a) {
    if (a.empty())
        return std::numeric_limits<double>::quiet_NaN();
    return pairwise_sum(a.data(), static_cast<std::ptrdiff_t>(a.size())) / static_cast<double>(a.size());
}

// Reorders the caller's vector, so a caller that needs the original order must pass a copy.
double numpy_median(std::vector<double> &a) {
    const std::size_t n = a.size();
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // NaN has no place in the ordering nth_element needs, so it is caught first; the result is
    // then NaN, as in numpy.
    for (double v : a)
        if (std::isnan(v))
            return std::numeric_limits<double>::quiet_NaN();
    const std::size_t half = n / 2;
    std::nth_element(a.begin(), a.begin() + half, a.end());
    const double upper = a[half];
    if (n % 2 == 1)
        return upper;
    // After nth_element nothing before half exceeds upper, so the lower middle value is the
    // largest there: 4, 1, 3, 2 gives upper 3, lower 2 and median 2.5.
    const double lower = *std::max_element(a.begin(), a.begin() + half);
    // numpy averages the two middle values with mean(): (lower + upper) / 2.
    return (lower + upper) / 2.0;
}

std::vector<std::int64_t> stable_argsort(const Vec &v) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(v.size));
    std::iota(order.begin(), order.end(), 0);
    // NaN sorts last, as in numpy.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        const double x = v[a], y = v[b];
        if (std::isnan(y))
            return !std::isnan(x);
        return x < y;
    });
    return order;
}

void sort_rows_descending(const Mat &p, std::int64_t *index_out, double *value_out) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(p.cols));
    for (std::ptrdiff_t i = 0; i < p.rows; ++i) {
        // Reset for each row, because ties keep their starting order and must not depend on the
        // row before.
        std::iota(order.begin(), order.end(), 0);
        auto less = [&](std::int64_t a, std::int64_t b) {
            const double x = p(i, a), y = p(i, b);
            if (std::isnan(y))
                return !std::isnan(x);
            return x < y;
        };
        // Rows hold a handful of classes: a stable insertion sort beats a
        // merge sort that allocates its buffer on every row.
        if (p.cols <= 32) {
            for (std::size_t k = 1; k < order.size(); ++k) {
                const std::int64_t item = order[k];
                std::size_t j = k;
                // Stops at an equal value, so ties keep ascending column order as they do under
                // stable_sort.
                for (; j > 0 && less(item, order[j - 1]); --j)
                    order[j] = order[j - 1];
                order[j] = item;
            }
        } else {
            std::stable_sort(order.begin(), order.end(), less);
        }
        std::int64_t *idx = index_out + i * p.cols;
        double *val = value_out + i * p.cols;
        for (std::ptrdiff_t k = 0; k < p.cols; ++k) {
            // Reading the ascending order backwards makes it descending and reverses ties: 0.5,
            // 0.5 gives columns 1, 0. NaN, last in ascending order, comes first here.
            idx[k] = order[static_cast<std::size_t>(p.cols - 1 - k)];
            val[k] = p(i, idx[k]);
        }
    }
}

// Sums each row's probabilities down to and including the true class: 0.2, 0.5, 0.3 with true
// column 2 sorts to columns 1, 2, 0 and scores 0.5 + 0.3 = 0.8. A column not found in the row
// would score 0.
void true_class_scores(const std::int64_t *sorted_index, const double *sorted_value, std::ptrdiff_t rows,
                       std::ptrdiff_t cols, const std::int64_t *true_col, double *score_out) {
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        const std::int64_t *idx = sorted_index + i * cols;
        const double *val = sorted_value + i * cols;
        double running = 0.0;
        double score = 0.0;
        for (std::ptrdiff_t k = 0; k < cols; ++k) {
            running += val[k];
            if (idx[k] == true_col[i]) {
                score = running;
                break;
            }
        }
        score_out[i] = score;
    }
}

// Takes the shortest leading run whose sum reaches q: 0.5, 0.3, 0.2 with q = 0.7 gives size 2. A
// row that never reaches q, which includes one whose sum turns NaN, gets the caller's unreached.
void set_sizes(const double *sorted_value, std::ptrdiff_t rows, std::ptrdiff_t cols, double q,
               std::int64_t unreached, std::int64_t *size_out) {
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        const double *val = sorted_value + i * cols;
        double running = 0.0;
        std::int64_t size = unreached;
        for (std::ptrdiff_t k = 0; k < cols; ++k) {
            running += val[k];
            if (running >= q) {
                size = k + 1;
                break;
            }
        }
        size_out[i] = size;
    }
}

double max_entry(const Mat &p) {
    double best = -std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t i = 0; i < p.rows; ++i)
        for (std::ptrdiff_t j = 0; j < p.cols; ++j) {
            const double v = p(i, j);
            // std::max(best, v) would silently drop a NaN, so it is returned at once, as numpy's
            // max does. A matrix without entries gives minus infinity.
            if (std::isnan(v))
                return v;
            best = std::max(best, v);
        }
    return best;
}

// Expects one label per set, no empty set, and classes in ascending order with at least one value
// when there are rows; the binary search and the clamp below rest on this.
SetDiagnosis diagnose_sets(const SetTable &sets, const Vec &labels, const std::vector<double> &classes) {
    SetDiagnosis d;
    const std::ptrdiff_t n = sets.rows();

    // Distinct sets are few: a search tree keyed by the set's content (a row
    // holding it) finds each row's set without sorting all rows.
    auto less = [&](std::ptrdiff_t a, std::ptrdiff_t b) { return lexicographic_less(sets, a, b); };
    std::map<std::ptrdiff_t, std::ptrdiff_t, decltype(less)> first_row(less);
    std::vector<std::ptrdiff_t> set_id(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // try_emplace leaves an existing entry alone, so the key stays the first row with that
        // content and the id is the number of distinct sets seen before it.
        auto it = first_row.try_emplace(i, static_cast<std::ptrdiff_t>(first_row.size())).first;
        set_id[static_cast<std::size_t>(i)] = it->second;
    }
    // Renumber in ascending set order.
    std::vector<std::ptrdiff_t> rank(first_row.size());
    // The map iterates in set order: rows [1], [0], [1] get ids 0, 1, 0 at first, then rank 1, 0
    // turns them into 1, 0, 1 and representative becomes rows 1, 0.
    for (const auto &entry : first_row) {
        rank[static_cast<std::size_t>(entry.second)] = static_cast<std::ptrdiff_t>(d.representative.size());
        d.representative.push_back(entry.first);
    }
    for (auto &id : set_id)
        id = rank[static_cast<std::size_t>(id)];

    const std::size_t n_sets = d.representative.size();
    // One flat table with a run of n_sets counters for each class; cell (c, s) lies at c * n_sets
    // + s.
    std::vector<std::int64_t> counts(classes.size() * n_sets, 0);
    d.label_rows.assign(classes.size(), 0);
    std::vector<std::int64_t> rows_of_size;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double y = labels[i];
        auto c = static_cast<std::size_t>(std::lower_bound(classes.begin(), classes.end(), y) - classes.begin());
        // Every label is one of the classes; the clamp only keeps a stray
        // value from writing outside the table.
        if (c >= classes.size())
            c = classes.size() - 1;
        ++counts[c * n_sets + static_cast<std::size_t>(set_id[static_cast<std::size_t>(i)])];
        ++d.label_rows[c];

        const std::ptrdiff_t size = sets.size(i);
        if (static_cast<std::ptrdiff_t>(rows_of_size.size()) <= size)
            rows_of_size.resize(static_cast<std::size_t>(size) + 1, 0);
        ++rows_of_size[static_cast<std::size_t>(size)];
        d.inverse_size_sum += 1.0 / static_cast<double>(size);

        for (std::size_t k = sets.offsets[i]; k < sets.offsets[i + 1]; ++k)
            if (static_cast<double>(sets.codes[k]) == y) {
                ++d.covered;
                // Stops at the first match, so a row counts once even if its set repeats a code.
                break;
            }
    }
    // Only sizes that occur are reported, in ascending order, with their row counts at the same
    // positions.
    for (std::size_t s = 0; s < rows_of_size.size(); ++s)
        if (rows_of_size[s] > 0) {
            d.sizes.push_back(static_cast<std::int64_t>(s));
            d.size_counts.push_back(rows_of_size[s]);
        }
    // Pairs with a zero count are left out, so a label lists just the sets it occurs with, in
    // ascending set order.
    d.per_label.resize(classes.size());
    for (std::size_t c = 0; c < classes.size(); ++c)
        for (std::size_t s = 0; s < n_sets; ++s)
            if (counts[c * n_sets + s] > 0)
                d.per_label[c].push_back({static_cast<std::ptrdiff_t>(s), counts[c * n_sets + s]});
    return d;
}

void subtract(const Vec &a, const Vec &b, double *out) {
    for (std::ptrdiff_t i = 0; i < a.size; ++i)
        out[i] = a[i] - b[i];
}

void add(const Vec &a, const Vec &b, double *out) {
    for (std::ptrdiff_t i = 0; i < a.size; ++i)
        out[i] = a[i] + b[i];
}

void shift(const Vec &a, double s, double *out) {
    for (std::ptrdiff_t i = 0; i < a.size; ++i)
        out[i] = a[i] + s;
}

void abs_difference(const Vec &a, const Vec &b, double *out) {
    for (std::ptrdiff_t i = 0; i < a.size; ++i)
        out[i] = std::fabs(a[i] - b[i]);
}

// The score is how far a residual lies outside its bounds, negative when inside: with bounds -1
// and 2, residual 3 gives max(1, -4) = 1 and residual 0 gives max(-2, -1) = -1.
void interval_scores(const Vec &residual, const Vec &lower, const Vec &upper, double *out) {
    for (std::ptrdiff_t i = 0; i < residual.size; ++i) {
        const double above = residual[i] - upper[i];
        const double below = lower[i] - residual[i];
        // numpy's max propagates NaN.
        out[i] = (std::isnan(above) || std::isnan(below)) ? std::numeric_limits<double>::quiet_NaN()
                                                          : std::max(above, below);
    }
}

// A value exactly on a bound is not counted, nor is a row where a NaN makes either comparison
// false.
std::int64_t strictly_covered(const Vec &upper, const Vec &lower, const Vec &y) {
    std::int64_t n = 0;
    for (std::ptrdiff_t i = 0; i < y.size; ++i)
        if (upper[i] - y[i] > 0 && lower[i] - y[i] < 0)
            ++n;
    return n;
}

// Copies the values at the first n positions of order, which must be valid indices into v.
void gather(const Vec &v, const std::int64_t *order, std::ptrdiff_t n, double *out) {
    for (std::ptrdiff_t i = 0; i < n; ++i)
        out[i] = v[order[i]];
}

SegmentStats segment_stats(const Vec &feature, const Vec &width, const Vec &response, const Vec &prediction,
                           const std::vector<std::int64_t> &rank_order, const std::vector<std::int64_t> &lo,
                           const std::vector<std::int64_t> &hi) {
    SegmentStats s;
    const auto n = static_cast<std::int64_t>(rank_order.size());
    const std::size_t segments = lo.size();
    std::vector<double> w, r, p, f;
    for (std::size_t seg = 0; seg < segments; ++seg) {
        const std::int64_t begin = std::max<std::int64_t>(lo[seg], 0);
        // Segments are half-open ranges of ranks, clamped to the data; the last one runs to n
        // whatever its hi says.
        const std::int64_t end = seg + 1 == segments ? n : std::min(hi[seg], n);
        w.clear();
        r.clear();
        p.clear();
        f.clear();
        for (std::int64_t k = begin; k < end; ++k) {
            const std::int64_t row = rank_order[static_cast<std::size_t>(k)];
            w.push_back(width[row]);
            r.push_back(response[row]);
            p.push_back(prediction[row]);
            f.push_back(feature[row]);
        }
        // An empty segment reports zero means, while its position below is NaN, the median of no
        // values.
        if (w.empty()) {
            s.width.push_back(0.0);
            s.response.push_back(0.0);
            s.prediction.push_back(0.0);
        } else {
            s.width.push_back(numpy_mean(w));
            s.response.push_back(numpy_mean(r));
            s.prediction.push_back(numpy_mean(p));
        }
        s.position.push_back(numpy_median(f));
    }
    return s;
}

// With q = 0.8, 0.9 goes to one, 0.1 to zero and 0.5 to uncertain. At q of 0.5 or less a value can
// join both one and zero; NaN joins no group.
ProbabilityGroups probability_groups(const Vec &p, double q) {
    ProbabilityGroups g;
    for (std::ptrdiff_t i = 0; i < p.size; ++i) {
        const double v = p[i];
        const bool one = v - q >= 0;
        const bool zero = (1 - v) - q >= 0;
        if (one)
            g.one.push_back(v);
        if (zero)
            g.zero.push_back(v);
        if (v - q < 0 && (1 - v) - q < 0)
            g.uncertain.push_back(v);
    }
    return g;
}

}  // namespace kernels
}  // namespace trustband
