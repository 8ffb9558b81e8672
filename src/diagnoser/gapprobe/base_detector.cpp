// BaseDetector: score set-up, the nearest-neighbour gap, region statistics
// and the region chart shared by the detectors.
#include "detector.hpp"
#include "families.hpp"

namespace gapprobe {

void register_base_detector(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "BaseDetector")
        .doc(vt::lines({"",
                        "    Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"mode", py::str("Overfit")},
                 {"threshold_ratio", py::float_(1.3)}, {"threshold", none}, {"n_neighbors", py::int_(1)},
                 {"min_support", py::int_(30)}, {"score_config", none}},
                init_detector)
        .method("analyze", {"self", "train_x", "train_y", "test_x", "test_y", "fnames"}, analyze_gaps)
        .method("global_visualize",
                {"self", {"figsize", py::make_tuple(6, 5)}, {"grid", py::int_(1000)},
                 {"plot_response", py::bool_(false)}},
                vt::chart(draw_detector_regions))
        // What the fronts' diagnose hands back: the last analysis as a plain dict.
        .method("diagnose", {"self"}, summarize_detection)
        .build();
}

}  // namespace gapprobe
