// WeakSpot: the front class that picks a slicer by method name.
#include "families.hpp"
#include "tree_slicing_common.hpp"

#include <slicing/door_checks.hpp>

#include <string>

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

namespace {

// The order matters: method_index returns a position in this array, and the switch in fit picks
// the slicer class by that number.
const char *const kMethods[] = {"tree", "hdr", "xgb", "histogram"};

// Stores the arguments as they come, under their own names; the method name is not checked until
// fit.
py::object init(vt::Call &c) {
    py::object self = c.self();
    const char *names[] = {"estimator", "feature_names", "threshold_ratio", "method",
                           "n_bins",    "max_depth",     "n_estimators",    "min_support"};
    for (std::size_t i = 0; i < 8; ++i)
        self.attr(names[i]) = c.arg(names[i]);
    return py::none();
}

// The position of `method` among the known method names, or -1.
int method_index(py::handle method) {
    // A method that is not a string counts as unknown, so fit reports it with the same message as
    // a misspelt one.
    if (!PyUnicode_Check(method.ptr()))
        return -1;
    for (int i = 0; i < 4; ++i)
        if (PyUnicode_CompareWithASCIIString(method.ptr(), kMethods[i]) == 0)
            return i;
    return -1;
}

// Checks the data, stores it, settles the feature names and builds the chosen slicer as `diag`. No
// analysis runs here; diagnose and show start it, and they take the presence of `diag` as the sign
// that fit has run.
py::object fit(vt::Call &c) {
    py::object self = c.self();
    namespace slicing = vantrel::slicing;
    py::object train_x = slicing::plain_rows(c.arg("train_x")), train_y = slicing::plain_rows(c.arg("train_y")),
               test_x = slicing::plain_rows(c.arg("test_x")), test_y = slicing::plain_rows(c.arg("test_y"));
    py::object np = c.global("np");

    // Refused before anything is stored, so an earlier fit stays whole.
    py::object method = self.attr("method");
    const int which = method_index(method);
    if (which < 0)
        throw py::value_error("Unknown method " + std::string(py::repr(method)) +
                              ": use one of 'tree', 'hdr', 'xgb' or 'histogram'.");
    // Has to come before the column counts are read below, since those take the second entry of
    // each shape and need two-dimensional arrays.
    check_rows(np, train_x, train_y, "train_x", "train_y");
    check_rows(np, test_x, test_y, "test_x", "test_y");
    slicing::require_finite_targets(np, train_y, "train_y");
    slicing::require_finite_targets(np, test_y, "test_y");
    const auto train_cols = np.attr("shape")(train_x).cast<py::tuple>()[1].cast<py::ssize_t>();
    const auto test_cols = np.attr("shape")(test_x).cast<py::tuple>()[1].cast<py::ssize_t>();
    // Slicing columns are chosen by position or name for both sets together, so 5 training columns
    // against 4 test columns is refused here.
    if (train_cols != test_cols)
        throw py::value_error("train_x has " + std::to_string(train_cols) + " columns but test_x has " +
                              std::to_string(test_cols));

    // A frame is kept as given: the slicer predicts with its column names
    // where the model was fitted on them.
    self.attr("train_x") = slicing::kept_rows(c.arg("train_x"), train_x);
    self.attr("train_y") = train_y;
    self.attr("test_x") = slicing::kept_rows(c.arg("test_x"), test_x);
    self.attr("test_y") = test_y;

    py::object names = self.attr("feature_names");
    if (!names.is_none()) {
        self.attr("feature_names") = py::list(names);
    } else {
        // With three training columns the names become X0, X1 and X2.
        py::list defaults;
        for (py::ssize_t j = 0; j < train_cols; ++j)
            defaults.append(py::str("X" + std::to_string(j)));
        self.attr("feature_names") = defaults;
    }

    // Reads each setting from the object when the slicer is built, so an attribute changed after
    // construction takes effect at the next fit. The feature names must already be settled at this
    // point.
    auto kw = [&](const char *name) { return py::arg(name) = self.attr(name); };
    py::object slicer;
    // The case numbers are positions in kMethods, and since negatives were refused above, the
    // default case can only be "histogram". Each constructor gets just the settings that apply to
    // it: max_depth goes to the tree, n_estimators to the ensemble and n_bins to the histogram.
    switch (which) {
    case 0:
        slicer = c.global("TreeSlicing")(kw("estimator"), kw("threshold_ratio"), kw("feature_names"),
                                         kw("max_depth"), kw("min_support"));
        break;
    case 1:
        slicer = c.global("HDRSlicing")(kw("estimator"), kw("threshold_ratio"), kw("feature_names"),
                                        kw("min_support"));
        break;
    case 2:
        slicer = c.global("EnsembleTreeSlicing")(kw("estimator"), kw("threshold_ratio"),
                                                 kw("feature_names"), kw("n_estimators"),
                                                 kw("min_support"));
        break;
    default:
        slicer = c.global("HistogramSlicing")(kw("estimator"), kw("threshold_ratio"),
                                              kw("feature_names"), kw("min_support"), kw("n_bins"));
    }
    self.attr("diag") = slicer;
    return py::none();
}

// One slot of the feature choice: a name wins over a position; only None
// leaves the slot empty.
void fill_slot(py::list &fnames, py::object names, py::object name, py::object id, const char *id_arg) {
    // A given name is appended without being looked up in the feature names here.
    if (!name.is_none()) {
        fnames.append(name);
        return;
    }
    if (id.is_none())
        return;
    const auto n = static_cast<py::ssize_t>(py::len(names));
    // Accepts whatever Python allows as an index, including numpy integers; a float such as 1.0
    // raises TypeError.
    PyObject *index = PyNumber_Index(id.ptr());
    if (!index)
        throw py::error_already_set();
    const auto pos = py::reinterpret_steal<py::int_>(index).cast<py::ssize_t>();
    // Negative positions count from the end as in Python: with 4 features, -4 to 3 are accepted,
    // -1 picks the last, and 4 or -5 raises.
    if (pos < -n || pos >= n)
        throw py::index_error(std::string(id_arg) + " " + std::to_string(pos) +
                              " is out of range for " + std::to_string(n) + " features");
    fnames.append(names[id]);
}

// Turns the four name and position arguments into a list of one or two feature names, first slot
// first.
py::object parse_params(vt::Call &c) {
    py::object self = c.self();
    py::list fnames;
    // The second slot cannot be used alone. The test is for None, so position 0 counts as given.
    if (c.arg("feature_name0").is_none() && c.arg("feature_id0").is_none())
        throw py::value_error("Please specify feature_name0 or feature_id0.");
    py::object names = py::none();
    // The stored names are needed only to resolve a position. When both names are given, fill_slot
    // returns before it measures `names`, so leaving it None does no harm.
    if (c.arg("feature_name0").is_none() || c.arg("feature_name1").is_none())
        names = self.attr("feature_names");
    fill_slot(fnames, names, c.arg("feature_name0"), c.arg("feature_id0"), "feature_id0");
    fill_slot(fnames, names, c.arg("feature_name1"), c.arg("feature_id1"), "feature_id1");
    return std::move(fnames);
}

// Hands the data stored by fit to the slicer and returns the slicer's own result, which show
// displays. The slicer also keeps state from this call that diagnose and show read afterwards.
py::object analyze(vt::Call &c, py::object fnames) {
    py::object self = c.self();
    if (!py::hasattr(self, "diag"))
        vantrel::slicing::raise_not_fitted(self, "fit");
    return self.attr("diag").attr("analyze")(self.attr("train_x"), self.attr("train_y"),
                                              self.attr("test_x"), self.attr("test_y"),
                                              py::arg("fnames") = fnames);
}

// The analysis is run for its effect on the slicer, so its return value is dropped and the
// slicer's own diagnose supplies the result.
py::object diagnose(vt::Call &c) {
    py::object self = c.self();
    // Checked before the parameters are parsed, so an object that was not fitted says so instead
    // of complaining about feature names.
    if (!py::hasattr(self, "diag"))
        vantrel::slicing::raise_not_fitted(self, "fit");
    // Goes through the attribute rather than the C++ function, so a subclass that overrides
    // parse_params is respected.
    py::object fnames = self.attr("parse_params")(c.arg("feature_name0"), c.arg("feature_name1"), c.arg("feature_id0"), c.arg("feature_id1"));
    analyze(c, fnames);
    return self.attr("diag").attr("diagnose")();
}

// Runs the analysis, then draws the chart, prints the cut-off and displays the result, in that
// order.
py::object show(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "diag"))
        vantrel::slicing::raise_not_fitted(self, "fit");
    py::object fnames = self.attr("parse_params")(c.arg("feature_name0"), c.arg("feature_name1"), c.arg("feature_id0"), c.arg("feature_id1"));
    // Must come before the chart and the cut-off line, which use what the slicer holds for the
    // features just analysed.
    py::object output = analyze(c, fnames);
    py::object slicer = self.attr("diag");
    slicer.attr("global_visualize")(py::arg("figsize") = c.arg("figsize"), py::arg("plot_response") = c.arg("plot_response"));
    // The threshold is printed with five decimals, so 0.25 reads 0.25000.
    std::string line = "Weak Regions cut-off at test " + vt::str(slicer.attr("score_name")) + ": " +
                       vt::format(slicer.attr("threshold"), "0.5f");
    vt::print(c, py::str(line));
    // A plain string result is a message and is wrapped as a notice; anything else, such as a
    // table, is displayed as it is.
    if (Py_IS_TYPE(output.ptr(), &PyUnicode_Type)) {
        std::string html = "<p class='notification info'>" + vt::str(output) + "</p>";
        vt::display(c, c.global("widgets").attr("HTML")(py::arg("value") = html));
    } else {
        vt::display(c, output);
    }
    return py::none();
}

}  // namespace

// Binds the functions above with their Python signatures. parse_params has no defaults, so a
// direct caller must pass all four values, while diagnose and show fill the missing ones with
// None.
void register_weak_spot(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "WeakSpot")
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.2)},
                 {"method", py::str("tree")}, {"n_bins", py::int_(10)}, {"max_depth", py::int_(3)},
                 {"n_estimators", py::int_(50)}, {"min_support", py::int_(20)}},
                init)
        .method("fit", {"self", "train_x", "train_y", "test_x", "test_y"}, fit)
        .method("parse_params", {"self", "feature_name0", "feature_name1", "feature_id0", "feature_id1"},
                parse_params)
        .method("diagnose",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}},
                diagnose)
        .method("show",
                {"self", {"feature_name0", none}, {"feature_name1", none}, {"feature_id0", none},
                 {"feature_id1", none}, {"figsize", py::make_tuple(6, 5)},
                 {"plot_response", py::bool_(false)}},
                vt::chart(show))
        .build();
}

}  // namespace frailscan
