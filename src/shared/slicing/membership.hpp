// Which rows lie in an interval or a region box.
//
// A row lies in [lb, ub) on a feature; the interval is closed at the top when
// its upper bound equals the largest value of that feature in the reference
// rows (the rows the regions were searched on), so the row holding the
// maximum is never lost.  For a box of two features the second interval is
// closed when its upper bound equals the largest second-feature value among
// the reference rows inside the first interval.  NaN lies in no interval.
//
// Columns are any strided view with operator[] and a `size` member.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {
namespace slicing {

inline bool in_interval(double v, double lb, double ub, bool closed) {
    // bitwise &, no short cut: the scans below stay free of branches
    return (v >= lb) & (closed ? v <= ub : v < ub);
}

// Ascending positions of the rows with lb <= x < ub (<= ub when closed).
template <class Column>
inline std::vector<std::int64_t> interval_positions(const Column &x, double lb, double ub, bool closed) {
    std::vector<std::int64_t> out(static_cast<size_t>(x.size));
    size_t k = 0;
    for (std::ptrdiff_t i = 0; i < x.size; ++i) {
        out[k] = i;
        k += in_interval(x[i], lb, ub, closed);
    }
    out.resize(k);
    return out;
}

template <class Column>
inline std::ptrdiff_t interval_count(const Column &x, double lb, double ub, bool closed) {
    std::ptrdiff_t n = 0;
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        n += in_interval(x[i], lb, ub, closed);
    return n;
}

// ndarray.min() and ndarray.max() in one pass: NaN as soon as one value is
// NaN; NaN also for no rows, where numpy would refuse, so that an empty
// reference closes nothing.
template <class Column>
inline std::pair<double, double> column_range(const Column &x) {
    if (x.size == 0)
        return {std::nan(""), std::nan("")};
    double lo = INFINITY, hi = -INFINITY;
    bool nan = false;
    for (std::ptrdiff_t i = 0; i < x.size; ++i) {
        const double v = x[i];
        nan |= v != v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (nan)
        return {std::nan(""), std::nan("")};
    return {lo, hi};
}

template <class Column>
inline double column_max(const Column &x) {
    return column_range(x).second;
}

template <class Column>
inline double column_min(const Column &x) {
    return column_range(x).first;
}

struct RegionBox {
    double lb1 = 0, ub1 = 0, lb2 = 0, ub2 = 0;
    bool two = false;  // a second slicing feature bounds the box
};

struct RegionClosure {
    bool top1 = false;
    bool top2 = false;
};

// Decides once per region, on the reference rows, where the box is closed.
template <class Column>
inline RegionClosure region_closure(const Column &ref1, const Column *ref2, const RegionBox &box) {
    RegionClosure c;
    c.top1 = box.ub1 == column_max(ref1);
    if (box.two && ref2) {
        double m = -INFINITY;
        bool any = false, nan = false;
        for (std::ptrdiff_t i = 0; i < ref1.size; ++i) {
            if (!in_interval(ref1[i], box.lb1, box.ub1, c.top1))
                continue;
            double v = (*ref2)[i];
            any = true;
            if (std::isnan(v))
                nan = true;
            else if (v > m)
                m = v;
        }
        c.top2 = any && !nan && box.ub2 == m;
    }
    return c;
}

// Ascending positions of the rows inside the box.
template <class Column>
inline std::vector<std::int64_t> region_positions(const Column &c1, const Column *c2, const RegionBox &box,
                                                  const RegionClosure &closure) {
    std::vector<std::int64_t> out;
    for (std::ptrdiff_t i = 0; i < c1.size; ++i) {
        if (!in_interval(c1[i], box.lb1, box.ub1, closure.top1))
            continue;
        if (box.two && c2 && !in_interval((*c2)[i], box.lb2, box.ub2, closure.top2))
            continue;
        out.push_back(i);
    }
    return out;
}

// The rows of a column in ascending order of value, NaN rows left out (NaN
// lies in no interval): many boxes then find their first-feature rows by
// binary search instead of a pass over every row each.
struct SortedRows {
    std::vector<double> values;
    std::vector<std::int64_t> rows;
    double max = std::nan("");  // ndarray.max(): NaN when any value is NaN or there are none

    // [first, last) of the sorted rows inside lb <= v < ub (<= ub when closed).
    std::pair<size_t, size_t> range(double lb, double ub, bool closed) const {
        if (std::isnan(lb) || std::isnan(ub))
            return {0, 0};
        size_t first = static_cast<size_t>(std::lower_bound(values.begin(), values.end(), lb) - values.begin());
        auto end = closed ? std::upper_bound(values.begin(), values.end(), ub)
                          : std::lower_bound(values.begin(), values.end(), ub);
        size_t last = static_cast<size_t>(end - values.begin());
        return {first, std::max(first, last)};
    }
};

template <class Column>
inline SortedRows sort_rows(const Column &x) {
    SortedRows s;
    std::vector<std::pair<double, std::int64_t>> pairs;
    pairs.reserve(static_cast<size_t>(x.size));
    for (std::ptrdiff_t i = 0; i < x.size; ++i)
        if (!std::isnan(x[i]))
            pairs.emplace_back(x[i], i);
    std::sort(pairs.begin(), pairs.end());
    s.values.reserve(pairs.size());
    s.rows.reserve(pairs.size());
    for (const auto &p : pairs) {
        s.values.push_back(p.first);
        s.rows.push_back(p.second);
    }
    s.max = column_max(x);
    return s;
}

// region_closure with the reference's first feature sorted.
template <class Column>
inline RegionClosure region_closure(const SortedRows &ref1, const Column *ref2, const RegionBox &box) {
    RegionClosure c;
    c.top1 = box.ub1 == ref1.max;
    if (box.two && ref2) {
        double m = -INFINITY;
        bool nan = false;
        auto r = ref1.range(box.lb1, box.ub1, c.top1);
        for (size_t k = r.first; k < r.second; ++k) {
            double v = (*ref2)[static_cast<std::ptrdiff_t>(ref1.rows[k])];
            if (std::isnan(v))
                nan = true;
            else if (v > m)
                m = v;
        }
        c.top2 = r.second > r.first && !nan && box.ub2 == m;
    }
    return c;
}

// region_positions with the first feature sorted: the same ascending positions.
template <class Column>
inline std::vector<std::int64_t> region_positions(const SortedRows &c1, const Column *c2, const RegionBox &box,
                                                  const RegionClosure &closure) {
    std::vector<std::int64_t> out;
    auto r = c1.range(box.lb1, box.ub1, closure.top1);
    for (size_t k = r.first; k < r.second; ++k) {
        const std::int64_t i = c1.rows[k];
        if (box.two && c2 && !in_interval((*c2)[static_cast<std::ptrdiff_t>(i)], box.lb2, box.ub2, closure.top2))
            continue;
        out.push_back(i);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The rows of many boxes over one pair of columns: a pass over all rows per
// box while there are few boxes, the first column sorted once when there are
// many (the ensemble slicer finds hundreds of cells), with the same answers.
template <class Column>
class BoxRows {
  public:
    static constexpr size_t kSortFrom = 8;

    BoxRows(const Column &c1, const Column *c2, size_t boxes) : c1_(c1), c2_(c2), sorted_(boxes >= kSortFrom) {
        if (sorted_)
            index_ = sort_rows(c1);
    }

    RegionClosure closure(const RegionBox &box) const {
        return sorted_ ? region_closure(index_, c2_, box) : region_closure(c1_, c2_, box);
    }

    std::vector<std::int64_t> positions(const RegionBox &box, const RegionClosure &closure) const {
        return sorted_ ? region_positions(index_, c2_, box, closure) : region_positions(c1_, c2_, box, closure);
    }

  private:
    Column c1_;
    const Column *c2_;
    bool sorted_;
    SortedRows index_;
};

}  // namespace slicing
}  // namespace vantrel
