/*
 * Finds distinct values by searching a list of those already kept, which stays short because
 * counting ends once it holds more than the limit. All columns feed the one list, so a value found
 * in two columns counts once.
 */
#include "distinct_count.hpp"

#include <cmath>
#include <vector>

namespace tableboard {

std::ptrdiff_t distinct_present(const vantrel::StridedView<double> *columns, std::ptrdiff_t n_columns,
                                std::ptrdiff_t limit) {
    std::vector<double> seen;
    for (std::ptrdiff_t k = 0; k < n_columns; ++k) {
        const vantrel::StridedView<double> &x = columns[k];
        for (std::ptrdiff_t i = 0; i < x.size; ++i) {
            double v = x[i];
            if (std::isnan(v))
                continue;
            bool known = false;
            for (double s : seen)
                if (s == v) {
                    known = true;
                    break;
                }
            if (known)
                continue;
            seen.push_back(v);
            // With limit 2 and the values 0, 1, 2, 3, the third value returns 3 and the last is
            // never read.
            if ((std::ptrdiff_t)seen.size() > limit)
                return (std::ptrdiff_t)seen.size();
        }
    }
    return (std::ptrdiff_t)seen.size();
}

}  // namespace tableboard
