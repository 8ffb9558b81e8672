// BaseSlicing: settings, score choice, region statistics and region plots
// shared by every slicer.
#include "families.hpp"

#include <slicing/bin_plots.hpp>
#include <slicing/door_checks.hpp>
#include <slicing/membership.hpp>
#include <slicing/py_bridge.hpp>
#include <slicing/region_order.hpp>
#include <slicing/region_plot.hpp>
#include <slicing/region_table.hpp>
#include <slicing/scores.hpp>

#include <string>
#include <vector>

namespace frailscan {

namespace vt = vantrel;
namespace slicing = vantrel::slicing;
using vt::Param;

namespace {

// Handed back as a plain string in place of a table or plot, so callers of analyze,
// global_visualize and diagnose must be ready for either kind of result.
const char *const kNoRegions = "No weak regions detected.";

// The score is settled in a fixed order: an explicit score_config wins, then a regressor gets
// squared error, then a classifier gets accuracy. The name, sign and scoring function are set
// together, because the later comparisons and column names rely on all three matching.
py::object init(vt::Call &c) {
    py::object self = c.self();
    py::object estimator = c.arg("estimator"), feature_names = c.arg("feature_names"), threshold_ratio = c.arg("threshold_ratio"), threshold = c.arg("threshold"),
               min_support = c.arg("min_support"), score_config = c.arg("score_config");
    self.attr("estimator") = estimator;
    self.attr("feature_names") = feature_names;
    self.attr("threshold") = threshold;
    self.attr("min_support") = min_support;
    self.attr("score_config") = score_config;
    py::object globals = c.function().attr("__globals__");
    if (!score_config.is_none()) {
        self.attr("score_name") = score_config["score_name"];
        // Any Python truth value is accepted here. A result of -1 means the truth test itself
        // raised, and that error has to be passed on rather than read as true.
        int greater = PyObject_IsTrue(py::object(score_config["greater_is_better"]).ptr());
        if (greater < 0)
            throw py::error_already_set();
        // The sign lets one test serve both directions: a slice is weak when sign * score <= sign
        // * threshold. With -1, an error of 5 against a threshold of 4 gives -5 <= -4, which is
        // weak.
        self.attr("_sign") = py::int_(greater ? 1 : -1);
        self.attr("scoring") = score_config["score_func"];
    } else if (py::bool_(c.global("is_regressor")(estimator))) {
        self.attr("score_name") = "MSE";
        self.attr("_sign") = py::int_(-1);
        self.attr("scoring") = slicing::make_squared_error_score(globals);
    } else if (py::bool_(c.global("is_classifier")(estimator))) {
        self.attr("score_name") = "ACC";
        self.attr("_sign") = py::int_(1);
        self.attr("scoring") = slicing::make_equality_score(globals);
    }
    // Neither kind and no score configuration: reading _sign fails here with
    // AttributeError, which tells the caller to pass a score configuration.
    py::object sign = self.attr("_sign");
    py::int_ zero(0);
    // The ratio is inverted when larger scores are better, so that a ratio above 1 loosens the
    // threshold in both cases. With 1.3, a mean accuracy of 0.9 gives a threshold of about 0.69,
    // while a mean squared error of 2.0 gives 2.6. Requiring a positive ratio also keeps zero out
    // of the division.
    if (sign > zero && threshold_ratio > zero)
        self.attr("threshold_ratio") = py::int_(1) / threshold_ratio;
    else
        self.attr("threshold_ratio") = threshold_ratio;
    return py::none();
}

py::ssize_t rows_of(py::handle a) { return py::len(a); }

// Refuses data that cannot be analysed as one table of rows.
void check_analysis_data(py::handle train_x, py::handle train_y, py::handle test_x, py::handle test_y) {
    // An object without ndim counts as -1, so it is refused with the message below instead of an
    // AttributeError.
    auto ndim = [](py::handle a) { return py::cast<int>(py::getattr(a, "ndim", py::int_(-1))); };
    for (auto [name, a] : {std::pair<const char *, py::handle>{"train_x", train_x}, {"test_x", test_x}})
        if (ndim(a) != 2)
            throw py::value_error(std::string(name) + " must be a two-dimensional array with one row per sample");
    auto same_rows = [](const char *xn, py::handle x, const char *yn, py::handle y) {
        if (rows_of(x) != rows_of(y))
            throw py::value_error(std::string(xn) + " and " + yn + " have different numbers of rows (" +
                                  std::to_string(rows_of(x)) + " and " + std::to_string(rows_of(y)) + ")");
    };
    // The regions are searched in the test data, so that set must hold rows. Testing this before
    // the row counts are compared gives an empty test_x its own message.
    if (rows_of(test_x) == 0)
        throw py::value_error("test_x has no rows.");
    same_rows("train_x", train_x, "train_y", train_y);
    same_rows("test_x", test_x, "test_y", test_y);
    // Reading shape[1] relies on the two-dimensional check above having passed.
    py::ssize_t ctrain = py::cast<py::ssize_t>(train_x.attr("shape")[py::int_(1)]);
    py::ssize_t ctest = py::cast<py::ssize_t>(test_x.attr("shape")[py::int_(1)]);
    if (ctrain != ctest)
        throw py::value_error("train_x and test_x have different numbers of columns (" + std::to_string(ctrain) +
                              " and " + std::to_string(ctest) + ")");
}

// Scores of the rows at `rows`; a region without rows gets no estimator call:
// an empty list and NaN.
std::pair<py::object, py::object> region_scores(vt::Call &c, py::handle given_x, py::object x, py::object y,
                                                const std::vector<std::int64_t> &rows) {
    // The NaN mean carries through to the region's Gap when either data set has no rows in the
    // region.
    if (rows.empty())
        return {py::list(), c.global("np").attr("nan")};
    py::object self = c.self();
    py::object idx = slicing::positions_array(rows);
    // Predictions and targets are picked with the same positions, so the two stay aligned row by
    // row when they are scored.
    py::object pred = self.attr("estimator").attr("predict")(
        slicing::rows_to_predict(self.attr("estimator"), given_x, x, idx));
    py::object score = self.attr("scoring")(y[idx], pred);
    // The unaveraged scores are kept next to their mean because local_visualize draws its box plot
    // from them.
    return {score, score.attr("mean")()};
}


// Regions are found by fit on the test data alone, then each one is measured on both data sets.
// The training rows therefore have no say in where the bounds lie; they only supply the score that
// the test score is compared with.
py::object analyze(vt::Call &c) {
    py::object self = c.self();
    py::object train_x = slicing::plain_rows(c.arg("train_x")), train_y = slicing::plain_rows(c.arg("train_y")),
               test_x = slicing::plain_rows(c.arg("test_x")), test_y = slicing::plain_rows(c.arg("test_y")), fnames = c.arg("fnames");
    // Cleared before the checks, so a refused or failed analysis leaves an empty list and not the
    // results of an earlier run. It also makes the attribute exist, which the plotting methods
    // take as the sign that analyze has been called.
    self.attr("weak_region_stats") = py::list();
    check_analysis_data(train_x, train_y, test_x, test_y);
    slicing::require_name_list(fnames);
    slicing::require_finite_targets(c.global("np"), train_y, "train_y");
    slicing::require_finite_targets(c.global("np"), test_y, "test_y");
    // Called through the Python attribute so that the slicer's own fit runs. It must leave
    // weak_region and fidx behind, since both are read straight afterwards.
    self.attr("fit")(slicing::kept_rows(c.arg("test_x"), test_x), test_y, fnames);

    py::list regions = self.attr("weak_region");
    py::list fidx = self.attr("fidx");
    const bool two = py::len(fidx) != 1;
    const std::string n = py::str(self.attr("score_name"));
    py::ssize_t j1 = py::cast<py::ssize_t>(fidx[0]);
    // With one slicing feature the second column repeats the first, which keeps the second view
    // valid; r.two stays false and the second pair of bounds is not filled in.
    py::ssize_t j2 = two ? py::cast<py::ssize_t>(fidx[1]) : j1;
    vt::F64Array test_f = slicing::slicing_numbers(test_x), train_f = slicing::slicing_numbers(train_x);
    vt::VecView test1 = vt::column(test_f, j1), test2 = vt::column(test_f, j2);
    vt::VecView train1 = vt::column(train_f, j1), train2 = vt::column(train_f, j2);

    const size_t n_regions = py::len(regions);
    slicing::BoxRows<vt::VecView> test_boxes(test1, &test2, n_regions), train_boxes(train1, &train2, n_regions);
    py::list records;
    std::vector<double> gaps;
    std::vector<slicing::RegionClosure> closures;
    for (py::handle item : regions) {
        // The added score columns go into a copy, so the record in weak_region keeps just its
        // bounds.
        py::object record = c.global("copy")(item);
        slicing::RegionBox r;
        r.lb1 = slicing::to_double(item["lb1"]);
        r.ub1 = slicing::to_double(item["ub1"]);
        r.two = two;
        if (two) {
            r.lb2 = slicing::to_double(item["lb2"]);
            r.ub2 = slicing::to_double(item["ub2"]);
        }
        // The closure is worked out from the test rows and reused for the training rows, so both
        // sets are cut by the same rule at the region's edges.
        slicing::RegionClosure closure = test_boxes.closure(r);
        closures.push_back(closure);
        std::vector<std::int64_t> test_rows = test_boxes.positions(r, closure);
        std::vector<std::int64_t> train_rows = train_boxes.positions(r, closure);
        auto test_score = region_scores(c, c.arg("test_x"), test_x, test_y, test_rows);
        record["#Train"] = py::int_(train_rows.size());
        record["#Test"] = py::int_(test_rows.size());
        record[py::str("test_" + n + " All")] = test_score.first;
        record[py::str("test_" + n)] = test_score.second;
        auto train_score = region_scores(c, c.arg("train_x"), train_x, train_y, train_rows);
        record[py::str("train_" + n + " All")] = train_score.first;
        record[py::str("train_" + n)] = train_score.second;
        // Test minus train, without applying _sign: errors of 5 and 3 give 2, while accuracies of
        // 0.6 and 0.8 give about -0.2.
        py::object gap = test_score.second - train_score.second;
        record["Gap"] = gap;
        records.append(record);
        gaps.push_back(slicing::to_double(gap));
    }
    // weak_region_stats is still the empty list set at the start, which is what the other methods
    // test for.
    if (py::len(records) == 0)
        return py::str(kNoRegions);
    py::list sorted_records;
    std::vector<slicing::RegionClosure> sorted_closures;
    // Records and closures are reordered with the same k, so one index means the same region in
    // both lists. That index is also the region_id local_visualize accepts.
    for (size_t k : slicing::order_by_gap(gaps)) {
        sorted_records.append(records[k]);
        sorted_closures.push_back(closures[k]);
    }
    // Published only once all regions are scored and sorted; an exception in the loop above leaves
    // the list empty instead of half filled.
    self.attr("weak_region_stats") = sorted_records;
    slicing::RegionLayout layout = slicing::region_layout(test_f, train_f, fidx, sorted_records, &sorted_closures);
    slicing::store_region_layout(self, layout, train_x);
    py::object names = self.attr("feature_names");
    return slicing::region_table(c, sorted_records, two, names[fidx[0]], two ? py::object(names[fidx[1]]) : py::none(), n,
                                 layout);
}

py::object local_visualize(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "weak_region_stats"))
        slicing::raise_not_fitted(self, "analyze");
    py::list stats = self.attr("weak_region_stats");
    py::object region_id = c.arg("region_id");
    // The id is checked against the regions that are drawn; a negative id
    // names no region.
    if (region_id < py::int_(0) || !(region_id < py::int_(py::len(stats))))
        return py::str("This weak regions id does not exist.");
    // The list is in the order analyze sorted it into, so id 0 is the first region of that order.
    py::object record = stats[region_id];
    std::string n = py::str(self.attr("score_name"));
    // Both score arrays were saved by analyze, so the estimator is not run again. The keys are
    // built from score_name, which must therefore still be the name used during the analysis.
    slicing::draw_score_boxplot(c, record[py::str("train_" + n + " All")], record[py::str("test_" + n + " All")],
                                self.attr("score_name"), c.arg("figsize"));
    return py::none();
}

