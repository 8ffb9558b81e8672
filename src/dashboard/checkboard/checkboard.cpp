// Checkboard: the class and its methods, in the order the class defines them.
#include "families.hpp"

namespace checkboard {

// Assembles the Python class Checkboard by pairing each method name and parameter list with its
// C++ body, then building the class for the given module. Every constructor argument after self
// has a default, whereas the panel methods take self alone, so the settings they need are read
// from the instance.
void register_checkboard(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "Checkboard")
        .method("__init__",
                {"self", {"experiment", none}, {"reg_model_name", py::str("")}, {"feature_lis", py::list()},
                 {"numer_feature_lis", py::list()}, {"task_type", py::str("Regression")},
                 {"platform", py::str("jupyter")}},
                init)
        .method("resilience_panel", {"self"}, resilience_panel)
        .method("reliability_panel", {"self"}, reliability_panel)
        .method("robustness_panel", {"self"}, robustness_panel)
        .method("weakspot_panel", {"self"}, weakspot_panel)
        .method("overfit_panel", {"self"}, overfit_panel)
        .method("residual_panel", {"self"}, residual_panel)
        .method("performance_panel", {"self"}, performance_panel)
        .method("diagnose_all_panel", {"self"}, diagnose_all_panel)
        .build();
}

}  // namespace checkboard
