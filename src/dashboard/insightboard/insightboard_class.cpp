// Insightboard: the class and its methods; each panel is built in its own file.
#include "families.hpp"

namespace insightboard {

// Registers the Python class Insightboard on the module, binding each method name to a builder
// that takes the dashboard as self. The constructor must run first, since it sets the attributes
// the panel builders read. interpret_all_panel in turn calls the other panel methods by these
// Python names, so renaming one here breaks it.
void register_insightboard(py::module_ &m) {
    vt::ClassBuilder(m, "Insightboard")
        .method("__init__",
                {"self", {"experiment", py::none()}, {"reg_model_name", py::str("")},
                 {"platform", py::str("jupyter")}},
                [](vt::Call &c) {
                    // With the default arguments this raises TypeError, because experiment is
                    // None.
                    init_dashboard(c, c.self(), c.arg("experiment"), c.arg("reg_model_name"),
                                   c.arg("platform"));
                    return py::none();
                })
        .method("vi_panel", {"self", "space_layout"},
                [](vt::Call &c) { return importance_panel(c, c.self(), c.arg("space_layout")); })
        .method("main_effect_panel", {"self"},
                [](vt::Call &c) { return main_effect_panel(c, c.self()); })
        .method("interaction_effect_panel", {"self"},
                [](vt::Call &c) { return interaction_panel(c, c.self()); })
        .method("interpret_local_panel", {"self"},
                [](vt::Call &c) { return local_panel(c, c.self()); })
        .method("llm_panel", {"self"}, [](vt::Call &c) { return summary_panel(c, c.self()); })
        .method("interpret_all_panel", {"self"},
                [](vt::Call &c) { return dashboard_panel(c, c.self()); })
        .build();
}

}  // namespace insightboard
