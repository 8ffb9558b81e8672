/*
 * Fills row-major matrices that the caller has allocated: the cells are first zeroed, then the
 * swept columns are written. The caller must supply room for the full matrix and column indices
 * within n_cols.
 */
#include "effect_grids.hpp"

#include <algorithm>

namespace insightboard {

void fill_effect_grid(double *out, std::ptrdiff_t n_cols, std::ptrdiff_t j, vantrel::VecView xs) {
    std::fill(out, out + xs.size * n_cols, 0.0);
    for (std::ptrdiff_t r = 0; r < xs.size; ++r)
        out[r * n_cols + j] = xs[r];
}

void fill_pair_grid(double *out, std::ptrdiff_t n_cols, std::ptrdiff_t i, std::ptrdiff_t j,
                    vantrel::VecView xs, vantrel::VecView ys_ascending) {
    const std::ptrdiff_t nx = xs.size, ny = ys_ascending.size;
    std::fill(out, out + nx * ny * n_cols, 0.0);
    for (std::ptrdiff_t r = 0; r < ny; ++r) {
        // Reads ys from the end: with ny = 3, r = 0 takes ys_ascending[2] and r = 2 takes
        // ys_ascending[0].
        const double y = ys_ascending[ny - 1 - r];
        double *row = out + r * nx * n_cols;
        for (std::ptrdiff_t c = 0; c < nx; ++c, row += n_cols) {
            row[i] = xs[c];
            // j after i: a term of one feature with itself keeps the second sweep
            row[j] = y;
        }
    }
}

}  // namespace insightboard
