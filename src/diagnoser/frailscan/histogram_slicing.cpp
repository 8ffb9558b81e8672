// HistogramSlicing: weak regions from histogram bins of one or two features.
#include "families.hpp"
#include "pending.hpp"

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

void register_histogram_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "HistogramSlicing", {"BaseSlicing"})
        .doc(vt::lines({"",
                        "    Histogram based slicing for analyzing 1D or 2D numerical features.",
                        "",
                        "    Example",
                        "    ----------",
                        "    clf = HistogramSlicing(estimator=estimator, threshold_ratio=1.3, n_bins=20)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    histslicer.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"min_support", py::int_(30)}, {"n_bins", py::int_(10)},
                 {"score_config", none}},
                pending)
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
