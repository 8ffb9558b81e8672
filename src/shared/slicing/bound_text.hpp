// The printed form of a region bound.
//
// A region table prints its bounds, and a reader takes the printed text for
// the bound: on scaled data six decimals often name other rows than the ones
// counted (a minimum -1.1165580952 printed -1.116558 leaves out the rows at
// it).  A printed bound is therefore the bound at six decimals when that
// value, read with the interval rule, selects the same reference rows;
// otherwise the fewest further decimals that do, rounded to nearest, down or
// up, in that order of preference; the exact bound when no shorter decimal
// does.  The kernels know nothing of Python: sorted values in, numbers and
// text out.
#pragma once

#include "membership.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel {
namespace slicing {

// The decimals pandas shows a float with by default: a bound is tried at
// these first, so that a table keeps its usual look where six are enough.
constexpr int kShownDecimals = 6;
// Past this many decimals fixed notation no longer tells doubles apart
// reliably; the exact bound is printed instead.
constexpr int kMostDecimals = 17;

// Which rows a bound keeps, as the interval rule reads it: v >= b for a
// lower bound, v < b for an open upper bound, v <= b for a closed one.
enum class BoundSide { Lower, OpenUpper, ClosedUpper };

// The reference values nearest to a bound on either side of its cut.  Any d
// with below < d <= above (lower and open upper bounds) or below <= d <
// above (a closed top) keeps the same rows as the bound itself.  A side
// without reference values is unbounded: the candidates, all within one unit
// of their last decimal of the bound, keep the printed value near it.
struct BoundWindow {
    double below = -INFINITY, above = INFINITY;
    BoundSide side = BoundSide::Lower;

    bool admits(double d) const {
        if (side == BoundSide::ClosedUpper)
            return below <= d && d < above;
        return below < d && d <= above;
    }
};

// `sorted` holds the reference values in ascending order, NaN left out.
inline BoundWindow bound_window(const std::vector<double> &sorted, double bound, BoundSide side) {
    BoundWindow w;
    w.side = side;
    auto cut = side == BoundSide::ClosedUpper ? std::upper_bound(sorted.begin(), sorted.end(), bound)
                                              : std::lower_bound(sorted.begin(), sorted.end(), bound);
    if (cut != sorted.end())
        w.above = *cut;
    if (cut != sorted.begin())
        w.below = *(cut - 1);
    return w;
}

// The same window from unsorted values: any sequence indexed 0 .. size - 1
// (the few rows of one region, or a whole column while boxes are few), NaN
// left out.
template <class Values>
inline BoundWindow bound_window_of(const Values &values, std::ptrdiff_t size, double bound, BoundSide side) {
    BoundWindow w;
    w.side = side;
    const bool closed = side == BoundSide::ClosedUpper;
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        const bool kept_below = closed ? v <= bound : v < bound;
        if (kept_below)
            w.below = std::max(w.below, v);
        else
            w.above = std::min(w.above, v);
    }
    return w;
}

inline std::string fixed_text(double v, int decimals) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

inline double parse_text(const std::string &text) { return std::strtod(text.c_str(), nullptr); }

// `text` (fixed notation, "-"? digits "." digits) moved by one unit of its
// last decimal, up for `up`, down otherwise.
inline std::string step_last_decimal(const std::string &text, bool up) {
    const bool negative = !text.empty() && text[0] == '-';
    std::string body = negative ? text.substr(1) : text;
    const size_t point = body.find('.');
    const size_t decimals = point == std::string::npos ? 0 : body.size() - point - 1;
    std::string digits = body;
    if (point != std::string::npos)
        digits.erase(point, 1);
    const bool all_zero = digits.find_first_not_of('0') == std::string::npos;
    bool grow = negative ? !up : up;  // whether the magnitude grows
    bool flip = false;
    if (!grow && all_zero) {  // through zero: one unit on the other side
        grow = true;
        flip = true;
    }
    if (grow) {
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
            digits[static_cast<size_t>(i--)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[static_cast<size_t>(i)];
    } else {
        int i = static_cast<int>(digits.size()) - 1;
        while (digits[static_cast<size_t>(i)] == '0')
            digits[static_cast<size_t>(i--)] = '9';
        --digits[static_cast<size_t>(i)];
    }
    while (digits.size() > decimals + 1 && digits[0] == '0')
        digits.erase(0, 1);
    if (decimals)
        digits.insert(digits.size() - decimals, ".");
    const bool result_negative = flip ? !negative : negative;
    return (result_negative && digits.find_first_not_of("0.") != std::string::npos ? "-" : "") + digits;
}

// The value a table shows for `bound`: see the top of this file.
inline double printed_bound(double bound, const BoundWindow &window) {
    if (!std::isfinite(bound))
        return bound;
    for (int k = kShownDecimals; k <= kMostDecimals; ++k) {
        const std::string nearest = fixed_text(bound, k);
        const double d = parse_text(nearest);
        if (window.admits(d))
            return d;
        const double other = parse_text(step_last_decimal(nearest, d < bound));
        if (window.admits(other))
            return other;
    }
    return bound;
}

// The fewest decimals (0 to 17) at which fixed notation reads back as `v`;
// -1 where it never does (very large or very small magnitudes).
inline int decimals_needed(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 1e16)
        return -1;
    for (int k = 0; k <= kMostDecimals; ++k)
        if (parse_text(fixed_text(v, k)) == v)
            return k;
    return -1;
}

