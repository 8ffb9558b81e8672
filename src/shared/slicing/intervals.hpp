// Joining the intervals of neighbouring detected bins.
#pragma once

#include <algorithm>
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

}  // namespace slicing
}  // namespace vantrel
