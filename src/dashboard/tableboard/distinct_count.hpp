// Counting distinct values of a target column on plain buffers.
#pragma once

#include <cstddef>

#include <vantrel/view.hpp>

namespace tableboard {

// The number of distinct non-NaN values among `columns` strided runs of
// values, counted together; the count stops growing once it exceeds
// `limit`, so a column of many values is not walked to the end.
std::ptrdiff_t distinct_present(const vantrel::StridedView<double> *columns, std::ptrdiff_t n_columns,
                                std::ptrdiff_t limit);

}  // namespace tableboard