py::object global_visualize(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "weak_region_stats"))
        slicing::raise_not_fitted(self, "analyze");
    py::list records = self.attr("weak_region_stats");
    // Tested before drawing, so an analysis without regions returns the message and no chart is
    // started.
    if (py::len(records) == 0)
        return py::str(kNoRegions);
    slicing::RegionPlotStyle style;
    style.title = "Weak Regions";
    style.value_label = py::str(self.attr("score_name"));
    return slicing::draw_region_overview(c, self, records, c.arg("figsize"), c.arg("grid"), c.arg("plot_response"), style);
}

// The threshold, the score name and the regions of the last analysis, as a
// plain dict, without drawing.
py::object diagnose(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "weak_region_stats"))
        slicing::raise_not_fitted(self, "analyze");
    py::list stats = self.attr("weak_region_stats");
    py::dict out;
    out["threshold"] = self.attr("threshold");
    out["score_name"] = self.attr("score_name");
    // The regions entry is the message string when nothing was found and the table otherwise;
    // readers of the dict have to tell the two apart.
    if (py::len(stats) == 0) {
        out["regions"] = py::str(kNoRegions);
    } else {
        py::list fidx = self.attr("fidx");
        bool two = py::len(fidx) != 1;
        py::object names = self.attr("feature_names");
        // Uses the layout that analyze stored along with the sorted records, rather than working
        // it out again from the data.
        out["regions"] = slicing::region_table(c, stats, two, names[fidx[0]],
                                               two ? py::object(names[fidx[1]]) : py::none(),
                                               py::str(self.attr("score_name")), slicing::stored_region_layout(self, stats));
    }
    return out;
}

}  // namespace

// analyze relies on a fit method that is not registered on this class, so a concrete slicer has to
// supply one. The defaults for threshold_ratio and min_support are the ones used when a slicer
// does not pass its own.
void register_base_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "BaseSlicing")
        .doc(vt::lines({"",
                        "    Base slice class for analyzing 1D or 2D numerical features.",
                        "    ",
                        "    The threshold is defined as threshold_ratio * test set performance (for regression), and",
                        "    1 / threshold_ratio * test set performance (for classification)",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"min_support", py::int_(30)}, {"score_config", none}},
                init)
        .method("analyze", {"self", "train_x", "train_y", "test_x", "test_y", "fnames"}, analyze)
        .method("local_visualize", {"self", "region_id", {"figsize", py::make_tuple(6, 3)}}, vt::chart(local_visualize))
        .method("global_visualize",
                {"self", {"figsize", py::make_tuple(6, 5)}, {"grid", py::int_(1000)},
                 {"plot_response", py::bool_(false)}},
                vt::chart(global_visualize))
        .method("diagnose", {"self"}, diagnose)
        .build();
}

}  // namespace frailscan
