// Order of a region table: largest gap first, regions whose gap is not a
// number (no training rows) last, equal gaps in their order of detection.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace vantrel {
namespace slicing {

inline std::vector<std::size_t> order_by_gap(const std::vector<double> &gaps) {
    std::vector<std::size_t> order(gaps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        bool na = std::isnan(gaps[a]), nb = std::isnan(gaps[b]);
        if (na || nb)
            return !na && nb;
        return gaps[a] > gaps[b];
    });
    return order;
}

}  // namespace slicing
}  // namespace vantrel
