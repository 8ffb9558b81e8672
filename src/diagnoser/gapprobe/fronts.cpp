// OverFit and UnderFit: the entry classes that build a detector by method
// name, run it and show its chart, cut-off line and region table.
#include "detector.hpp"
#include "families.hpp"

namespace gapprobe {

namespace {

// Both classes share the same native functions and defaults; only mode and cutoff_start differ.
// The lambdas capture these two as bare pointers and use them on every later call, so the caller
// must pass text that outlives the classes, as the string literals below do.
void register_front(py::module_ &m, const char *name, const std::string &doc, const char *mode,
                    const char *cutoff_start) {
    py::object none = py::none();
    // In diagnose and show the four feature arguments default to None, so a feature can be given
    // by name or by position, while parse_params declares no defaults and needs all four. The
    // cut-off text is bound only into show, the mode only into fit.
    vt::ClassBuilder(m, name)
        .doc(doc)
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.2)},
                 {"n_neighbors", py::int_(1)}, {"method", py::str("tree")}, {"n_bins", py::int_(10)},
                 {"max_depth", py::int_(3)}, {"min_support", py::int_(20)}},
                init_front)
        .method("fit", {"self", "train_x", "train_y", "test_x", "test_y"},
                [mode](vt::Call &c) { return fit_front(c, mode); })
        .method("parse_params", {"self", "feature_name0", "feature_name1", "feature_id0", "feature_id1"},
                parse_feature_params)
        .method("diagnose",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}},
                diagnose_front)
        .method("show",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}, {"figsize", py::make_tuple(6, 5)}, {"plot_response", py::bool_(false)}},
                vt::chart([cutoff_start](vt::Call &c) { return show_front(c, cutoff_start); }))
        .build();
}

}  // namespace

void register_fronts(py::module_ &m) {
    // Spelling and case of the mode matter: init_detector gives the sign +1 only to the exact text
    // "Overfit", and text from the mode also appears in the message shown when no region is found.
    register_front(m, "OverFit",
                   vt::lines({"",
                              "    Detect overfit regions based on 1D or 2D features.",
                              "",
                              "    Example",
                              "    ----------",
                              "    overfit = OverFit(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,",
                              "                   min_support=20)",
                              "    overfit.fit(train_x, train_y, test_x, test_y)",
                              "    overfit.show(feature_name0=\"X0\", feature_id1=4)",
                              "    "}),
                   "Overfit", "Overfit Regions cut-off at test - train ");
    // "Underfit" needs no branch of its own in init_detector: a mode other than "Overfit" flips
    // the sign of the score, which turns the threshold test round.
    register_front(m, "UnderFit",
                   vt::lines({"",
                              "    Detect underfit regions based on 1D or 2D features.",
                              "",
                              "    Example",
                              "    ----------",
                              "    underfit = UnderFit(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,",
                              "                  min_support=20)",
                              "    underfit.fit(train_x, train_y, test_x, test_y)",
                              "    underfit.show(feature_name0=\"X0\", feature_id1=4)",
                              "    "}),
                   "Underfit", "Underfit Regions cut-off at test - train ");
}

}  // namespace gapprobe
