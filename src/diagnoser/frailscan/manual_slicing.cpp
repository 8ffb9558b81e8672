// ManualSlicing: statistics of a slice the user specifies.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_manual_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "ManualSlicing")
        .doc(vt::lines({"",
                        "    Specify a weak region by manually specifying a slice condition.",
                        "",
                        "    Example",
                        "    ----------",
                        "    score_config = {\"score_name\": \"FP rate\",",
                        "                \"greater_is_better\": False,",
                        "                \"score_func\": lambda label, pred: np.logical_and(label.ravel() == 0, pred.ravel() == 1).astype(int)}",
                        "    analy = ManualSlicing(estimator=clf, score_config=score_config) # here clf is a clasifier.",
                        "    analy.analyze(train_x, train_y, test_x, test_y,",
                        "              slice_config={\"X2\":{\"lb\":0, \"ub\":0.2}, \"X5\":{\"lb\":-np.inf, \"ub\":0.8}})",
                        "    "}))
        .method("__init__", {"self", "estimator", {"feature_names", none}, {"score_config", none}}, pending)
        .method("evaluate", {"self", "x", "y", "slice_config"}, pending)
        .method("analyze", {"self", "train_x", "train_y", "test_x", "test_y", "slice_config"}, pending)
        .build();
}

}  // namespace frailscan
