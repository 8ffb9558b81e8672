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
// value; the outer edges and the order of the edges stay.  `sorted` holds
// the values in ascending order.
inline void settle_edges_on_values(std::vector<double> &edges, const std::vector<double> &sorted) {
    if (edges.size() < 3 || sorted.empty())
        return;
    const double scale = std::max(std::fabs(edges.front()), std::fabs(edges.back()));
    const double tol = 4 * std::numeric_limits<double>::epsilon() * scale;
    for (size_t k = 1; k + 1 < edges.size(); ++k) {
        const double e = edges[k];
        auto at = std::lower_bound(sorted.begin(), sorted.end(), e);
        double best = e, gap = tol;
        if (at != sorted.end() && *at - e <= gap) {
            best = *at;
            gap = *at - e;
        }
        if (at != sorted.begin() && e - *(at - 1) < gap)
            best = *(at - 1);
        if (best > edges[k - 1] && best < edges[k + 1])
            edges[k] = best;
    }
}

}  // namespace slicing
}  // namespace vantrel
