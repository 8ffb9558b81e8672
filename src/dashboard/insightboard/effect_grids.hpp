// The input grids on which an EBM term's prediction function is evaluated.
// Plain buffers, no Python: the panels allocate and the kernels fill.
#pragma once

#include <vantrel/view.hpp>

#include <cstddef>

namespace insightboard {

// A row-major matrix of n_rows x n_cols zeros whose column j takes xs
// (n_rows = xs.size): one feature swept over its range, the others at 0.
void fill_effect_grid(double *out, std::ptrdiff_t n_cols, std::ptrdiff_t j, vantrel::VecView xs);

// A row-major matrix of (ys.size * xs.size) x n_cols zeros whose row
// r * xs.size + c holds xs[c] in column i and the r-th largest of ys in
// column j: the rows read as a heat map whose top row is the largest y.
// `ys_ascending` runs from the smallest value to the largest.
void fill_pair_grid(double *out, std::ptrdiff_t n_cols, std::ptrdiff_t i, std::ptrdiff_t j,
                    vantrel::VecView xs, vantrel::VecView ys_ascending);

}  // namespace insightboard
