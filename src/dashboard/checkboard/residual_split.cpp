#include "residual_split.hpp"

#include <cmath>

namespace checkboard {

ResidualSplit split_by_residual_sign(vantrel::VecView x, vantrel::VecView residual) {
    ResidualSplit out;
    for (std::ptrdiff_t i = 0; i < residual.size; ++i) {
        const double xi = x[i];
        const double ri = residual[i];
        if (std::isfinite(xi)) {
            if (!out.has_points || xi < out.x_min)
                out.x_min = xi;
            if (!out.has_points || xi > out.x_max)
                out.x_max = xi;
            out.has_points = true;
        }
        // A NaN residual belongs to neither response: it is not drawn.
        if (ri < 0) {
            out.response0.x.push_back(xi);
            out.response0.magnitude.push_back(-ri);
        } else if (ri >= 0) {
            out.response1.x.push_back(xi);
            out.response1.magnitude.push_back(ri);
        }
    }
    return out;
}

}  // namespace checkboard
