// BaseSlicing: settings, score choice, region statistics and region plots
// shared by every slicer.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_base_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "BaseSlicing")
        .doc(vt::lines({"",
                        "    Base slice class for analyzing 1D or 2D numerical features.",
                        "    ",
                        "    The threshold is defined as threshold_ratio * test set performance (for regression), and",
                        "    1 / threshold_ratio * test set performance (for classification)",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"min_support", py::int_(30)}, {"score_config", none}},
                pending)
        .method("analyze", {"self", "train_x", "train_y", "test_x", "test_y", "fnames"}, pending)
        .method("local_visualize", {"self", "region_id", {"figsize", py::make_tuple(6, 3)}}, pending)
        .method("global_visualize",
                {"self", {"figsize", py::make_tuple(6, 5)}, {"grid", py::int_(1000)},
                 {"plot_response", py::bool_(false)}},
                pending)
        .build();
}

}  // namespace frailscan
