// Reliability: the front that picks the conformal engine by estimator kind.
#include "bridge.hpp"
#include "families.hpp"

namespace trustband {

namespace {

// Keeps an estimator with its settings and, on fit, builds one of two conformal engines by the
// estimator's kind, stores it as `reliability` and passes it the data. show and diagnose only
// forward to that engine, so fit has to come first. The settings are read back from the attributes
// at fit time, so a changed alpha or depth takes effect at the next fit.
py::object init(vt::Call &c) {
    py::object self = c.self();
    self.attr("estimator") = c.arg("estimator");
    self.attr("alpha") = c.arg("alpha");
    self.attr("depth") = c.arg("depth");
    py::object names = c.arg("feature_names");
    // Only an exact list is turned into an array: each object gets its own,
    // and the shared default list is never stored.
    if (Py_TYPE(names.ptr()) == &PyList_Type)
        names = c.global("np").attr("array")(names);
    self.attr("feature_names") = names;
    return py::none();
}

py::object fit(vt::Call &c) {
    py::object self = c.self();
    py::object estimator = self.attr("estimator");
    check_open_unit(self.attr("alpha"), "alpha");
    const bool regressor = py::cast<bool>(c.global("is_regressor")(estimator));
    // is_classifier is asked only after is_regressor has said no, so an estimator that passed both
    // tests would be handled as a regressor.
    const bool classifier = !regressor && py::cast<bool>(c.global("is_classifier")(estimator));
    if (!regressor && !classifier)
        throw py::value_error("estimator must be a fitted scikit-learn regressor or classifier, got " +
                              vt::str(py::repr(py::type::of(estimator))));
    py::object engine;
    // Depth and feature names matter to the regression engine only. Its `rand` is not passed and
    // keeps its default of 0, while its default alpha of 0.05 gives way to the value held here.
    if (regressor)
        engine = c.global("ResidualConformalRegressor")(py::arg("alpha") = self.attr("alpha"),
                                                        py::arg("depth") = self.attr("depth"),
                                                        py::arg("feature_names") = self.attr("feature_names"));
    else
        engine = c.global("AdaptiveConformalClassifier")(py::arg("alpha") = self.attr("alpha"));
    self.attr("reliability") = engine;
    // The engine's return value is dropped: the regression engine returns coverage and widths, but
    // this fit returns None. Missing calibration data are passed on as None, and the regression
    // engine then holds out training rows itself.
    engine.attr("fit")(estimator, c.arg("train_x"), c.arg("train_y"), c.arg("test_x"), c.arg("test_y"),
                       c.arg("calib_x"), c.arg("calib_y"));
    return py::none();
}

py::object show(vt::Call &c) {
    require_fitted(c.self(), "reliability", "show");
    c.self().attr("reliability").attr("plot")();
    return py::none();
}

py::object diagnose(vt::Call &c) {
    require_fitted(c.self(), "reliability", "diagnose");
    return c.self().attr("reliability").attr("diagnose")();
}

}  // namespace

void register_reliability(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "Reliability")
        .method("__init__",
                {"self", "estimator", {"alpha", py::float_(0.1)}, {"depth", py::int_(7)},
                 {"feature_names", py::list()}},
                init)
        .method("fit", {"self", "train_x", "train_y", "test_x", "test_y", {"calib_x", none}, {"calib_y", none}},
                fit)
        .method("show", {"self"}, vt::chart(show))
        .method("diagnose", {"self"}, diagnose)
        .build();
}

}  // namespace trustband
