// ResilienceSingle: the population stability index and the chart of the
// features whose distribution shifts most between all rows and the worst.
#include "methods.hpp"
#include "support.hpp"

#include <vantrel/model_rows.hpp>

#include <algorithm>

namespace resilience {

// Measures how far each variable's distribution moves between two samples and charts the features
// that move most. For each variable, bucket edges are chosen without looking at the second sample,
// both samples are counted against those same edges, and the bucket shares become one index value.
// One entry point does this for arrays given by the caller, the other for the test rows and worst
// rows held by a fitted object. Both add one variable at a time to a PsiBatch and call its finish
// once at the end, so results come out in the order of adding.
const char *const calculate_psi_doc =
    "Calculate the PSI (population stability index) across all variables\n"
    "\n"
    "        Args:\n"
    "           expected: numpy matrix of original values (Training)\n"
    "           actual: numpy matrix of new values, same size as expected (Validation)\n"
    "           buckettype: type of strategy for creating buckets, bins splits into even splits, "
    "quantiles splits into quantile buckets\n"
    "           buckets: number of quantiles to use in bucketing variables\n"
    "           axis: axis by which variables are defined, 0 for vertical, 1 for horizontal\n"
    "\n"
    "        Returns:\n"
    "           psi_values: ndarray of psi values for each variable\n"
    "        ";

namespace {

// Quantiles takes percentiles of the expected sample as edges, while Percentages uses the percent
// grid itself as edges, whatever the range of the data.
enum class Bucketing { EqualWidth, Quantiles, Percentages };

// Collects the floored shares of several variables so that the logarithms
// of all share ratios are taken by one numpy call: numpy's log is the one the
// index is defined with, and it can differ from the C library's in the last
// bit.
class PsiBatch {
public:
    explicit PsiBatch(std::ptrdiff_t buckets) : k_(buckets) {}

    void add(const std::vector<double> &edges, Column expected, Column actual) {
        // Each variable owns one block of k_ entries at the same offset in all three vectors. With
        // 10 buckets, the third variable added fills entries 20 to 29. The data pointers are taken
        // only after the resizes, since a resize may move the storage.
        const size_t at = e_.size();
        e_.resize(at + k_);
        a_.resize(at + k_);
        ratio_.resize(at + k_);
        bucket_shares(expected, edges, e_.data() + at);
        bucket_shares(actual, edges, a_.data() + at);
        // Needs both share blocks of this variable filled, so it comes after the two bucket_shares
        // calls.
        floored_share_ratios(e_.data() + at, a_.data() + at, k_, ratio_.data() + at);
    }