// The decimals a bound column is printed with: as pandas prints a float
// column, one count for all its cells, trailing zeros that every cell has
// left out, at least one decimal; but as many as the cell that needs most,
// so that every cell reads back as the number held.  -1: some cell has no
// such fixed form and each cell is printed in its shortest form instead.
inline int column_decimals(const double *values, size_t n, std::ptrdiff_t stride = 1) {
    int most = 1;
    for (size_t i = 0; i < n; ++i) {
        const double v = values[static_cast<std::ptrdiff_t>(i) * stride];
        if (std::isnan(v) || std::isinf(v))
            continue;
        const int k = decimals_needed(v);
        if (k < 0)
            return -1;
        most = std::max(most, k);
    }
    return most;
}

// The text of one bound cell at the column's `decimals`; a value that the
// fixed form would not read back as (and every value when `decimals` is -1)
// in its shortest exponent-or-fixed form, as Python's repr writes it.
inline std::string bound_text(double v, int decimals) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    if (decimals >= 0) {
        std::string t = fixed_text(v, decimals);
        if (parse_text(t) == v)
            return t;
    }
    char buf[64];
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

// A region's bounds as its table prints them; NaN on a second feature that
// the region does not have.
struct PrintedBox {
    double lb1 = std::nan(""), ub1 = std::nan(""), lb2 = std::nan(""), ub2 = std::nan("");
};

// The printed bounds of `boxes` (closed as `closed` says) over the reference
// rows.  The first feature's bounds keep the rows of the whole column; the
// second feature's keep, among the rows inside the first interval, the rows
// of the box: together the printed box holds exactly the box's rows.  As
// BoxRows counts rows: a pass over the rows per box while there are few
// boxes, the first column sorted once when there are many.
template <class Column>
inline std::vector<PrintedBox> printed_boxes(const Column &c1, const Column *c2, const std::vector<RegionBox> &boxes,
                                             const std::vector<RegionClosure> &closed) {
    const bool sorted = boxes.size() >= BoxRows<Column>::kSortFrom;
    const SortedRows first = sorted ? sort_rows(c1) : SortedRows{};
    auto window = [&](double bound, BoundSide side) {
        return sorted ? bound_window(first.values, bound, side) : bound_window_of(c1, c1.size, bound, side);
    };
    std::vector<PrintedBox> out;
    out.reserve(boxes.size());
    std::vector<double> second;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const RegionBox &b = boxes[k];
        const RegionClosure &cl = closed[k];
        PrintedBox p;
        p.lb1 = printed_bound(b.lb1, window(b.lb1, BoundSide::Lower));
        p.ub1 = printed_bound(b.ub1, window(b.ub1, cl.top1 ? BoundSide::ClosedUpper : BoundSide::OpenUpper));
        if (b.two && c2) {
            second.clear();
            auto keep = [&](std::ptrdiff_t i) {
                const double v = (*c2)[i];
                if (!std::isnan(v))
                    second.push_back(v);
            };
            if (sorted) {
                auto r = first.range(b.lb1, b.ub1, cl.top1);
                for (size_t i = r.first; i < r.second; ++i)
                    keep(static_cast<std::ptrdiff_t>(first.rows[i]));
            } else {
                for (std::ptrdiff_t i = 0; i < c1.size; ++i)
                    if (in_interval(c1[i], b.lb1, b.ub1, cl.top1))
                        keep(i);
            }
            const auto n = static_cast<std::ptrdiff_t>(second.size());
            p.lb2 = printed_bound(b.lb2, bound_window_of(second, n, b.lb2, BoundSide::Lower));
            p.ub2 = printed_bound(b.ub2, bound_window_of(second, n, b.ub2,
                                                         cl.top2 ? BoundSide::ClosedUpper : BoundSide::OpenUpper));
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace slicing
}  // namespace vantrel
