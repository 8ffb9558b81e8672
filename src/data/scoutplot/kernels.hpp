// Row loops of the data description and the charts, on plain buffers.  They
// know nothing of Python; column_views.cpp turns Python objects into the
// views they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <vantrel/view.hpp>

namespace scoutplot {

// A strided run of values of one element type (a column of a frame's array).
template <class T>
using Strided = vantrel::StridedView<T>;

std::ptrdiff_t count_nan(Strided<double> x);

// Kernel density at `points` of one-dimensional `data` with the given
// weights and kernel standard deviation (scipy's cho_cov), the arithmetic of
// scipy's gaussian_kde evaluation; agrees with it to about 1e-15 relative.
void gaussian_density(const double *data, const double *weights, std::ptrdiff_t n, double deviation,
                      const double *points, std::ptrdiff_t m, double *out);

// The values that are not NaN, in row order.
std::vector<double> present_values(Strided<double> x);
std::vector<std::int64_t> all_values(Strided<std::int64_t> x);

// The median and the quartiles of a column's present values, with the same
// arithmetic as numpy's median and its default (linear) quantile, so that the
// results are identical to numpy's on the same values.  NaN for no values.
struct OrderStatistics {
    double median;
    double q25;
    double q50;
    double q75;
};

// Both reorder their argument.
OrderStatistics order_statistics(std::vector<double> &values);
OrderStatistics order_statistics(std::vector<std::int64_t> &values);

// For each value, the position of the level equal to it among `levels`
// (sorted ascending, NaN last), or -1 when no level equals it.
void level_codes(Strided<double> values, const double *levels, std::ptrdiff_t n_levels,
                 std::int64_t *codes);
void level_codes(Strided<std::int64_t> values, const std::int64_t *levels,
                 std::ptrdiff_t n_levels, std::int64_t *codes);

// Records per (stack level, bar level) pair from the level codes of two
// columns, in one pass.  A code of -1 marks a value that equals no level
// (a missing number), which falls in no cell.  `table` has n_stack rows of
// n_bar counts.
void pair_counts(Strided<std::int64_t> bar_codes, Strided<std::int64_t> stack_codes,
                 std::ptrdiff_t n_bar, std::ptrdiff_t n_stack, std::int64_t *table);

// Positions of the `limit` largest counts, in ascending position order.
// Among equal counts the lower tie rank is kept: `tie_rank[i]` is the place
// of level i in the levels' ascending order, so that the choice depends on
// the levels alone and not on where they first occur.  Every position when
// there are no more than `limit`.
std::vector<std::ptrdiff_t> most_frequent(Strided<std::int64_t> counts, const std::int64_t *tie_rank,
                                          std::ptrdiff_t limit);

// The same for levels already in ascending order: the earlier position is
// kept among equal counts.
std::vector<std::ptrdiff_t> most_frequent(Strided<std::int64_t> counts, std::ptrdiff_t limit);

// The place of each entry in ascending order, from the positions that sort
// them (`order[k]` is the entry at place k).
std::vector<std::int64_t> ranks_of_order(Strided<std::int64_t> order);

// Rows per code 0 ... n_codes - 1; negative codes (missing values) count
// nowhere.
std::vector<std::int64_t> code_counts(Strided<std::int64_t> codes, std::ptrdiff_t n_codes);

// Gives the code `other` to every row that matched no drawn level (code -1)
// while holding a value (`missing` is 0): a row of a level left out of the
// chart.  Missing values keep -1 and fall in no cell.
void code_left_out_rows(std::int64_t *codes, std::ptrdiff_t n, Strided<std::uint8_t> missing,
                        std::int64_t other);

// For each row, whether its code is one of the kept codes (`kept` has one
// flag per code; negative codes are never kept).
void rows_of_kept_codes(Strided<std::int64_t> codes, const std::vector<std::uint8_t> &kept,
                        std::uint8_t *out);

// A two-dimensional strided view of doubles.
struct Matrix {
    const double *data = nullptr;
    std::ptrdiff_t rows = 0;
    std::ptrdiff_t cols = 0;
    std::ptrdiff_t row_stride = 0;  // in elements
    std::ptrdiff_t col_stride = 1;
    double operator()(std::ptrdiff_t i, std::ptrdiff_t j) const { return data[i * row_stride + j * col_stride]; }
};

// The cells (i, j) above the diagonal whose absolute value is strictly
// greater than `cut_off`, row by row; NaN cells never are.
std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pairs_beyond(Matrix m, double cut_off);

}  // namespace scoutplot
