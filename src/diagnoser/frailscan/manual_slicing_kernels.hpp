// Row selection of a hand-given slice: a half-open box on one column at a
// time, intersected into one mask.
#pragma once

#include <vantrel/arrays.hpp>

#include <cstdint>
#include <vector>

namespace frailscan {

// Keeps selected only the rows with lb <= value < ub; a NaN value is never
// inside.
void narrow_to_box(vantrel::VecView column, double lb, double ub, std::vector<std::uint8_t> &mask);

// Ascending positions of the selected rows.
std::vector<std::int64_t> selected_rows(const std::vector<std::uint8_t> &mask);

}  // namespace frailscan
