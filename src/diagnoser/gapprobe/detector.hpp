// Method bodies of the gap module's classes; the register_* functions bind
// them under the names and signatures callers see.
#pragma once

#include <vantrel/vantrel.hpp>

namespace gapprobe {

namespace py = pybind11;
namespace vt = vantrel;

// BaseDetector (gap_analysis.cpp, region_chart.cpp)
py::object init_detector(vt::Call &c);
py::object analyze_gaps(vt::Call &c);
py::object summarize_detection(vt::Call &c);
py::object draw_detector_regions(vt::Call &c);

// HistogramDetector (histogram_search.cpp, region_chart.cpp)
py::object init_histogram_detector(vt::Call &c);
py::object rows_in_interval(vt::Call &c);
py::object test_slice(vt::Call &c);
py::object search_one_feature(vt::Call &c);
py::object search_two_features(vt::Call &c);
py::object fit_histogram_search(vt::Call &c);
py::object draw_histogram_regions(vt::Call &c);

// TreeDetector (tree_search.cpp)
py::object init_tree_detector(vt::Call &c);
py::object walk_leaves(vt::Call &c);
py::object fit_tree_search(vt::Call &c);

// OverFit and UnderFit (front_steps.cpp); `mode` is the detectors' mode text.
py::object init_front(vt::Call &c);
py::object fit_front(vt::Call &c, const char *mode);
py::object parse_feature_params(vt::Call &c);
py::object diagnose_front(vt::Call &c);
py::object show_front(vt::Call &c, const char *cutoff_start);

}  // namespace gapprobe
