// The printed form of a region bound.
//
// A region table prints its bounds, and a reader takes the printed text for
// the bound: on scaled data six decimals often name other rows than the ones
// counted (a minimum -1.1165580952 printed -1.116558 leaves out the rows at
// it).  A printed bound is therefore the bound at six decimals when that
// value, read with the interval rule of its side, holds the same rows of its
// feature, test and training rows alike; otherwise the fewest further
// decimals that do, rounded to nearest, down or up, in that order of
// preference; the exact bound when no shorter decimal does.  It depends on
// nothing else (not on the region, not on the other feature), so one exact
// value prints alike in every row of a table and in every view of it.  The
// kernels know nothing of Python: values in, numbers and text out.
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

// The windows of `bounds` (each read with its side in `sides`) over the
// values of `columns` (NaN left out), in one pass over the rows: each value
// falls in a gap between two neighbouring distinct bounds, each gap keeps
// its smallest and largest value, and a bound's window is the largest value
// of the gaps below it and the smallest of the gaps above.  A bound's window
// thus depends on its value, its side and the column alone.
template <class Column>
inline std::vector<BoundWindow> bound_windows(const std::vector<const Column *> &columns,
                                              const std::vector<double> &bounds,
                                              const std::vector<BoundSide> &sides) {
    std::vector<double> cuts;
    cuts.reserve(bounds.size());
    for (double b : bounds)
        if (!std::isnan(b))
            cuts.push_back(b);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const size_t m = cuts.size();
    // gap g of the open reading holds the values with g cuts at or below
    // them (v < cuts[j] exactly when g <= j); gap h of the closed reading
    // the values with h cuts strictly below them (v <= cuts[j] when h <= j)
    std::vector<double> open_low(m + 1, INFINITY), open_high(m + 1, -INFINITY);
    std::vector<double> closed_low(m + 1, INFINITY), closed_high(m + 1, -INFINITY);
    for (const Column *column : columns) {
        if (!column)
            continue;
        const Column &x = *column;
        for (std::ptrdiff_t i = 0; i < x.size; ++i) {
            const double v = x[i];
            if (std::isnan(v))
                continue;
            const size_t g = static_cast<size_t>(std::upper_bound(cuts.begin(), cuts.end(), v) - cuts.begin());
            const size_t h = g > 0 && cuts[g - 1] == v ? g - 1 : g;
            open_low[g] = std::min(open_low[g], v);
            open_high[g] = std::max(open_high[g], v);
            closed_low[h] = std::min(closed_low[h], v);
            closed_high[h] = std::max(closed_high[h], v);
        }
    }
    // below[j]: the largest value of the gaps up to j; above[j]: the
    // smallest of the gaps after j
    auto below_of = [m](std::vector<double> high) {
        for (size_t g = 1; g <= m; ++g)
            high[g] = std::max(high[g], high[g - 1]);
        return high;
    };
    auto above_of = [m](std::vector<double> low) {
        for (size_t g = m; g-- > 0;)
            low[g] = std::min(low[g], low[g + 1]);
        return low;
    };
    const std::vector<double> open_below = below_of(open_high), open_above = above_of(open_low);
    const std::vector<double> closed_below = below_of(closed_high), closed_above = above_of(closed_low);
    std::vector<BoundWindow> out(bounds.size());
    for (size_t k = 0; k < bounds.size(); ++k) {
        BoundWindow &w = out[k];
        w.side = sides[k];
        if (std::isnan(bounds[k]))
            continue;
        const size_t j = static_cast<size_t>(std::lower_bound(cuts.begin(), cuts.end(), bounds[k]) - cuts.begin());
        const bool closed = w.side == BoundSide::ClosedUpper;
        w.below = (closed ? closed_below : open_below)[j];
        w.above = (closed ? closed_above : open_above)[j + 1];
    }
    return out;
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

// The printed bounds of `boxes` (closed as `closed` says): each feature's
// bounds over that feature's test and training values (`train1`, `train2`
// may be null where no training rows are known).  Each printed bound holds
// the rows of its column that the exact bound holds, so the printed box
// holds the box's rows, test and training.
template <class Column>
inline std::vector<PrintedBox> printed_boxes(const Column &test1, const Column *test2, const Column *train1,
                                             const Column *train2, const std::vector<RegionBox> &boxes,
                                             const std::vector<RegionClosure> &closed) {
    std::vector<PrintedBox> out(boxes.size());
    for (int feature = 0; feature < (test2 ? 2 : 1); ++feature) {
        const bool second = feature == 1;
        std::vector<double> bounds;
        std::vector<BoundSide> sides;
        for (size_t k = 0; k < boxes.size(); ++k) {
            const RegionBox &b = boxes[k];
            if (second && !b.two)
                continue;
            const bool top = second ? closed[k].top2 : closed[k].top1;
            bounds.push_back(second ? b.lb2 : b.lb1);
            sides.push_back(BoundSide::Lower);
            bounds.push_back(second ? b.ub2 : b.ub1);
            sides.push_back(top ? BoundSide::ClosedUpper : BoundSide::OpenUpper);
        }
        const std::vector<BoundWindow> windows = bound_windows<Column>(
            {second ? test2 : &test1, second ? train2 : train1}, bounds, sides);
        size_t at = 0;
        for (size_t k = 0; k < boxes.size(); ++k) {
            if (second && !boxes[k].two)
                continue;
            PrintedBox &p = out[k];
            const double lb = printed_bound(bounds[at], windows[at]);
            const double ub = printed_bound(bounds[at + 1], windows[at + 1]);
            at += 2;
            (second ? p.lb2 : p.lb1) = lb;
            (second ? p.ub2 : p.ub1) = ub;
        }
    }
    return out;
}

}  // namespace slicing
}  // namespace vantrel
