// WeakSpot: the front class that picks a slicer by method name.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_weak_spot(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "WeakSpot")
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.2)},
                 {"method", py::str("tree")}, {"n_bins", py::int_(10)}, {"max_depth", py::int_(3)},
                 {"n_estimators", py::int_(50)}, {"min_support", py::int_(20)}},
                pending)
        .method("fit", {"self", "train_x", "train_y", "test_x", "test_y"}, pending)
        .method("parse_params", {"self", "feature_name0", "feature_name1", "feature_id0", "feature_id1"},
                pending)
        .method("diagnose",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}},
                pending)
        .method("show",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}, {"figsize", py::make_tuple(6, 5)},
                 {"plot_response", py::bool_(false)}},
                pending)
        .build();
}

}  // namespace frailscan
