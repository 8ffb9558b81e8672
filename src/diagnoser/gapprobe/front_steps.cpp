// The front classes: settle names, build the detector the method names, run
// it, and show its chart, the cut-off line and the table or message.
#include "common.hpp"
#include "detector.hpp"

namespace gapprobe {

namespace {

// feature_names[pos], with an out-of-range position named in the error.
py::object name_at(py::handle names, py::handle pos, const char *argument) {
    // The range check covers only a list indexed by an integer-like position; any other
    // combination falls through to plain indexing and raises that operation's own error.
    if (py::isinstance<py::list>(names) && PyIndex_Check(pos.ptr())) {
        py::ssize_t n = py::len(names);
        PyObject *idx = PyNumber_Index(pos.ptr());
        if (!idx)
            throw py::error_already_set();
        py::ssize_t p = PyLong_AsSsize_t(idx);
        Py_DECREF(idx);
        // -1 is both a valid position and the conversion's failure value, so the error indicator
        // has to decide. The reference was released just before, so throwing here leaks nothing.
        if (p == -1 && PyErr_Occurred())
            throw py::error_already_set();
        // With 3 features, positions -3 to 2 pass, and 3 raises an error that names the argument.
        if (p < -n || p >= n)
            throw py::index_error(std::string(argument) + "=" + vt::str(pos) + " is out of range for " +
                                  std::to_string(n) + " features");
    }
    return names[pos];
}

}  // namespace

// Keeps the settings unchecked under their own names; fit_front reads them back when it builds the
// detector.
py::object init_front(vt::Call &c) {
    py::object self = c.self();
    const char *names[] = {"estimator", "feature_names", "threshold_ratio", "n_neighbors",
                           "method",    "n_bins",        "max_depth",       "min_support"};
    for (size_t i = 0; i < 8; ++i)
        self.attr(names[i]) = c.arg(names[i]);
    return py::none();
}

// Checks the method and the data, stores the rows and names, and builds the matching detector as
// `diag`. The search itself waits until run_analysis calls the detector. `mode` is passed on
// unchanged and is what sets the fronts' detectors apart.
py::object fit_front(vt::Call &c, const char *mode) {
    py::object self = c.self();
    py::object method = self.attr("method");
    const bool tree = compare(method, py::str("tree"), Py_EQ);
    const bool histogram = !tree && compare(method, py::str("histogram"), Py_EQ);
    if (!tree && !histogram)
        throw py::value_error("unknown method " + std::string(py::repr(method)) +
                              "; the methods are 'tree' and 'histogram'");
    namespace sl = vantrel::slicing;
    py::object np = c.global("np");
    py::object train_x = sl::plain_rows(c.arg("train_x")), train_y = sl::plain_rows(c.arg("train_y")), test_x = sl::plain_rows(c.arg("test_x")),
               test_y = sl::plain_rows(c.arg("test_y"));
    // A flat array of shape (100,) has a shape of length 1 and is refused here, before the column
    // checks, which would let it through.
    for (auto [x, name] : {std::pair<py::handle, const char *>{train_x, "train_x"}, {test_x, "test_x"}})
        if (py::len(np.attr("shape")(x)) != 2)
            throw py::value_error(std::string(name) + " must be a two-dimensional array of rows by features");
    sl::require_finite_targets(np, train_y, "train_y");
    sl::require_finite_targets(np, test_y, "test_y");
    // Refused before anything is stored, so an earlier fit stays whole.
    py::list names = settled_feature_names(c, self.attr("feature_names"), c.arg("train_x"));
    require_neighbour_columns(c, train_x, names, "train_x");
    require_neighbour_columns(c, test_x, names, "test_x");
    // A frame is kept as given: the detector predicts with its column names
    // where the model was fitted on them.
    self.attr("train_x") = sl::kept_rows(c.arg("train_x"), train_x);
    self.attr("train_y") = train_y;
    self.attr("test_x") = sl::kept_rows(c.arg("test_x"), test_x);
    self.attr("test_y") = test_y;
    self.attr("feature_names") = names;
    py::dict kw;
    kw["estimator"] = self.attr("estimator");
    kw["feature_names"] = self.attr("feature_names");
    kw["mode"] = py::str(mode);
    kw["threshold_ratio"] = self.attr("threshold_ratio");
    kw["n_neighbors"] = self.attr("n_neighbors");
    // Both detectors take min_support, but max_depth goes only to the tree and n_bins only to the
    // histogram.
    if (tree) {
        kw["max_depth"] = self.attr("max_depth");
        kw["min_support"] = self.attr("min_support");
        self.attr("diag") = c.global("TreeDetector")(**kw);
    } else {
        kw["n_bins"] = self.attr("n_bins");
        kw["min_support"] = self.attr("min_support");
        self.attr("diag") = c.global("HistogramDetector")(**kw);
    }
    return py::none();
}

// Builds the list of one or two feature names for the analysis; in each slot a name wins over a
// position, and the second slot may stay empty. With features a, b and c, feature_id0 -1 and
// feature_name1 "a" give c, then a.
py::object parse_feature_params(vt::Call &c) {
    py::object self = c.self();
    py::object name0 = c.arg("feature_name0"), name1 = c.arg("feature_name1"), id0 = c.arg("feature_id0"), id1 = c.arg("feature_id1");
    py::list names;
    if (!name0.is_none())
        names.append(name0);
    else if (!id0.is_none())
        names.append(name_at(self.attr("feature_names"), id0, "feature_id0"));
    else
        throw py::value_error("Please specify feature_name0 or feature_id0.");
    if (!name1.is_none())
        names.append(name1);
    else if (!id1.is_none())
        names.append(name_at(self.attr("feature_names"), id1, "feature_id1"));
    return names;
}

namespace {

// The step diagnose and show share: it requires an earlier fit, resolves the feature choice and
// runs the detector on the stored rows. The detector keeps the outcome, which both callers read
// from `diag` afterwards.
py::object run_analysis(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "diag"))
        vantrel::slicing::raise_not_fitted(self, "fit");
    // Called through the object, so an override of parse_params in a subclass takes effect.
    py::object names = self.attr("parse_params")(c.arg("feature_name0"), c.arg("feature_name1"), c.arg("feature_id0"), c.arg("feature_id1"));
    return self.attr("diag").attr("analyze")(self.attr("train_x"), self.attr("train_y"), self.attr("test_x"),
                                             self.attr("test_y"), py::arg("fnames") = names);
}

}  // namespace