    // Takes the logarithms of the whole batch at once, then sums up each variable from its own
    // block. The result holds one value per add call, and is empty if nothing was added.
    std::vector<double> finish(const vt::Call &c) const {
        // The test on k_ avoids a division by zero. 30 stored shares with 10 buckets mean 3
        // variables.
        const std::ptrdiff_t nvars = k_ ? static_cast<std::ptrdiff_t>(e_.size()) / k_ : 0;
        py::array_t<double> ratio(static_cast<py::ssize_t>(ratio_.size()));
        std::copy(ratio_.begin(), ratio_.end(), ratio.mutable_data());
        vt::F64Array logs = vt::as_f64(c.global("np").attr("log")(ratio));
        std::vector<double> out(static_cast<size_t>(nvars));
        for (std::ptrdiff_t v = 0; v < nvars; ++v)
            out[v] = psi_from_logs(e_.data() + v * k_, a_.data() + v * k_, logs.data() + v * k_, k_);
        return out;
    }

private:
    // Buckets per variable, and so also the distance between the blocks of two neighbouring
    // variables.
    std::ptrdiff_t k_;
    // Expected shares, actual shares and their ratios. The three grow together and must keep equal
    // lengths, because finish reads them at the same offsets.
    std::vector<double> e_, a_, ratio_;
};

// expected_obj is read only for Quantiles, where numpy needs a Python object; callers may pass
// None for the other two kinds.
std::vector<double> bucket_edges(const vt::Call &c, Bucketing how, Column expected,
                                 py::handle expected_obj, std::ptrdiff_t k) {
    if (how == Bucketing::EqualWidth)
        return equal_width_edges(expected, k);
    std::vector<double> percents = percent_edges(k);
    if (how == Bucketing::Percentages)
        return percents;
    py::array_t<double> q(static_cast<py::ssize_t>(percents.size()));
    std::copy(percents.begin(), percents.end(), q.mutable_data());
    vt::F64Array edges = vt::as_f64(c.global("np").attr("percentile")(expected_obj, q));
    return std::vector<double>(edges.data(), edges.data() + edges.size());
}

// `what` names the argument in the error message, so the caller can tell which sample was refused.
void check_sample(Column values, const char *what) {
    if (!all_finite(values))
        throw py::value_error(std::string(what) + " holds NaN or infinite values");
}

// Accepts whatever Python itself takes as an index, numpy integers included, and refuses floats:
// 10.0 raises a TypeError rather than being cut to 10.
std::ptrdiff_t checked_index(py::handle obj, const char *what) {
    PyObject *r = PyNumber_Index(obj.ptr());
    if (!r) {
        // Only a TypeError is replaced by the clearer message. Another exception raised by the
        // object's own __index__ reaches the caller unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw py::error_already_set();
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be an integer, got " +
                             std::string(py::str(py::type::of(obj).attr("__name__"))));
    }
    // PyNumber_Index returned a new reference, so it is stolen here; borrowing it would leak the
    // integer.
    return py::reinterpret_steal<py::int_>(r).cast<std::ptrdiff_t>();
}

// Display name of a feature on the chart: the shortened name when the
// dictionary has one, the full name otherwise.
py::object display_name(py::handle truncated, py::handle name) {
    if (truncated.is_none() || !truncated.contains(name))
        return py::reinterpret_borrow<py::object>(name);
    return truncated[name];
}

// A frame's columns as the numbers the chart compares, each read as its numpy
// kind (pd.NA as NaN, a category of numbers as its numbers); a column that
// reads as no numbers (text, dates, periods, intervals) is refused by name,
// where numpy failed on its first value naming none.
py::object psi_numbers(py::handle x) {
    // Input other than a frame passes through as it is and is converted by the caller.
    if (!vt::is_frame(x))
        return py::reinterpret_borrow<py::object>(x);
    py::list levels;
    for (size_t j = 0; j < py::len(x.attr("columns")); ++j)
        levels.append(py::none());
    return vt::frame_numbers_by_levels(x, levels, "test_x",
                                       "the PSI chart compares each feature's numbers between all rows and the "
                                       "worst ones; encode it as numbers first");
}

// PSI of every named feature between all rows of `x` and the rows `worst`.
std::vector<double> feature_psi(const vt::Call &c, py::handle x, py::handle worst, std::ptrdiff_t nfeatures) {
    vt::F64Array data = vt::as_f64(psi_numbers(x));
    if (data.ndim() != 2)
        throw py::value_error("test_x must be a two-dimensional array (rows by features)");
    py::array_t<std::int64_t, py::array::forcecast> rows =
        c.global("np").attr("asarray")(worst, py::arg("dtype") = c.global("np").attr("int64"));
    const std::int64_t *r = rows.data();
    const std::ptrdiff_t nrows = rows.size();
    // The chart uses 10 equal-width buckets per feature; this count must match the one given to
    // equal_width_edges below.
    PsiBatch batch(10);
    // One buffer serves all features. That works because add reduces the sample to bucket shares
    // before it returns, so the next feature may overwrite the values.
    std::vector<double> gathered(static_cast<size_t>(nrows));
    for (std::ptrdiff_t j = 0; j < nfeatures; ++j) {
        Column full = matrix_column(data, j);
        // Checking the full column is enough: the worst rows are picked from it.
        check_sample(full, "test_x");
        for (std::ptrdiff_t i = 0; i < nrows; ++i)
            gathered[i] = full[r[i]];
        // The edges come from all rows, and the worst rows are counted against them too, which
        // keeps the two sets of shares comparable.
        batch.add(equal_width_edges(full, 10), full, Column{gathered.data(), nrows, 1});
    }
    return batch.finish(c);
}

py::array_t<double> to_array(const std::vector<double> &v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The positions of the largest values first (numpy's argsort read
// backwards), cut to `limit`.
std::vector<std::ptrdiff_t> ranking(const vt::Call &c, const std::vector<double> &values, std::ptrdiff_t limit) {
    // For values 0.1, 0.5, 0.3 and a limit of 2, argsort gives 0, 2, 1, and reading from the end
    // returns positions 1, 2. Empty values give an empty ranking.
    py::array_t<std::int64_t, py::array::forcecast> order = c.global("np").attr("argsort")(to_array(values));
    std::vector<std::ptrdiff_t> out;
    for (std::ptrdiff_t i = order.size() - 1; i >= 0 && (std::ptrdiff_t)out.size() < limit; --i)
        out.push_back(order.data()[i]);
    return out;
}

// Works on pyplot's current figure, so the bars must be drawn before it is called. The layout is
// fitted after the titles and rotated tick labels are set, since it makes room for them, and show
// comes last.
void finish_psi_chart(const vt::Call &c, py::handle alpha, bool with_xlabel) {
    py::object plt = c.global("plt");
    // The product is made by Python, so alpha keeps its own number type: 0.1 becomes 10.0.
    py::object percent = py::reinterpret_borrow<py::object>(alpha) * py::int_(100);
    plt.attr("title")("Distribution Shift: " + text(percent) + "% Worst vs Full", py::arg("fontsize") = 15);
    if (with_xlabel)
        plt.attr("xlabel")("Feature Name", py::arg("fontsize") = 12);
    plt.attr("ylabel")("PSI", py::arg("fontsize") = 12);
    plt.attr("xticks")(py::arg("rotation") = 45);
    plt.attr("tight_layout")();
    plt.attr("show")();
}

}  // namespace

py::object single_calculate_psi(vt::Call &c) {
    py::object expected_obj = c.arg("expected"), actual_obj = c.arg("actual"), buckettype = c.arg("buckettype");
    const std::ptrdiff_t k = checked_index(c.arg("buckets"), "buckets");
    if (k < 1)
        throw py::value_error("buckets must be a positive integer, got " + text(c.arg("buckets")));
    // Percentages is the fallback: a string other than the two names below, or a value that is not
    // a string, ends up here without an error.
    Bucketing how = Bucketing::Percentages;
    if (py::isinstance<py::str>(buckettype)) {
        const std::string t = py::str(buckettype);
        if (t == "bins")
            how = Bucketing::EqualWidth;
        else if (t == "quantiles")
            how = Bucketing::Quantiles;
    }
    vt::F64Array expected = vt::as_f64(expected_obj);
    vt::F64Array actual = vt::as_f64(actual_obj);
    auto one_variable = [&](PsiBatch &batch, Column e, py::handle e_obj, Column a) {
        // Emptiness is tested first, because the edges are derived from this sample.
        if (e.size == 0)
            throw py::value_error("expected holds no values");
        check_sample(e, "expected");
        check_sample(a, "actual");
        batch.add(bucket_edges(c, how, e, e_obj, k), e, a);
    };
    if (expected.ndim() == 1) {
        if (actual.ndim() != 1)
            throw py::value_error("actual must be one-dimensional like expected, got " +
                                  std::to_string(actual.ndim()) + " dimensions");
        // One variable gives a batch of one, returned as a numpy scalar instead of an array. The
        // axis argument is not looked at on this path.
        PsiBatch batch(k);
        one_variable(batch, as_column(expected), expected, as_column(actual));
        return c.global("np").attr("float64")(batch.finish(c)[0]);
    }
    if (expected.ndim() != 2 || actual.ndim() != 2)
        throw py::value_error("expected and actual must both be one- or two-dimensional, got " +
                              std::to_string(expected.ndim()) + " and " + std::to_string(actual.ndim()) +
                              " dimensions");
    const std::ptrdiff_t axis = checked_index(c.arg("axis"), "axis");
    if (axis != 0 && axis != 1)
        throw py::value_error("axis must be 0 (variables are columns) or 1 (variables are rows), got " +
                              text(c.arg("axis")));
    // With axis 0, an expected array of 500 by 3 has 3 variables. The samples may differ in row
    // count, but not in the number of variables.
    const std::ptrdiff_t nvars = expected.shape(axis == 0 ? 1 : 0);
    if (actual.shape(axis == 0 ? 1 : 0) != nvars)
        throw py::value_error("expected has " + std::to_string(nvars) + " variables along axis " +
                              std::to_string(axis) + " but actual has " +
                              std::to_string(actual.shape(axis == 0 ? 1 : 0)));
    // Variables along rows are the columns of the transposed arrays.
    vt::F64Array e2 = axis == 0 ? expected : vt::as_f64(expected.attr("T"));
    vt::F64Array a2 = axis == 0 ? actual : vt::as_f64(actual.attr("T"));
    PsiBatch batch(k);
    for (std::ptrdiff_t v = 0; v < nvars; ++v) {
        // Only the quantile edges need the column as a Python object, so the slice is skipped for
        // the other kinds.
        py::object e_obj = how == Bucketing::Quantiles
                               ? py::object(e2[py::make_tuple(py::slice(py::none(), py::none(), py::none()), v)])
                               : py::object(py::none());
        one_variable(batch, matrix_column(e2, v), e_obj, matrix_column(a2, v));
    }
    return to_array(batch.finish(c));
}

py::object single_show_psi(vt::Call &c) {
    py::object self = c.self();
    require_fitted(self, "worst_sample_ind", "ResilienceSingle.show_psi");
    py::object np = c.global("np"), plt = c.global("plt");
    py::object names = np.attr("asarray")(self.attr("feature_names"));
    const std::ptrdiff_t nfeatures = py::len(names);
    py::object truncated = self.attr("truncated_columns_dict");
    py::object estimator = self.attr("estimator");
    py::object test_x = self.attr("test_x");
    py::object worst = self.attr("worst_sample_ind");
    py::object figsize = c.arg("figsize");

    // A single model gets plain bars. A dict of models takes the path below, with bars grouped by
    // model.
    if (!is_dict(estimator)) {
        std::vector<double> psi = feature_psi(c, test_x, worst, nfeatures);
        std::vector<std::ptrdiff_t> ranked = ranking(c, psi, 10);
        py::list labels, heights_list;
        for (std::ptrdiff_t j : ranked) {
            labels.append(vt::chart_text(display_name(truncated, names[py::int_(j)])));
            heights_list.append(psi[j]);
        }
        // Rounding comes after the ranking, so features that differ only beyond the fourth decimal
        // are still ordered by their exact values.
        py::object heights = np_round(c, np.attr("asarray")(heights_list), 4);
        plt.attr("figure")(py::arg("figsize") = figsize);
        plt.attr("bar")(labels, heights);
        finish_psi_chart(c, self.attr("alpha"), true);
        return py::none();
    }

    py::dict models = py::reinterpret_borrow<py::dict>(estimator);
    std::vector<py::object> model_names;
    std::vector<std::vector<double>> per_model;
    for (auto item : models) {
        py::object model_name = py::reinterpret_borrow<py::object>(item.first);
        // Models may share one test set or have one each under their name, but the worst rows are
        // always looked up by model name.
        py::object x = is_dict(test_x) ? py::object(test_x[model_name]) : test_x;
        per_model.push_back(feature_psi(c, x, worst[model_name], nfeatures));
        model_names.push_back(model_name);
    }
    // Must come before the ranking, which reads the first model's values.
    if (per_model.empty())
        throw py::value_error("estimator is an empty dict: there is no model to chart");
    // The first model in the dict decides which features are shown and in what order. A feature
    // that shifts strongly only in a later model can therefore be left out.
    std::vector<std::ptrdiff_t> ranked = ranking(c, per_model.front(), std::min<std::ptrdiff_t>(nfeatures, 10));
    py::list table;
    // One table row per model and feature: 2 models and 10 ranked features give 20 rows. Within
    // each model the rows follow the ranking.
    for (size_t m = 0; m < model_names.size(); ++m)
        for (std::ptrdiff_t j : ranked)
            table.append(py::make_tuple(vt::chart_text(model_names[m]),
                                        vt::chart_text(display_name(truncated, names[py::int_(j)])),
                                        np_round(c, py::float_(per_model[m][j]), 4)));
    py::list columns;
    columns.append("Model Name");
    columns.append("Feature Name");
    columns.append("PSI");
    py::object frame = c.global("pd").attr("DataFrame")(table, py::arg("columns") = columns);
    plt.attr("figure")(py::arg("figsize") = figsize);
    py::object ax = c.global("sns").attr("barplot")(py::arg("data") = frame, py::arg("x") = "Feature Name",
                                                    py::arg("y") = "PSI", py::arg("hue") = "Model Name");
    // seaborn labels the axis with the column name. That label is removed here, and the false
    // passed below keeps it from being set again.
    ax.attr("set")(py::arg("xlabel") = py::none());
    finish_psi_chart(c, self.attr("alpha"), false);
    return py::none();
}

}  // namespace resilience
