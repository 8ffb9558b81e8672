/*
 * Turns feature values into bin numbers along sorted edges and works on dense tables indexed by
 * those bins. One part reads a table cell per row, another builds such a table by adding rule
 * values over boxes of cells, and the last averages scores per cell. Tables are flat, and a cell's
 * position is the sum of its index times the stride on each axis.
 */
#include "ensemble_tree_kernels.hpp"

#include <slicing/pairwise_mean.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace frailscan {

namespace {

// Count of edges <= v (or < v when `right`).  Effects have a few dozen
// edges: comparing v with all of them two at a time in vector registers is
// several times faster than a binary search, whose branches mispredict on
// scattered values.
template <bool Right>
inline std::int64_t count_below(double v, const std::vector<double> &inner) {
    const double *e = inner.data();
    const std::size_t n = inner.size();
    // Both paths give the same count for sorted edges without NaN. With edges 1, 2, 3 and v = 2
    // the count is 2, or 1 when `Right`, since the edge equal to v is then left out.
    if (n > 64) {
        const double *pos = Right ? std::lower_bound(e, e + n, v) : std::upper_bound(e, e + n, v);
        return pos - e;
    }
    std::size_t k = 0;
    std::int64_t count = 0;
#if defined(__SSE2__)
    const __m128d value = _mm_set1_pd(v);
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        // A true comparison is all ones, that is -1 per 64-bit lane.
        const __m128d a = _mm_loadu_pd(e + k), b = _mm_loadu_pd(e + k + 2);
        even = _mm_sub_epi64(even, _mm_castpd_si128(Right ? _mm_cmplt_pd(a, value) : _mm_cmple_pd(a, value)));
        odd = _mm_sub_epi64(odd, _mm_castpd_si128(Right ? _mm_cmplt_pd(b, value) : _mm_cmple_pd(b, value)));
    }
    std::int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), _mm_add_epi64(even, odd));
    count = lanes[0] + lanes[1];
#endif
    // Counts the up to three edges left over from the vector loop, or all of them when SSE2 is not
    // available.
    for (; k < n; ++k)
        count += Right ? (e[k] < v) : (e[k] <= v);
    return count;
}

inline std::int64_t cell_of(double v, const std::vector<double> &inner, bool right) {
    // NaN compares false with every edge and would be counted into cell 0, so it is sent to the
    // last cell explicitly.
    if (std::isnan(v))
        return static_cast<std::int64_t>(inner.size());
    return right ? count_below<true>(v, inner) : count_below<false>(v, inner);
}

}  // namespace

void digitize(VecView values, const std::vector<double> &inner, bool right,
              std::vector<std::int64_t> &out) {
    out.resize(values.size);
    for (std::ptrdiff_t i = 0; i < values.size; ++i)
        out[i] = cell_of(values[i], inner, right);
}

int lookup_cells(const std::vector<LookupAxis> &axes, bool right, const double *table,
                 std::ptrdiff_t rows, double *out, std::int64_t &bad_cell) {
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < axes.size(); ++k) {
            const LookupAxis &a = axes[k];
            const std::int64_t c = cell_of(a.column[i], a.inner, right);
            // A cell beyond the axis must not reach the table. The search stops at the first such
            // row, returning the axis and its cell; earlier rows of `out` are already written.
            if (c >= a.size) {
                bad_cell = c;
                return static_cast<int>(k);
            }
            offset += c * a.stride;
        }
        out[i] = table[offset];
    }
    return -1;
}

void accumulate_slabs(const std::vector<RuleSlab> &slabs, const std::vector<std::int64_t> &shape,
                      std::vector<double> &table) {
    const std::size_t ndim = shape.size();
    std::int64_t total = 1;
    for (auto s : shape)
        total *= s;
    table.assign(static_cast<std::size_t>(total), 0.0);
    std::vector<std::int64_t> stride(ndim, 1);
    // Row-major strides, built from the last axis back: shape 2, 3, 4 gives 12, 4, 1.
    for (std::size_t k = ndim; k-- > 1;)
        stride[k - 1] = stride[k] * shape[k];
    std::vector<std::int64_t> idx(ndim);
    for (const auto &s : slabs) {
        bool empty = false;
        // The loop below adds before it tests the bounds, so a slab empty on any axis has to be
        // skipped here.
        for (std::size_t k = 0; k < ndim; ++k)
            empty = empty || s.lo[k] >= s.hi[k];
        if (empty)
            continue;
        idx = s.lo;
        // Odometer over the slab, last axis fastest.
        for (;;) {
            std::int64_t flat = 0;
            for (std::size_t k = 0; k < ndim; ++k)
                flat += idx[k] * stride[k];
            table[static_cast<std::size_t>(flat)] += s.value;
            bool done = true;
            // Advances the last axis and carries leftwards on overflow. With lo 0, 1 and hi 2, 3
            // the visits are (0,1), (0,2), (1,1), (1,2); when every axis wraps, the slab is
            // finished.
            for (std::size_t k = ndim; k-- > 0;) {
                if (++idx[k] < s.hi[k]) {
                    done = false;
                    break;
                }
                idx[k] = s.lo[k];
            }
            if (done)
                break;
        }
    }
}

void cell_means(const std::vector<std::int64_t> &cell, VecView scores, std::int64_t n_cells,
                std::vector<std::int64_t> &counts, std::vector<double> &means) {
    counts.assign(static_cast<std::size_t>(n_cells), 0);
    for (auto c : cell)
        ++counts[static_cast<std::size_t>(c)];
    // Gather each cell's scores contiguously, in row order, as numpy's
    // boolean indexing would, then sum them in numpy's order.
    std::vector<std::int64_t> start(static_cast<std::size_t>(n_cells) + 1, 0);
    // Prefix sums of the counts: 2, 0, 3 give starts 0, 2, 2, 5.
    for (std::int64_t c = 0; c < n_cells; ++c)
        start[c + 1] = start[c] + counts[c];
    std::vector<double> gathered(cell.size());
    // Separate write cursors, so that `start` still marks where each cell begins when the means
    // are taken.
    std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < cell.size(); ++i)
        gathered[static_cast<std::size_t>(fill[cell[i]]++)] = scores[static_cast<std::ptrdiff_t>(i)];
    means.resize(static_cast<std::size_t>(n_cells));
    for (std::int64_t c = 0; c < n_cells; ++c)
        means[c] = vantrel::slicing::numpy_mean(gathered.data() + start[c], counts[c]);
}

}  // namespace frailscan
