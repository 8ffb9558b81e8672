// TreeDetector: overfit and underfit regions from the leaves of a surrogate
// regression tree fitted on the gaps.
#include "detector.hpp"
#include "families.hpp"

namespace gapprobe {

void register_tree_detector(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "TreeDetector", {"BaseDetector"})
        .doc(vt::lines({"",
                        "    Tree based overfit and underfit detector for analyzing 1D or 2D features.",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"mode", py::str("Overfit")},
                 {"threshold_ratio", py::float_(1.3)}, {"threshold", none}, {"n_neighbors", py::int_(1)},
                 {"max_depth", py::int_(3)}, {"min_support", py::int_(30)}, {"score_config", none}},
                init_tree_detector)
        .method("dfs", {"self", "tree", "curr_node_idx", "rule"}, walk_leaves)
        .method("fit", {"self", "x", "y", "fnames"}, fit_tree_search)
        .build();
}

}  // namespace gapprobe
