/*
 * Holds the steps before and after the fit of a surrogate tree: input is checked, the model is
 * scored on each row and the slicing columns are found, and later the tree's rules become weak
 * region records. The two halves communicate through the Python object. Preparation stores the
 * data, scores, column positions and threshold, and the final step reads the threshold back, so it
 * must come second. Between them, the caller fits its tree on the selected columns and extracts
 * the rules.
 */
#include "tree_slicing_common.hpp"
#include "bin_slicers.hpp"
#include "tree_slicing_kernels.hpp"

#include <slicing/door_checks.hpp>

namespace frailscan {

namespace vt = vantrel;

// Shapes are asked of numpy functions and not of the objects, so nested lists work as well as
// arrays. The two names only serve the error messages.
void check_rows(py::handle np, py::handle x, py::handle y, const char *x_name, const char *y_name) {
    const auto ndim = np.attr("ndim")(x).cast<py::ssize_t>();
    if (ndim != 2)
        throw py::value_error(std::string(x_name) + " must be a two-dimensional array, got " +
                              std::to_string(ndim) + " dimension" + (ndim == 1 ? "" : "s"));
    const auto rows = np.attr("shape")(x).cast<py::tuple>()[0].cast<py::ssize_t>();
    if (rows == 0)
        throw py::value_error(std::string(x_name) + " has no rows.");
    // Targets are counted by size and not by length: a column of shape (n, 1) passes with n
    // values, while shape (n, 2) counts 2n and is refused.
    const auto values = np.attr("size")(y).cast<py::ssize_t>();
    if (rows != values)
        throw py::value_error(std::string(x_name) + " has " + std::to_string(rows) + " rows but " +
                              y_name + " has " + std::to_string(values) + " values");
}

// Returns the column positions of the slicing features and replaces the caller's x with its plain
// form. Checks run from general to specific, so that the first error raised is the most telling
// one.
std::vector<py::ssize_t> prepare_surrogate_fit(vt::Call &c, py::object &x, py::object y,
                                               py::object fnames) {
    namespace slicing = vantrel::slicing;
    py::object self = c.self();
    py::object np = c.global("np");
    // The caller's own x is kept because the next line overwrites it and the prediction needs the
    // original form too.
    py::object given_x = x;
    x = slicing::plain_rows(x);
    y = slicing::plain_rows(y);
    slicing::require_name_list(fnames);
    check_rows(np, x, y, "x", "y");
    slicing::require_finite_targets(np, y, "y");

    self.attr("x") = x;
    self.attr("y") = y;

    // A list is needed for the index lookup below. Default names are stored as well, so a later
    // fit on the same object finds them already set.
    py::object names = self.attr("feature_names");
    if (!names.is_none()) {
        self.attr("feature_names") = py::list(names);
    } else {
        auto ncols = np.attr("shape")(x).cast<py::tuple>()[1].cast<py::ssize_t>();
        py::list defaults;
        for (py::ssize_t j = 0; j < ncols; ++j)
            defaults.append(py::str("X" + std::to_string(j)));
        self.attr("feature_names") = defaults;
    }

    py::object estimator = self.attr("estimator");
    py::object pred = estimator.attr("predict")(slicing::rows_to_predict(estimator, given_x, x));
    py::object scores = self.attr("scoring")(np.attr("ravel")(y), np.attr("ravel")(pred));
    self.attr("scores") = scores;

    py::object all_names = self.attr("feature_names");
    py::object lookup = all_names.attr("index");
    const auto ncols = np.attr("shape")(x).cast<py::tuple>()[1].cast<py::ssize_t>();
    std::vector<py::ssize_t> fidx;
    py::list stored;
    // Membership is tested before the lookup so that an unknown name gives a message listing the
    // context, not the bare error of the list.
    for (auto name : fnames) {
        if (!all_names.contains(name))
            throw py::value_error(slicing::unknown_feature_message("Unknown slicing feature", name, all_names));
        auto pos = lookup(name).cast<py::ssize_t>();
        // There may be more names than columns: with five names and three columns, the fifth name
        // resolves to position 4 and is refused here, before it is used as an index.
        if (pos >= ncols)
            throw py::value_error("Slicing feature " + std::string(py::repr(name)) + " is column " +
                                  std::to_string(pos) + ", but x has " + std::to_string(ncols) + " columns.");
        // Duplicates are dropped by position and the order of first mention is kept, so X2, X0, X2
        // gives 2 and 0. That order matters: entry k is the feature called f followed by k in the
        // rules.
        bool seen = false;
        for (auto p : fidx)
            seen = seen || p == pos;
        if (!seen) {
            fidx.push_back(pos);
            stored.append(pos);
        }
    }
    self.attr("fidx") = stored;
    for (auto j : fidx)
        check_slicing_column(x, py::int_(j), all_names[py::int_(j)]);
    // Checked after the slicing columns: a NaN there explains NaN scores better.
    slicing::require_finite_scores(np, scores, self.attr("score_name"), "given");
    // The default threshold is relative to the overall mean: a ratio of 1.3 and a mean squared
    // error of 2.0 give 2.6. It is stored on the object, so a later fit finds it set and keeps it.
    if (self.attr("threshold").is_none()) {
        py::object ratio = self.attr("threshold_ratio");
        // The multiplication returns a new reference, which is handed over below without another
        // increment; null means that a Python error is already set.
        PyObject *thr = PyNumber_Multiply(ratio.ptr(), scores.attr("mean")().ptr());
        if (!thr)
            throw py::error_already_set();
        self.attr("threshold") = py::reinterpret_steal<py::object>(thr);
    }
    return fidx;
}

// Indexing with a list of columns keeps the result two-dimensional even for one feature, as
// sklearn's fit requires.
py::object surrogate_input(vt::Call &c, py::object x, const std::vector<py::ssize_t> &fidx) {
    py::list cols;
    for (auto j : fidx)
        cols.append(j);
    py::object arr = c.global("np").attr("asarray")(x);
    return arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), cols)];
}

