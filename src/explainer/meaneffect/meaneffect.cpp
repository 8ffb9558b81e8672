// Meaneffect: the class and its methods; the work is in partial_dependence.cpp.
#include "families.hpp"
#include "partial_dependence.hpp"

#include <effect_explainer/registration.hpp>

namespace meaneffect {

namespace vt = vantrel;

void register_meaneffect(py::module_ &m) {
    // The default percentiles (0, 1) run the grid from a column's smallest to its largest value;
    // show reads the result's "average" entry, which the default kind supplies.
    effect_explainer::register_explainer(
        m, "Meaneffect",
        {"self", "estimator", {"feature_names", py::none()}, {"percentiles", py::make_tuple(0, 1)},
         {"grid", py::int_(20)}, {"kind", py::str("average")}},
        [](vt::Call &c) {
            // The call goes along because a plain list of names becomes a numpy array; the grid is
            // checked only in explain.
            store_settings(c, c.self(), c.arg("estimator"), c.arg("feature_names"), c.arg("percentiles"),
                           c.arg("grid"), c.arg("kind"));
            return py::none();
        },
        {fit, explain, show});
}

}  // namespace meaneffect
