// Signed slice tests of many candidate intervals in one pass over the rows.
//
// The candidates of a search (histogram bins, density shells) all start and
// end on a small set of boundary points.  Those points cut the feature's
// axis into cells: each point itself, and the open stretches between and
// beyond them.  One pass puts every row into its cell and keeps per cell the
// row count, the running sum of the values and the sum of their magnitudes.  A candidate [lo, hi) or [lo, hi] is then a run of cells, so
// its count and sum cost nothing per row.
//
// The test itself must decide as numpy would on the mean numpy computes
// (pairwise summation of the rows in row order).  Both sums lie within a
// known distance of the exact one; only when the mean falls that close to
// the threshold are the candidate's rows gathered and summed numpy's way.
#pragma once

#include "membership.hpp"
#include "pairwise_mean.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vantrel {
namespace slicing {

struct CellSums {
    std::vector<double> points;  // ascending, distinct
    // Cell 2i + 1 holds the rows equal to points[i]; cell 2i the rows strictly
    // between points[i - 1] and points[i] (below points[0] for i = 0, above the
    // last point for i = number of points).
    std::vector<std::ptrdiff_t> count;
    std::vector<double> sum, carry, magnitude;
};

namespace detail {

// Neumaier's compensated addition: sum + carry tracks the exact total far
// more closely than a plain running sum.
inline void add_compensated(double &sum, double &carry, double v) {
    double t = sum + v;
    bool sum_larger = std::fabs(sum) >= std::fabs(v);
    double big = sum_larger ? sum : v, small = sum_larger ? v : sum;
    carry += (big - t) + small;
    sum = t;
}

// Finds a value's cell: a table over equal slices of the points' range
// gives a starting point at or below the answer, from which a short walk
// reaches the first point not below the value.
class CellFinder {
public:
    explicit CellFinder(const std::vector<double> &points) : points_(points) {
        const std::size_t n = points.size();
        if (n < 2 || !(points.back() > points.front()))
            return;
        first_ = points.front();
        slices_ = static_cast<std::ptrdiff_t>(8 * n);
        scale_ = static_cast<double>(slices_) / (points.back() - first_);
        start_.resize(static_cast<std::size_t>(slices_) + 1);
        for (std::ptrdiff_t b = 0; b <= slices_; ++b) {
            // One slice lower than the value's own, so rounding in the
            // slice number can never start the walk past the answer.
            double edge = first_ + static_cast<double>(b - 1) / scale_;
            start_[b] = std::lower_bound(points.begin(), points.end(), edge) - points.begin();
        }
    }

