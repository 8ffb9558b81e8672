// Native kernels of the resilience engine.  They work on plain strided views
// of doubles and know nothing of Python; the class files convert numpy
// buffers into views and results back into arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vantrel/view.hpp>

namespace resilience {

// A read-only strided vector of doubles (a vector, or one column of a matrix).
using Column = vantrel::VecView;

using Positions = std::vector<std::int64_t>;

// The integer part of count * ratio taken in double precision, clipped to
// [0, count]; ratio is positive.
std::ptrdiff_t share_count(std::ptrdiff_t count, double ratio);

// residual[i] = |label[i] - prediction[i]|.
void absolute_residual(Column label, Column prediction, double *residual);

// True when every value is finite.
bool all_finite(Column values);

// True when the values hold at least two distinct ones.
bool has_two_values(Column values);

// The k rows of the largest residuals, largest first.  Equal residuals are
// taken later row first, which is the order of a stable ascending sort read
// backwards.
Positions worst_rows(const double *residual, std::ptrdiff_t n, std::ptrdiff_t k);

// The worst share `ratio` of each group of an immutable feature, group after
// group, and at least the worst row of each group that holds rows.  With
// fewer distinct values than `bins` each value is a group (NaN matches no
// value, so its rows are never taken); otherwise the rows sorted by the
// feature are cut into `bins` slices of equal count whose bounds are
// (n * i) // bins, the last bound being n, so no row is left out.
Positions worst_rows_within_groups(const double *residual, Column feature, std::ptrdiff_t bins,
                                   double ratio);

// ---- population stability index ----

// The k + 1 percentages 0 .. 100 of k buckets: (i / k) * 100.
std::vector<double> percent_edges(std::ptrdiff_t k);

// Percentages rescaled onto the reference's [min, max], with the top edge
// set exactly to the maximum so that the maximum falls in the last bucket.
std::vector<double> equal_width_edges(Column reference, std::ptrdiff_t k);

// Share of `values` in each of the edges.size() - 1 buckets: bucket j holds
// edges[j] <= v < edges[j + 1], the last one also v == its top edge; values
// outside the edges count only in the divisor.
void bucket_shares(Column values, const std::vector<double> &edges, double *shares);

// Replaces shares of exactly 0 by the floor 0.0001 and writes e / a.
void floored_share_ratios(double *expected, double *actual, std::ptrdiff_t k, double *ratio);

// Sum over the buckets of (e - a) * log(e / a), added up the way numpy's
// sum adds a float64 vector (pairwise), so the result equals the array sum.
double psi_from_logs(const double *expected, const double *actual, const double *log_ratio,
                     std::ptrdiff_t k);

// numpy's pairwise summation of a contiguous float64 vector.
double pairwise_sum(const double *values, std::ptrdiff_t n);

// ---- perturbation ----

// target[r, columns[c]] = source[r, columns[c]] + noise[r, c] for every row,
// columns in order (a repeated column keeps its last value).  Source and
// target are row-major with the given row strides in elements; the target
// element type is float or double.
template <class T>
void add_noise_to_columns(const T *source, std::ptrdiff_t source_row_stride,
                          std::ptrdiff_t source_col_stride, T *target,
                          std::ptrdiff_t target_row_stride, std::ptrdiff_t target_col_stride,
                          std::ptrdiff_t rows, const std::int64_t *columns, std::ptrdiff_t ncols,
                          const double *noise) {
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        const T *src = source + r * source_row_stride;
        T *dst = target + r * target_row_stride;
        const double *nz = noise + r * ncols;
        for (std::ptrdiff_t c = 0; c < ncols; ++c) {
            const std::int64_t col = columns[c];
            dst[col * target_col_stride] =
                static_cast<T>(static_cast<double>(src[col * source_col_stride]) + nz[c]);
        }
    }
}

// target[r] = source[r] + noise[r * noise_stride] for every row: one column
// of a table kept as contiguous columns, with its column of the row-major
// noise matrix.
template <class T>
void add_noise_to_column(const T *source, T *target, std::ptrdiff_t rows, const double *noise,
                         std::ptrdiff_t noise_stride) {
    for (std::ptrdiff_t r = 0; r < rows; ++r)
        target[r] = static_cast<T>(static_cast<double>(source[r]) + noise[r * noise_stride]);
}

}  // namespace resilience
