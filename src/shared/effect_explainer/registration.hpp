// The class of an effect explainer: its own constructor, then fit, explain
// and show with the parameters both explainers share, bound to the bodies
// of the module that builds it.
#pragma once

#include <vantrel/vantrel.hpp>

#include <utility>
#include <vector>

namespace effect_explainer {

namespace py = pybind11;
namespace vt = vantrel;

// Plain function pointers carry an explainer's three bodies, so each must be a free function or a
// lambda without captures. register_explainer copies each pointer into the lambda it registers, so
// the struct itself may be a temporary. The lambdas look up the Python arguments by name and pass
// them on in the order of these signatures.
struct ExplainerBodies {
    void (*fit)(const vt::Call &c, py::handle self, py::object X);
    py::object (*explain)(const vt::Call &c, py::handle self, py::object name0, py::object name1);
    void (*show)(const vt::Call &c, py::handle self, py::object name0, py::object name1,
                 py::object id0, py::object id1, py::object figsize);
};

inline void register_explainer(py::module_ &m, const char *name, std::vector<vt::Param> init_params,
                               vt::Body init, ExplainerBodies bodies) {
    // Default for the optional names and ids: one left out reaches the body as None, not as a
    // missing argument.
    py::object none = py::none();
    vt::ClassBuilder(m, name)
        .method("__init__", std::move(init_params), std::move(init))
        .method("fit", {"self", "X"},
                [fit = bodies.fit](vt::Call &c) {
                    fit(c, c.self(), c.arg("X"));
                    // The body returns nothing, so Python gets None and fit(X).explain(...) cannot
                    // be chained.
                    return py::none();
                })
        .method("explain", {"self", "feature_name0", {"feature_name1", none}},
                [explain = bodies.explain](vt::Call &c) {
                    return explain(c, c.self(), c.arg("feature_name0"), c.arg("feature_name1"));
                })
        .method("show",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}, {"figsize", py::make_tuple(8, 6)}},
                vt::chart([show = bodies.show](vt::Call &c) {
                    // The body takes names before ids, and all four are plain py::object, so
                    // swapping two would still compile.
                    show(c, c.self(), c.arg("feature_name0"), c.arg("feature_name1"),
                         c.arg("feature_id0"), c.arg("feature_id1"), c.arg("figsize"));
                    return py::none();
                }))
        .build();
}

}  // namespace effect_explainer
