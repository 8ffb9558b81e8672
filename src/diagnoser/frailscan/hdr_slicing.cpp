// HDRSlicing: weak regions from the nested highest-density regions of a
// kernel density estimate.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_hdr_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "HDRSlicing", {"BaseSlicing"})
        .doc(vt::lines({"",
                        "    High Density Regions based slicing for analyzing 1D or 2D numerical features.",
                        "    Example",
                        "    ----------",
                        "    clf = HDRSlicing(estimator=estimator, threshold_ratio=1.3)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"min_support", py::int_(30)}, {"n_bins", py::int_(10)},
                 {"kde_subsample_size", py::int_(500)}, {"score_config", none},
                 {"random_state", py::int_(0)}},
                pending)
        .method("hdr", {"self", "x", "prob", {"bandwidth", py::float_(0.1)}}, pending)
        .method("get_index",
                {"self", "x", "lb1", "ub1", {"lb2", none}, {"ub2", none}, {"right", py::bool_(false)}},
                pending)
        .method("evaluate_slice",
                {"self", "x", "y", "pred", "lb1", "ub1", {"lb2", none}, {"ub2", none},
                 {"right", py::bool_(false)}},
                pending)
        .method("fit1d",
                {"self", "x", "y", "pred", {"lb1", none}, {"ub1", none}, {"lb2", none}, {"ub2", none}},
                pending)
        .method("fit2d", {"self", "x", "y", "pred"}, pending)
        .method("fit", {"self", "x", "y", "fnames"}, pending)
        .method("global_visualize",
                {"self", {"figsize", py::make_tuple(6, 5)}, {"grid", py::int_(1000)},
                 {"plot_response", py::bool_(false)}},
                pending)
        .build();
}

}  // namespace frailscan
