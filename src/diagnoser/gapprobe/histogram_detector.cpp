// HistogramDetector: overfit and underfit regions from histogram bins of one
// or two features.
#include "detector.hpp"
#include "families.hpp"

namespace gapprobe {

// A threshold of None lets the analysis derive one from threshold_ratio and the mean training
// score; a given number is used as it is.
void register_histogram_detector(py::module_ &m) {
    py::object none = py::none();
    py::object no = py::bool_(false);
    // The names get_index and evaluate_slice are repeated as qualified names in the search code.
    // Renaming either here alone would make its own-method check fail and send every search down
    // the slower bin-by-bin path. In both, right defaults to False, which leaves the upper bound
    // out, and the second pair of bounds matters only when two features are sliced.
    vt::ClassBuilder(m, "HistogramDetector", {"BaseDetector"})
        .doc(vt::lines({"",
                        "    Histogram based overfit and underfit detector for analyzing 1D or 2D features.",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"mode", py::str("Overfit")},
                 {"threshold_ratio", py::float_(1.3)}, {"threshold", none}, {"n_neighbors", py::int_(1)},
                 {"n_bins", py::int_(10)}, {"min_support", py::int_(30)}, {"score_config", none}},
                init_histogram_detector)
        .method("get_index", {"self", "x", "lb1", "ub1", {"lb2", none}, {"ub2", none}, {"right", no}},
                rows_in_interval)
        .method("evaluate_slice",
                {"self", "x", "y", "lb1", "ub1", {"lb2", none}, {"ub2", none}, {"right", no}}, test_slice)
        .method("fit1d", {"self", "x", "y", {"lb1", none}, {"ub1", none}, {"lb2", none}, {"ub2", none}},
                search_one_feature)
        .method("fit2d", {"self", "x", "y"}, search_two_features)
        .method("fit", {"self", "x", "y", "fnames"}, fit_histogram_search)
        .method("global_visualize",
                {"self", {"figsize", py::make_tuple(6, 5)}, {"grid", py::int_(1000)},
                 {"plot_response", no}},
                vt::chart(draw_histogram_regions))
        .build();
}

}  // namespace gapprobe