// An empty score array also counts as single valued.
bool single_valued(vt::Call &c, py::handle scores) {
    return py::len(c.global("np").attr("unique")(scores)) < 2;
}

// Keeps the rules whose score is at least as bad as the threshold and turns each into a record
// with bounds, score and support. Passing None for min_support skips the support test, for callers
// whose tree already enforces it.
void store_weak_regions(vantrel::Call &c, py::object x, const std::vector<py::ssize_t> &fidx,
                        py::handle rules, py::object min_support, bool rule_bound_first) {
    py::object self = c.self();
    vantrel::F64Array xf = vantrel::slicing::slicing_numbers(x);
    std::vector<std::pair<double, double>> ranges;
    for (auto j : fidx)
        ranges.push_back(column_range(vantrel::column(xf, j)));

    // Multiplying by the sign lets one comparison serve both directions. With sign -1 and
    // threshold 2.6, an error of 3.0 is weak as -3.0 <= -2.6; with sign 1 and threshold 0.8, an
    // accuracy of 0.7 is weak. A score equal to the threshold is weak too.
    const double sign = self.attr("_sign").cast<double>();
    const double threshold = self.attr("threshold").cast<double>();
    const bool check_support = !min_support.is_none();
    const double support = check_support ? min_support.cast<double>() : 0.;
    py::object score_name = self.attr("score_name");
    std::vector<py::dict> records;
    std::vector<double> keys;
    for (auto rule : rules) {
        py::object value = rule["values"];
        // The tests below are negated comparisons, so a NaN score fails them and the rule is
        // skipped.
        const double v = value.cast<double>();
        py::object counts = rule["counts"];
        // A cell without rows has no score to be weak by, whatever value stands in for it.
        if (!(sign * v <= sign * threshold) || (check_support && !(support <= counts.cast<double>())) ||
            !(counts.cast<double>() > 0))
            continue;
        py::dict splits = rule["splits"];
        double lb[2], ub[2];
        // A feature the rule never split on keeps its full data range. A split one is clipped to
        // it: for data from 0 to 10, a rule from minus infinity to 4 becomes 0 to 4, so records
        // hold finite bounds that can be drawn.
        for (std::size_t k = 0; k < fidx.size(); ++k) {
            lb[k] = ranges[k].first;
            ub[k] = ranges[k].second;
            py::str key("f" + std::to_string(k));
            if (splits.contains(key)) {
                py::dict box = splits[key];
                const double rule_lb = box["lb"].cast<double>(), rule_ub = box["ub"].cast<double>();
                lb[k] = rule_bound_first ? first_max(rule_lb, ranges[k].first) : first_max(ranges[k].first, rule_lb);
                ub[k] = rule_bound_first ? first_min(rule_ub, ranges[k].second) : first_min(ranges[k].second, rule_ub);
            }
        }
        py::dict record;
        // Records for one feature have no lb2 or ub2 key at all, so readers must go by the number
        // of features.
        record["lb1"] = py::float_(lb[0]);
        if (fidx.size() == 2)
            record["lb2"] = py::float_(lb[1]);
        record["ub1"] = py::float_(ub[0]);
        if (fidx.size() == 2)
            record["ub2"] = py::float_(ub[1]);
        // Score and support are stored as the original Python objects; the doubles serve only for
        // the comparisons.
        record[score_name] = value;
        record["Support"] = counts;
        records.push_back(record);
        // The signed score is the sort key, smaller the worse the region: errors of 5 and 3 become
        // -5 and -3.
        keys.push_back(sign * v);
    }
    py::list weak;
    for (auto i : stable_order(keys))
        weak.append(records[i]);
    // The list is stored even when empty, which replaces the regions of a previous fit.
    self.attr("weak_region") = weak;
}

}  // namespace frailscan