    std::ptrdiff_t operator()(double v) const {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(points_.size());
        std::ptrdiff_t below;
        if (start_.empty()) {
            below = std::lower_bound(points_.begin(), points_.end(), v) - points_.begin();
        } else if (!(v > first_)) {
            below = 0;
        } else {
            double pos = (v - first_) * scale_;
            std::ptrdiff_t b = pos < static_cast<double>(slices_) ? static_cast<std::ptrdiff_t>(pos) : slices_;
            below = start_[b];
            while (below < n && points_[below] < v)
                ++below;
        }
        bool on_point = below < n && points_[below] == v;
        return 2 * below + (on_point ? 1 : 0);
    }

private:
    const std::vector<double> &points_;
    double first_ = 0., scale_ = 0.;
    std::ptrdiff_t slices_ = 0;
    std::vector<std::ptrdiff_t> start_;
};

}  // namespace detail

// `points` need not be sorted or distinct.  NaN rows fall in no cell.
template <class Column, class Values>
inline CellSums cell_sums(const Column &x, const Values &values, std::vector<double> points) {
    CellSums cs;
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    cs.points = std::move(points);
    const std::size_t ncells = 2 * cs.points.size() + 1;
    cs.count.assign(ncells, 0);
    cs.sum.assign(ncells, 0.);
    cs.carry.assign(ncells, 0.);
    cs.magnitude.assign(ncells, 0.);
    detail::CellFinder cell_of(cs.points);
    for (std::ptrdiff_t r = 0; r < x.size; ++r) {
        double v = x[r];
        if (v != v)
            continue;
        std::ptrdiff_t k = cell_of(v);
        double s = values[r];
        ++cs.count[k];
        cs.sum[k] += s;
        cs.magnitude[k] += std::fabs(s);
    }
    return cs;
}

enum class SliceVerdict { Empty, Weak, NotWeak };

// The signed test of the slice lo <= x < hi (x <= hi when `closed`):
// Empty when it holds no row, else whether numpy's mean of its values is
// weak (sign * mean <= sign * threshold).  lo and hi must be among the
// points the cells were built with.
template <class Column, class Values>
inline SliceVerdict test_slice_by_cells(const CellSums &cs, const Column &x, const Values &values, double lo,
                                        double hi, bool closed, int sign, double threshold,
                                        std::ptrdiff_t *rows = nullptr) {
    auto at = [&](double p) {
        auto it = std::lower_bound(cs.points.begin(), cs.points.end(), p);
        return (it != cs.points.end() && *it == p) ? it - cs.points.begin() : std::ptrdiff_t(-1);
    };
    std::ptrdiff_t p = at(lo), q = at(hi);
    std::ptrdiff_t n = 0;
    double sum = 0., carry = 0., magnitude = 0.;
    if (p < 0 || q < 0) {
        // Not a cell boundary: count and sum by scanning.
        std::vector<double> scratch;
        for (std::ptrdiff_t i = 0; i < x.size; ++i)
            if (in_interval(x[i], lo, hi, closed))
                scratch.push_back(values[i]);
        if (rows)
            *rows = static_cast<std::ptrdiff_t>(scratch.size());
        if (scratch.empty())
            return SliceVerdict::Empty;
        double mean = numpy_mean(scratch.data(), static_cast<std::ptrdiff_t>(scratch.size()));
        return sign * mean <= sign * threshold ? SliceVerdict::Weak : SliceVerdict::NotWeak;
    }
    // Cells of lo itself up to the stretch just below hi, then hi itself.
    std::ptrdiff_t first = 2 * p + 1, last = 2 * q;
    if (closed && q >= p)
        last = 2 * q + 1;
    for (std::ptrdiff_t k = first; k <= last; ++k) {
        n += cs.count[k];
        detail::add_compensated(sum, carry, cs.sum[k]);
        detail::add_compensated(sum, carry, cs.carry[k]);
        magnitude += cs.magnitude[k];
    }
    if (rows)
        *rows = n;
    if (n == 0)
        return SliceVerdict::Empty;
    const double total = sum + carry;
    const double mean = total / static_cast<double>(n);
    const double u = std::ldexp(1.0, -53);
    // numpy's pairwise sum is within (about 25 + log2 n) u times the sum of
    // magnitudes of the exact sum, and the plain per-cell running sums within
    // n u times it; the margin doubles both and adds the error of combining
    // the cells and of the final division.
    const double nd = static_cast<double>(n);
    const double margin = (2 * (nd + 32 + std::log2(nd)) * u * magnitude) / nd +
                          8 * u * (std::fabs(mean) + std::fabs(threshold));
    const double gap = sign * mean - sign * threshold;
    if (std::isfinite(gap) && std::isfinite(margin)) {
        if (gap > margin)
            return SliceVerdict::NotWeak;
        if (gap < -margin)
            return SliceVerdict::Weak;
    }
    // Too close to call (or not finite): numpy's own sum of the rows.
    std::vector<double> scratch;
    scratch.reserve(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        if (in_interval(x[i], lo, hi, closed))
            scratch.push_back(values[i]);
    double exact = numpy_mean(scratch.data(), static_cast<std::ptrdiff_t>(scratch.size()));
    return sign * exact <= sign * threshold ? SliceVerdict::Weak : SliceVerdict::NotWeak;
}

}  // namespace slicing
}  // namespace vantrel
