// ALE: the class and its methods; the work is in local_effects.cpp.
#include "families.hpp"
#include "local_effects.hpp"

namespace ale {

namespace vt = vantrel;

void register_ale(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "ALE")
        .method("__init__", {"self", "estimator", {"feature_names", none}, {"grid", py::int_(20)}},
                [](vt::Call &c) {
                    store_settings(c.self(), c[1], c[2], c[3]);
                    return py::none();
                })
        .method("fit", {"self", "X"},
                [](vt::Call &c) {
                    fit(c, c.self(), c[1]);
                    return py::none();
                })
        .method("explain", {"self", "feature_name0", {"feature_name1", none}},
                [](vt::Call &c) { return explain(c, c.self(), c[1], c[2]); })
        .method("show",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}, {"figsize", py::make_tuple(8, 6)}},
                [](vt::Call &c) {
                    show(c, c.self(), c[1], c[2], c[3], c[4], c[5]);
                    return py::none();
                })
        .build();
}

}  // namespace ale
