// ResidualConformalRegressor: prediction intervals from LightGBM quantile
// models of a fitted regressor's residuals, conformalised on held-out rows,
// and the charts of them.
#include "bridge.hpp"
#include "families.hpp"

#include <vantrel/hist_bins.hpp>

#include <cmath>

namespace trustband {

namespace {

// Training rows from which LightGBM's own thread pool beats one thread on
// an eight-core machine (measured under load).
constexpr std::size_t threaded_boosting_rows = 100000;

// Fits three LightGBM quantile models to the residuals of an already fitted regressor, shifts the
// two tail predictions by a quantile of calibration scores and adds them to the point predictions
// to form intervals. All of this happens in fit, which leaves its results as attributes; the other
// methods need them. pred_test, pred_up, pred_low, width and test_y are parallel, one entry per
// test row. diagnose sorts them by response, plot charts that table and the widths, and
// plot_feature averages them over segments of one feature.
py::array_t<double> new_vec(std::ptrdiff_t n) { return py::array_t<double>(n); }

py::object init(vt::Call &c) {
    py::object self = c.self();
    self.attr("alpha") = c.arg("alpha");
    self.attr("depth") = c.arg("depth");
    self.attr("rand") = c.arg("rand");
    self.attr("feature_names") = c.arg("feature_names");
    return py::none();
}

py::object fit(vt::Call &c) {
    py::object self = c.self();
    py::object np = c.global("np");
    auto [model, train_x, train_y, test_x, test_y, calib_x, calib_y, alpha] = fit_args(c);
    check_rows(c, train_x, train_y, "train_x", "train_y");
    check_rows(c, test_x, test_y, "test_x", "test_y");
    check_same_features(c, train_x, test_x, "train_x", "test_x");
    check_no_nan(c, train_y, "train_y");
    check_no_nan(c, test_y, "test_y");
    // The codes of a category column of text are those of the training
    // rows' categories in every frame.
    py::object train_levels = vt::is_frame(train_x) ? py::object(vt::coded_levels(train_x)) : py::object(py::none());
    // Calibration data count only as a pair: if either half is None, the other is ignored and a
    // tenth of the training rows is held out instead. Of 1000 rows, 900 then train the quantile
    // models and 100 calibrate them.
    const bool split = calib_x.is_none() || calib_y.is_none();
    if (split) {
        py::sequence parts = c.global("train_test_split")(train_x, train_y, py::arg("test_size") = 0.1);
        // From here on train_x and train_y are the reduced set. train_levels was taken before the
        // split, so it also reflects categories whose rows all end up held out.
        train_x = parts[0];
        calib_x = parts[1];
        train_y = parts[2];
        calib_y = parts[3];
    } else {
        check_rows(c, calib_x, calib_y, "calib_x", "calib_y");
        check_same_features(c, train_x, calib_x, "train_x", "calib_x");
        check_no_nan(c, calib_y, "calib_y");
    }

    // The model is called with the rows as given (as it was fitted), the
    // quantile models with their values as numbers.
    py::object train_numbers = numeric_rows(train_x, train_levels, "train_x");
    py::object test_numbers = numeric_rows(test_x, train_levels, "test_x");
    // After a split the calibration rows come from train_x, so that is the name passed along with
    // them.
    py::object calib_numbers = numeric_rows(calib_x, train_levels, split ? "train_x" : "calib_x");

    py::object calib_y_flat = np.attr("ravel")(calib_y);
    py::object test_y_flat = np.attr("ravel")(test_y);
    // The feature rows are stored as given, not in their numeric form; plot_feature later reads
    // its column from test_x.
    self.attr("calib_x") = calib_x;
    self.attr("calib_y") = calib_y_flat;
    self.attr("test_x") = test_x;
    self.attr("test_y") = test_y_flat;

    vt::F64Array pred_calib = flat(c, predict(model, calib_x));
    vt::F64Array pred_train = flat(c, predict(model, train_x));
    vt::F64Array train_target = flat(c, train_y);
    vt::F64Array calib_target = vt::as_f64_flat(calib_y_flat);
    // A model with several outputs is caught here, because its flattened predictions outnumber the
    // rows: two outputs for 50 rows make 100 values. The test predictions are compared later, in
    // `bound`.
    if (pred_train.size() != train_target.size() || pred_calib.size() != calib_target.size())
        throw py::value_error("model.predict must give one value per row");
    py::array_t<double> residual_train = new_vec(pred_train.size());
    // The sign matters: target minus prediction is positive where the model predicts too low, so
    // adding a residual quantile to a prediction leads back to the scale of the response.
    kernels::subtract(vec(train_target), vec(pred_train), residual_train.mutable_data());
    py::array_t<double> residual_calib = new_vec(pred_calib.size());
    kernels::subtract(vec(calib_target), vec(pred_calib), residual_calib.mutable_data());
    vt::F64Array pred_test = flat(c, predict(model, test_x));
    self.attr("pred_test") = pred_test;
    self.attr("pred_calib") = pred_calib;

    const double half = alpha / 2;
    // An alpha of 0.1 gives the levels 0.05, 0.5 and 0.95. Results are appended in this order, so
    // in both residual lists index 0 is the lower tail, 1 the median and 2 the upper tail; the
    // code below relies on those positions.
    const double levels[3] = {half, 0.5, 1 - half};
    py::list test_residual, calib_residual;
    // Counted after any split: 100000 rows passed without calibration data leave 90000 here, which
    // is below the threshold for threads.
    const auto train_rows = py::len(train_y);
    for (double level : levels) {
        // LightGBM logs every training run to the console unless told not to.
        py::dict settings;
        // In LightGBM's settings `alpha` is the quantile to be fitted, not the error rate that
        // this class calls alpha.
        settings["alpha"] = level;
        settings["objective"] = "quantile";
        settings["metric"] = "quantile";
        settings["max_depth"] = self.attr("depth");
        settings["boosting_type"] = "gbdt";
        settings["random_state"] = self.attr("rand");
        settings["verbosity"] = -1;
        // On small data LightGBM's thread pool costs far more than the
        // boosting itself, most of all on a busy machine; the trees are the
        // same with one thread or many.
        if (train_rows < threaded_boosting_rows)
            settings["n_jobs"] = 1;
        py::object quantile_model = c.global("LGBMRegressor")(**settings);
        // The target is the residual, not the response, so each model learns how far the point
        // prediction tends to be off for given features.
        quantile_model.attr("fit")(train_numbers, residual_train);
        test_residual.append(quantile_model.attr("predict")(test_numbers));
        calib_residual.append(quantile_model.attr("predict")(calib_numbers));
    }

    vt::F64Array calib_low_raw = vt::as_f64(calib_residual[0]);
    vt::F64Array calib_up_raw = vt::as_f64(calib_residual[2]);
    py::array_t<double> scores = new_vec(residual_calib.size());
    // A score tells how far a residual lies outside its tails, and is negative inside them. With
    // tails -2 and 3, a residual of 5 scores max(5 - 3, -2 - 5) = 2 and a residual of 1 scores
    // max(1 - 3, -2 - 1) = -2.
    kernels::interval_scores(vec(residual_calib), vec(calib_low_raw), vec(calib_up_raw), scores.mutable_data());
    const auto n_cal = static_cast<py::ssize_t>(calib_target.size());
    // The quantile level depends on the number of calibration rows as well as on alpha.
    py::object q_obj = np.attr("quantile")(scores, conformal_level(alpha, n_cal));
    const double q = py::cast<double>(q_obj);

    // One q corrects both tails, for the test and the calibration rows alike. With q = 2 the tails
    // -2 and 3 become -4 and 5; a negative q, which arises when enough residuals lie inside their
    // tails, draws them inward instead. The corrected vectors replace the raw ones in the lists,
    // so this has to come before the attributes are set and the bounds are formed. The median at
    // index 1 stays as predicted.
    for (py::list *tails : {&test_residual, &calib_residual}) {
        vt::F64Array up = vt::as_f64((*tails)[2]);
        vt::F64Array low = vt::as_f64((*tails)[0]);
        py::array_t<double> up_corrected = new_vec(up.size());
        py::array_t<double> low_corrected = new_vec(low.size());
        kernels::shift(vec(up), q, up_corrected.mutable_data());
        kernels::shift(vec(low), -q, low_corrected.mutable_data());
        (*tails)[2] = up_corrected;
        (*tails)[0] = low_corrected;
    }
    self.attr("pred_test_residual") = test_residual;
    self.attr("pred_calib_residual") = calib_residual;

    // Moves a residual tail to the scale of the response: a prediction of 10 with corrected tails
    // -4 and 5 gives the interval 6 to 15. The length test also catches a model that gives more
    // than one value per test row, since `base` would then be longer than the tail.
    auto bound = [&](const vt::F64Array &base, py::handle tail) {
        vt::F64Array t = vt::as_f64(tail);
        if (t.size() != base.size())
            throw py::value_error("the quantile models gave " + std::to_string(t.size()) + " values for " +
                                  std::to_string(base.size()) + " rows");
        py::array_t<double> out = new_vec(base.size());
        kernels::add(vec(base), vec(t), out.mutable_data());
        return out;
    };
    py::array_t<double> pred_up = bound(pred_test, test_residual[2]);
    py::array_t<double> pred_low = bound(pred_test, test_residual[0]);
    self.attr("pred_up") = pred_up;
    self.attr("pred_low") = pred_low;
    self.attr("calib_up") = bound(pred_calib, calib_residual[2]);
    self.attr("calib_low") = bound(pred_calib, calib_residual[0]);

    vt::F64Array test_target = vt::as_f64_flat(test_y_flat);
    kernels::Vec up_v = vec(pred_up), low_v = vec(pred_low);
    // A response equal to one of its bounds does not count as covered. If 9 of 10 responses lie
    // strictly inside, the coverage is 0.9.
    const std::int64_t covered = kernels::strictly_covered(up_v, low_v, vec(test_target));
    py::float_ coverage(static_cast<double>(covered) / static_cast<double>(test_target.size()));
    py::array_t<double> width = new_vec(pred_up.size());
    // Both bounds contain the same point prediction, so apart from rounding the width depends on
    // the tails alone: 15 - 6 = 9, the same as 5 - (-4).
    kernels::abs_difference(up_v, low_v, width.mutable_data());
    self.attr("coverage") = coverage;
    self.attr("width") = width;
    // The pair is returned for direct use and is also kept as attributes, which the charts read.
    return py::make_tuple(coverage, width);
}

py::object diagnose(vt::Call &c) {
    require_fitted(c.self(), "test_y", "diagnose");
    py::object self = c.self();
    vt::F64Array y = vt::as_f64_flat(self.attr("test_y"));
    // The test rows are ranked by true response, and every column is put in that one order, so
    // position i describes the same row throughout. Responses 3, 1, 2 give the order 1, 2, 0, and
    // the bounds of row 1 come first. Equal responses keep their row order.
    const std::vector<std::int64_t> order = kernels::stable_argsort(vec(y));
    const auto n = static_cast<std::ptrdiff_t>(order.size());
    auto sorted = [&](const char *name) {
        vt::F64Array v = vt::as_f64_flat(self.attr(name));
        // The positions in `order` run up to n - 1, so a shorter attribute would be read past its
        // end.
        if (v.size() != n)
            throw py::value_error(std::string(name) + " and test_y differ in length");
        py::array_t<double> out = new_vec(n);
        kernels::gather(vec(v), order.data(), n, out.mutable_data());
        return out;
    };
    py::dict out;
    out["index"] = c.global("range")(n);
    out["Lower Bound"] = sorted("pred_low");
    out["Upper Bound"] = sorted("pred_up");
    out["Point Prediction"] = sorted("pred_test");
    out["True Response"] = sorted("test_y");
    return out;
}

py::object plot(vt::Call &c) {
    require_fitted(c.self(), "test_y", "plot");
    py::object self = c.self();
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    // The table is fetched through the Python attribute, so a subclass that overrides diagnose has
    // its own table charted, provided it keeps the same keys.
    py::dict res = self.attr("diagnose")();
    py::object figsize = c.arg("figsize");

    plt.attr("figure")(py::arg("figsize") = figsize);
    plt.attr("title")(py::str("ResCQR with Depth-{} LGBM").format(self.attr("depth")), py::arg("fontsize") = 15);
    // These strings are both the keys that diagnose writes and the legend labels, so a change here
    // has to be made there too.
    for (const char *key : {"Lower Bound", "Upper Bound", "Point Prediction", "True Response"})
        plt.attr("scatter")(res["index"], res[key], py::arg("label") = key);
    plt.attr("xlabel")("Sorted Index", py::arg("fontsize") = 12);
    plt.attr("ylabel")("Testing Response y", py::arg("fontsize") = 12);
    plt.attr("legend")();
    plt.attr("tight_layout")();
    plt.attr("show")();

    py::object width = self.attr("width");
    // Only the width of figsize is used for the histogram, whose height is fixed: (8, 6) becomes
    // (8, 2).
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(figsize[py::int_(0)], 2));
    plt.attr("title")("Histogram of Bandwidth", py::arg("fontsize") = 15);
    // Widths of one value to rounding are one bar, not numpy's refusal to
    // cut their range into the default bins.
    plt.attr("hist")(vt::binnable(width, plt.attr("rcParams")["hist.bins"]));
    // The same mean is drawn as the dashed line and handed to display_results, so chart and
    // summary agree.
    py::object mean_width = np.attr("mean")(width);
    plt.attr("axvline")(mean_width, py::arg("color") = "red", py::arg("linestyle") = "--");
    plt.attr("tight_layout")();
    plt.attr("show")();

