#include "ensemble_tree_kernels.hpp"

#include <slicing/pairwise_mean.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace frailscan {

void digitize(VecView values, const std::vector<double> &inner, bool right,
              std::vector<std::int64_t> &out) {
    out.resize(values.size);
    const auto first = inner.begin(), last = inner.end();
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            out[i] = static_cast<std::int64_t>(inner.size());
        else if (right)
            out[i] = std::lower_bound(first, last, v) - first;
        else
            out[i] = std::upper_bound(first, last, v) - first;
    }
}

void accumulate_slabs(const std::vector<RuleSlab> &slabs, const std::vector<std::int64_t> &shape,
                      std::vector<double> &table) {
    const std::size_t ndim = shape.size();
    std::int64_t total = 1;
    for (auto s : shape)
        total *= s;
    table.assign(static_cast<std::size_t>(total), 0.0);
    std::vector<std::int64_t> stride(ndim, 1);
    for (std::size_t k = ndim; k-- > 1;)
        stride[k - 1] = stride[k] * shape[k];
    std::vector<std::int64_t> idx(ndim);
    for (const auto &s : slabs) {
        bool empty = false;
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
    for (std::int64_t c = 0; c < n_cells; ++c)
        start[c + 1] = start[c] + counts[c];
    std::vector<double> gathered(cell.size());
    std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < cell.size(); ++i)
        gathered[static_cast<std::size_t>(fill[cell[i]]++)] = scores[static_cast<std::ptrdiff_t>(i)];
    means.resize(static_cast<std::size_t>(n_cells));
    for (std::int64_t c = 0; c < n_cells; ++c)
        means[c] = vantrel::slicing::numpy_mean(gathered.data() + start[c], counts[c]);
}

}  // namespace frailscan
