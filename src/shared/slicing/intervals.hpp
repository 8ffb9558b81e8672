// Joining the intervals of neighbouring detected bins.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vantrel {
namespace slicing {

using Interval = std::pair<double, double>;  // (lower, upper)

// Sorts by lower bound (stable, like sorted() with a lower-bound key) and
// merges every interval whose lower bound is at most the upper bound of the
// last merged one: bins that share an edge become one interval, bins with a
// gap between them stay apart.
inline std::vector<Interval> merge_touching_intervals(std::vector<Interval> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Interval &a, const Interval &b) { return a.first < b.first; });
    std::vector<Interval> merged;
    for (const Interval &p : pieces) {
        if (!merged.empty() && p.first <= merged.back().second) {
            // max() keeps the earlier bound on a tie
            if (p.second > merged.back().second)
                merged.back().second = p.second;
        } else {
            merged.push_back(p);
        }
    }
    return merged;
}

// Equal-width edges from lo to hi land a rounding error off the values they
// are meant to fall on (0.30000000000000004 for a value 0.3): a region would
// then leave out rows that its printed bound names.  An inner edge within a
// few units in the last place of the range's scale of a value becomes that
// value; the outer edges and the order of the edges stay.  One pass over the
// values: each is compared with the edge nearest to it only.
template <class Column>
inline void settle_edges_on_values(std::vector<double> &edges, const Column &values) {
    const size_t n = edges.size();
    if (n < 3)
        return;
    const double lo = edges.front(), hi = edges.back();
    const double step = (hi - lo) / static_cast<double>(n - 1);
    if (!(step > 0))
        return;
    const double tol = 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(lo), std::fabs(hi));
    std::vector<double> best(edges), gap(n, INFINITY);
    const double inv = 1 / step, near = 2 * tol * inv + 1e-9;
    const double last = static_cast<double>(n - 2);
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
        const double v = values[i];
        const double pos = (v - lo) * inv;
        const double at = std::nearbyint(pos);
        // most values lie far from every edge
        if (!(std::fabs(pos - at) <= near) || !(at >= 1 && at <= last))
            continue;
        const size_t k = static_cast<size_t>(at);
        const double d = std::fabs(v - edges[k]);
        if (d <= tol && d < gap[k]) {
            gap[k] = d;
            best[k] = v;
        }
    }
    for (size_t k = 1; k + 1 < n; ++k)
        if (best[k] > edges[k - 1] && best[k] < edges[k + 1])
            edges[k] = best[k];
}

}  // namespace slicing
}  // namespace vantrel
