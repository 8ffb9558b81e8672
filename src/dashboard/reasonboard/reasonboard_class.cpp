// Reasonboard: the class and its methods; the panels are in their own files.
#include "families.hpp"
#include "panels.hpp"

namespace reasonboard {

void register_reasonboard(py::module_ &m) {
    // This list is created once, when the class is registered, and not at each construction, as
    // with a default value in a Python def statement.
    py::list shared_feature_lis;
    vt::ClassBuilder(m, "Reasonboard")
        .method("__init__",
                {"self", {"experiment", py::none()}, {"reg_model_name", py::str("")},
                 {"feature_lis", shared_feature_lis}, {"platform", py::str("jupyter")}},
                [](vt::Call &c) {
                    // Python raises a TypeError if __init__ returns anything but None, and
                    // construct returns void, hence the wrapper.
                    construct(c);
                    return py::none();
                })
        .method("meaneffect_ale_panel", {"self"}, meaneffect_ale_panel)
        .method("vi_panel", {"self", "space_layout"}, vi_panel)
        .method("local_panel", {"self"}, local_panel)
        .method("explain_all_panel", {"self"}, explain_all_panel)
        .build();
}

}  // namespace reasonboard
