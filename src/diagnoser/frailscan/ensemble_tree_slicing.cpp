// EnsembleTreeSlicing: weak regions from the main effects and pairwise
// interactions of a boosted-tree surrogate.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_ensemble_tree_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "EnsembleTreeSlicing", {"BaseSlicing"})
        .doc(vt::lines({"",
                        "    Ensemble tree based slicing for analyzing 1D or 2D features.",
                        "",
                        "    Example",
                        "    ----------",
                        "    clf = EnsembleTreeSlicing(estimator=estimator)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    clf.global_visualize()",
                        "    clf.local_visualize(region_id=0)",
                        "",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"n_estimators", py::int_(50)}, {"min_support", py::int_(30)},
                 {"score_config", none}},
                pending)
        .method("predict_func_table",
                {"self", "inputs", "fidx", "split_unique_list", "value_table",
                 {"right_inclusive", py::bool_(false)}},
                pending)
        .method("get_predict_func", {"self", "item", {"right_inclusive", py::bool_(false)}}, pending)
        .method("dfs", {"self", "tree", "curr_node_idx", "rule"}, pending)
        .method("extract_rules", {"self"}, pending)
        .method("transform_rules_to_effects", {"self"}, pending)
        .method("combine_rules", {"self"}, pending)
        .method("fit", {"self", "x", "y", "fnames"}, pending)
        .build();
}

}  // namespace frailscan
