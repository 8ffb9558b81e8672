/*
 * Selects rows by value: one function narrows a shared mask by a column's range, where a cleared
 * row stays cleared, and the other lists the surviving positions. The mask needs an entry per row.
 */
#include "manual_slicing_kernels.hpp"

namespace frailscan {

void narrow_to_box(vantrel::VecView column, double lb, double ub, std::vector<std::uint8_t> &mask) {
    for (std::ptrdiff_t i = 0; i < column.size; ++i) {
        const double v = column[i];
        mask[i] = mask[i] && lb <= v && v < ub;
    }
}

std::vector<std::int64_t> selected_rows(const std::vector<std::uint8_t> &mask) {
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
            rows.push_back(static_cast<std::int64_t>(i));
    return rows;
}

}  // namespace frailscan