py::object diagnose_front(vt::Call &c) {
    // The returned table or message is ignored here; the detector's diagnose reports from the
    // state this call leaves behind.
    run_analysis(c);
    return c.self().attr("diag").attr("diagnose")();
}

py::object show_front(vt::Call &c, const char *cutoff_start) {
    py::object self = c.self();
    // Has to run first: the chart, score name and threshold below are taken from the detector
    // after its analysis.
    py::object output = run_analysis(c);
    py::object diag = self.attr("diag");
    diag.attr("global_visualize")(py::arg("figsize") = c.arg("figsize"), py::arg("plot_response") = c.arg("plot_response"));
    // `cutoff_start` supplies the opening words; the score name, " gap: " and the threshold with
    // five decimals follow, so 0.1 ends the line as 0.10000.
    std::string line = std::string(cutoff_start) + vt::str(diag.attr("score_name")) + " gap: " +
                       vt::format(diag.attr("threshold"), "0.5f");
    vt::print(c, py::str(line));
    // A string means the detector returned a message instead of a table, and it is shown as a
    // notice.
    if (Py_IS_TYPE(output.ptr(), &PyUnicode_Type)) {
        py::object text = py::str("<p class='notification info'>") + output + py::str("</p>");
        vt::display(c, c.global("widgets").attr("HTML")(text));
    } else {
        vt::display(c, output);
    }
    return py::none();
}

}  // namespace gapprobe
