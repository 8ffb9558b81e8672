// Native kernels of the ensemble slicer: cell indices against sorted edges,
// effect tables summed from leaf boxes, per-cell score statistics.  Plain
// views in, plain vectors out; nothing here knows of Python.
#pragma once

#include <vantrel/arrays.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frailscan {

using vantrel::VecView;

// numpy's digitize of each value against the ascending `inner` edges:
// with right=false the count of edges <= v, with right=true the count of
// edges < v; NaN goes past the last edge, as numpy sorts it there.
void digitize(VecView values, const std::vector<double> &inner, bool right,
              std::vector<std::int64_t> &out);

// One axis of an effect-table lookup: the input column, its inner edges and
// the table's extent and stride (in elements) along the axis.
struct LookupAxis {
    VecView column;
    std::vector<double> inner;
    std::int64_t size;
    std::int64_t stride;
};

// Reads, for every row, the table entry at the row's cell on each axis
// (cells as `digitize` gives them).  Returns -1, or the first axis whose
// cell lies outside the table (then `bad_cell` holds that cell).
int lookup_cells(const std::vector<LookupAxis> &axes, bool right, const double *table,
                 std::ptrdiff_t rows, double *out, std::int64_t &bad_cell);

// One rule's slab of an effect table: per axis the half-open range of cell
// indices [lo, hi) its box covers.
struct RuleSlab {
    std::vector<std::int64_t> lo, hi;
    double value;
};

// Adds each slab's value to every cell it covers of a C-ordered table of
// the given shape.
void accumulate_slabs(const std::vector<RuleSlab> &slabs, const std::vector<std::int64_t> &shape,
                      std::vector<double> &table);

// Count and mean score of the rows of every cell of a grid whose flat cell
// index per row is `cell`; an empty cell has count 0 and mean NaN.  Means
// equal numpy's mean of the same scores bit for bit.
void cell_means(const std::vector<std::int64_t> &cell, VecView scores, std::int64_t n_cells,
                std::vector<std::int64_t> &counts, std::vector<double> &means);

}  // namespace frailscan
