// Reliability_without_uncertain: a split-conformal band from the test data
// alone, with "0", "1" and "uncertain" groups for classifiers.
#include "bridge.hpp"
#include "families.hpp"

namespace trustband {

namespace {

// Builds a split-conformal band from test data alone: fit scores a random part of the rows by the
// absolute difference of label and prediction and takes the scores' quantile q at
// significance_level. A regressor gets the band prediction - q to prediction + q, a classifier
// three groups of last-class probabilities. The results are left as attributes, which plot reads,
// so fit must run before it. The level is the quantile itself, so a larger value gives a wider
// band, the reverse of an error rate.
py::object init(vt::Call &c) {
    c.self().attr("estimator") = c.arg("estimator");
    c.self().attr("significance_level") = c.arg("significance_level");
    return py::none();
}

// The last column of predict_proba, as a flat vector; `classes` receives
// the number of columns.
vt::F64Array last_class_probability(const vt::Call &, py::handle estimator, py::handle x,
                                    std::ptrdiff_t *classes = nullptr) {
    vt::F64Array p = vt::as_f64(predict_proba(estimator, x));
    kernels::Mat m = mat(p, "predict_proba");
    if (classes)
        *classes = m.cols;
    // The column is copied into a vector of its own, so the result no longer depends on the
    // strides of the probability matrix.
    py::array_t<double> out(m.rows);
    double *o = out.mutable_data();
    for (std::ptrdiff_t i = 0; i < m.rows; ++i)
        o[i] = m(i, m.cols - 1);
    return out;
}

py::object fit(vt::Call &c) {
    py::object self = c.self();
    py::object np = c.global("np");
    py::object estimator = self.attr("estimator");
    py::object test_x = c.arg("test_x"), test_y = c.arg("test_y");

    const bool regressor = py::cast<bool>(c.global("is_regressor")(estimator));
    const bool classifier = !regressor && py::cast<bool>(c.global("is_classifier")(estimator));
    if (!regressor && !classifier)
        throw py::value_error("estimator must be a fitted scikit-learn regressor or classifier, got " +
                              vt::str(py::repr(py::type::of(estimator))));
    py::object level = self.attr("significance_level");
    double lv;
    // An uncaught cast_error would reach Python as a RuntimeError, so it is turned into a
    // TypeError that shows the value.
    try {
        lv = py::cast<double>(level);
    } catch (py::cast_error &) {
        throw py::type_error("significance_level must be a number between 0 and 1, got " +
                             vt::str(py::repr(level)));
    }
    // The range test is negated so that NaN, which fails both comparisons, is rejected too. Both
    // ends are allowed: 0 takes the smallest score as q and 1 the largest.
    if (!(lv >= 0.0 && lv <= 1.0))
        throw py::value_error("significance_level must lie between 0 and 1, got " + vt::str(py::repr(level)));
    check_rows(c, test_x, test_y, "test_x", "test_y");
    if (regressor)
        check_no_nan(c, test_y, "test_y");

    // The parts come back as x-train, x-test, y-train, y-test. Calibration uses the "train" side,
    // parts 0 and 2, which is the smaller one here: of 100 rows, 20 calibrate. No random_state is
    // given, so the split, and with it q, changes between calls unless numpy's global seed is set.
    py::sequence parts = c.global("train_test_split")(test_x, test_y, py::arg("test_size") = 0.8);
    py::object calib_x = parts[0], calib_y = parts[2];

    if (regressor) {
        vt::F64Array calib_target = flat(c, calib_y);
        // Predictions are flattened: an (m, 1) prediction against m labels
        // would otherwise broadcast into an m x m matrix of residuals.
        vt::F64Array pred_base = flat(c, predict(estimator, test_x));
        vt::F64Array pred_calib = flat(c, predict(estimator, calib_x));
        // abs_difference takes no length argument, so vectors of unequal length have to be stopped
        // before they reach it.
        if (pred_calib.size() != calib_target.size())
            throw py::value_error("estimator.predict must give one value per row");
        py::array_t<double> scores(pred_calib.size());
        kernels::abs_difference(vec(calib_target), vec(pred_calib), scores.mutable_data());
        // Numpy interpolates between neighbouring scores. Scores 1, 2, 3, 4, 5 at level 0.95 give
        // position 0.95 * 4 = 3.8 and so q = 4.8; a prediction of 10 then gets the band 5.2 to
        // 14.8.
        const double q = py::cast<double>(np.attr("quantile")(scores, level));
        py::array_t<double> up(pred_base.size()), low(pred_base.size());
        kernels::shift(vec(pred_base), q, up.mutable_data());
        kernels::shift(vec(pred_base), -q, low.mutable_data());
        self.attr("pred_base") = pred_base;
        self.attr("pred_up") = up;
        self.attr("pred_low") = low;
        return py::none();
    }

    std::ptrdiff_t classes = 0;
    vt::F64Array p = last_class_probability(c, estimator, test_x, &classes);
    // The labels enter the residuals as numbers: 0 and 1 against the
    // probability of the last class.
    class_codes(c, test_y, classes, "test_y");
    vt::F64Array calib_target = flat(c, calib_y);
    vt::F64Array p_calib = last_class_probability(c, estimator, calib_x);
    if (p_calib.size() != calib_target.size())
        throw py::value_error("estimator.predict_proba must give one row per sample");
    py::array_t<double> scores(p_calib.size());
    // With a last-class probability of 0.8, a row labelled 1 scores 0.2 and a row labelled 0
    // scores 0.8.
    kernels::abs_difference(vec(calib_target), vec(p_calib), scores.mutable_data());
    const double q = py::cast<double>(np.attr("quantile")(scores, level));
    // The groups cover the probabilities of all the test rows, while q comes from the calibration
    // rows only.
    const kernels::ProbabilityGroups g = kernels::probability_groups(vec(p), q);
    self.attr("pred_1") = to_array(g.one);
    self.attr("pred_0") = to_array(g.zero);
    self.attr("pred_uncertain") = to_array(g.uncertain);
    return py::none();
}

py::object plot(vt::Call &c) {
    // fit leaves a band for a regressor and three groups for a classifier.
    if (!py::hasattr(c.self(), "pred_base"))
        require_fitted(c.self(), "pred_uncertain", "plot");
    py::object self = c.self();
    py::object plt = c.global("plt");
    py::object estimator = self.attr("estimator");
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(8, 6));
    if (py::cast<bool>(c.global("is_regressor")(estimator))) {
        vt::F64Array base = vt::as_f64_flat(self.attr("pred_base"));
        // Rows are ranked by point prediction and the same order is applied to all three vectors,
        // so each x position shows one row. As q is the same for every row, the curves run
        // parallel.
        const std::vector<std::int64_t> order = kernels::stable_argsort(vec(base));
        const auto n = static_cast<std::ptrdiff_t>(order.size());
        py::object x = c.global("range")(n);
        for (const char *name : {"pred_up", "pred_base", "pred_low"}) {
            vt::F64Array v = vt::as_f64_flat(self.attr(name));
            // gather reads at the positions in `order`, which go up to n - 1, and the attributes
            // can be replaced from Python after fit, so the lengths are compared again.
            if (v.size() != n)
                throw py::value_error(std::string(name) + " and pred_base differ in length");
            py::array_t<double> sorted(n);
            kernels::gather(vec(v), order.data(), n, sorted.mutable_data());
            plt.attr("plot")(x, sorted);
        }
    } else if (py::cast<bool>(c.global("is_classifier")(estimator))) {
        py::list categories;
        categories.append("0");
        categories.append("1");
        categories.append("uncertain");
        py::list heights;
        // The heights follow the order of the labels above: "0", "1", "uncertain".
        heights.append(py::len(self.attr("pred_0")));
        heights.append(py::len(self.attr("pred_1")));
        heights.append(py::len(self.attr("pred_uncertain")));
        plt.attr("bar")(categories, heights);
    }
    return py::none();
}

}  // namespace

void register_reliability_without_uncertain(py::module_ &m) {
    vt::ClassBuilder(m, "Reliability_without_uncertain")
        .method("__init__", {"self", "estimator", {"significance_level", py::float_(0.95)}}, init)
        .method("fit", {"self", "test_x", "test_y"}, fit)
        .method("plot", {"self"}, vt::chart(plot))
        .build();
}

}  // namespace trustband
