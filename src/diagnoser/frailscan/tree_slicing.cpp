// TreeSlicing: weak regions from the leaves of a surrogate decision tree.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_tree_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "TreeSlicing", {"BaseSlicing"})
        .doc(vt::lines({"",
                        "    Tree based slicing for analyzing 1D or 2D features.",
                        "",
                        "    Example",
                        "    ----------",
                        "    clf = TreeSlicing(estimator=estimator)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    clf.global_visualize()",
                        "    clf.local_visualize(region_id=0)",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"max_depth", py::int_(3)}, {"min_support", py::int_(30)},
                 {"score_config", none}},
                pending)
        .method("dfs", {"self", "tree", "curr_node_idx", "rule"}, pending)
        .method("fit", {"self", "x", "y", "fnames"}, pending)
        .method("visualize_tree", {"self", {"figsize", py::make_tuple(14, 6)}}, pending)
        .build();
}

}  // namespace frailscan