    display_results(c, self.attr("coverage"), mean_width);
    return py::none();
}

py::object plot_feature(vt::Call &c) {
    require_fitted(c.self(), "test_y", "plot_feature");
    py::object self = c.self();
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object feature_name = c.arg("feature_name"), bins_obj = c.arg("bins"), figsize = c.arg("figsize");

    // Names are compared as an array, so a plain list of names works too.
    py::object names = np.attr("asarray")(self.attr("feature_names"));
    // Numpy compares element by element and yields an array of booleans. A null result means that
    // a Python exception is already set, and it is passed on as it is.
    PyObject *equal = PyObject_RichCompare(names.ptr(), feature_name.ptr(), Py_EQ);
    if (!equal)
        throw py::error_already_set();
    // The comparison returned a new reference, so it is stolen here; borrowing it would leak the
    // array.
    py::array_t<std::int64_t> hits = np.attr("flatnonzero")(py::reinterpret_steal<py::object>(equal));
    if (hits.size() == 0)
        throw py::value_error("feature_name " + vt::str(py::repr(feature_name)) +
                              " is not one of the engine's feature_names " + vt::str(py::repr(names.attr("tolist")())));
    // PyIndex_Check lets numpy integers through as well as int. Python's bool is a subclass of int
    // and would pass as 0 or 1, so it is refused separately.
    if (!PyIndex_Check(bins_obj.ptr()) || PyBool_Check(bins_obj.ptr()))
        throw py::type_error("bins must be a positive integer, got " + vt::str(py::repr(bins_obj)));
    const auto bins = py::cast<std::int64_t>(bins_obj);
    if (bins < 1)
        throw py::value_error("bins must be a positive integer, got " + std::to_string(bins));
    // If the name occurs more than once, its first position is taken. That position also serves as
    // the column number in test_x, so feature_names has to follow the order of the columns.
    const std::int64_t pos = hits.at(0);

    // Conversion to an array makes the selection go by position, also when test_x is a data frame.
    py::object column = np.attr("asarray")(self.attr("test_x"))[py::make_tuple(py::slice(py::none(), py::none(), py::none()), pos)];
    vt::F64Array feature = vt::as_f64_flat(column);
    const auto n = static_cast<std::int64_t>(feature.size());
    const std::vector<std::int64_t> order = kernels::stable_argsort(vec(feature));

    // Segment edges are numpy's quantiles of the ranks, truncated.
    py::object levels = np.attr("arange")(bins + 1).attr("__truediv__")(bins);
    // For 11 rows and 4 bins the quantiles of the ranks 0 to 10 are 0, 2.5, 5, 7.5 and 10, cut to
    // 0, 2, 5, 7 and 10. The segments are then the ranks 0-1, 2-4, 5-6 and 7-10; the last one also
    // takes the final rank. With more bins than rows some edges coincide after the cut, which
    // leaves segments with no ranks.
    vt::F64Array edges = vt::as_f64(np.attr("quantile")(np.attr("arange")(n), levels));
    std::vector<std::int64_t> lo(static_cast<std::size_t>(bins)), hi(static_cast<std::size_t>(bins));
    for (std::int64_t i = 0; i < bins; ++i) {
        lo[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(edges.at(i));
        hi[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(edges.at(i + 1));
    }
    vt::F64Array width = vt::as_f64_flat(self.attr("width"));
    vt::F64Array response = vt::as_f64_flat(self.attr("test_y"));
    vt::F64Array prediction = vt::as_f64_flat(self.attr("pred_test"));
    // `order` was built from the feature column but is applied to the other vectors too, so all
    // four must have the same length.
    if (width.size() != n || response.size() != n || prediction.size() != n)
        throw py::value_error("test_x, test_y, pred_test and width differ in length");
    const kernels::SegmentStats s =
        kernels::segment_stats(vec(feature), vec(width), vec(response), vec(prediction), order, lo, hi);

    py::tuple fig_ax = plt.attr("subplots")(py::arg("figsize") = figsize);
    py::object ax = fig_ax[1];
    // Two y axes share the x axis: the average widths are drawn on `ax`, the average response and
    // prediction on `ax2`, so that narrow intervals stay readable next to large responses.
    py::object ax2 = ax.attr("twinx")();
    py::array_t<double> position = to_array(s.position);
    ax2.attr("plot")(position, to_array(s.prediction), py::arg("color") = "green",
                     py::arg("label") = "Avg Prediction");
    ax2.attr("plot")(position, to_array(s.response), py::arg("color") = "red", py::arg("label") = "Avg Response");
    ax2.attr("legend")();
    ax.attr("set_xlabel")(vt::chart_text(feature_name), py::arg("fontsize") = 12);
    ax2.attr("set_ylabel")("Avg Response", py::arg("color") = "black", py::arg("fontsize") = 12);
    py::tuple stem = ax.attr("stem")(position, to_array(s.width), "orange", py::arg("basefmt") = " ");
    // stem returns the markers, the stem lines and the baseline in that order. Item 1 is thickened
    // so that the stems look like bars; the blank basefmt above hides the baseline.
    plt.attr("setp")(stem[1], "linewidth", 5);
    ax.attr("set_ylabel")("Avg Bandwidth", py::arg("color") = "black", py::arg("fontsize") = 12);
    plt.attr("title")("Segmented Prediction", py::arg("fontsize") = 15);
    plt.attr("tight_layout")();
    plt.attr("show")();

    plt.attr("figure")(py::arg("figsize") = py::make_tuple(figsize[py::int_(0)], 2));
    plt.attr("title")(py::str("Histogram of {}").format(vt::chart_text(feature_name)), py::arg("fontsize") = 15);
    // These bins have equal width over the feature's range, whereas the segments above hold
    // roughly equal numbers of rows, so the two charts do not share edges.
    plt.attr("hist")(vt::binnable(column.attr("ravel")(), bins_obj), py::arg("bins") = bins_obj);
    plt.attr("tight_layout")(py::arg("pad") = 0.8);
    plt.attr("show")();
    return py::none();
}

}  // namespace

void register_residual_conformal_regressor(py::module_ &m) {
    py::object none = py::none();
    // One tuple is the default figsize of both chart methods; as tuples are immutable, a call
    // cannot alter it for later ones.
    py::object figsize = py::make_tuple(8, 6);
    vt::ClassBuilder(m, "ResidualConformalRegressor")
        .method("__init__",
                {"self", {"alpha", py::float_(0.05)}, {"depth", py::int_(7)}, {"rand", py::int_(0)},
                 {"feature_names", py::list()}},
                init)
        .method("fit",
                {"self", "model", "train_x", "train_y", "test_x", "test_y", {"calib_x", none}, {"calib_y", none}},
                fit)
        .method("diagnose", {"self"}, diagnose)
        .method("plot", {"self", {"figsize", figsize}}, vt::chart(plot))
        .method("plot_feature", {"self", "feature_name", {"bins", py::int_(10)}, {"figsize", figsize}},
                vt::chart(plot_feature))
        .build();
}

}  // namespace trustband
