// ALE: the class and its methods; the work is in local_effects.cpp.
#include "families.hpp"
#include "local_effects.hpp"

#include <effect_explainer/registration.hpp>

namespace ale {

namespace vt = vantrel;

void register_ale(py::module_ &m) {
    effect_explainer::register_explainer(
        m, "ALE", {"self", "estimator", {"feature_names", py::none()}, {"grid", py::int_(20)}},
        [](vt::Call &c) {
            store_settings(c.self(), c.arg("estimator"), c.arg("feature_names"), c.arg("grid"));
            return py::none();
        },
        {fit, explain, show});
}

}  // namespace ale
