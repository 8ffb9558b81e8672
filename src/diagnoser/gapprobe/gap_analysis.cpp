// The detector base: score set-up, the per-test-row gap to the nearest
// training rows, and the train/test statistics of every region a search
// found, kept when their own gap passes the signed threshold test.
#include "common.hpp"
#include "detector.hpp"
#include "gap_kernels.hpp"

#include <slicing/membership.hpp>
#include <slicing/region_order.hpp>
#include <slicing/region_table.hpp>
#include <slicing/scores.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace gapprobe {

namespace sl = vantrel::slicing;

namespace {

// For mode "Overfit" this gives "No Overfit regions detected." It is returned in place of a table,
// so callers of the analysis must be ready for either a string or a table.
py::str no_regions_message(py::handle self) {
    py::object text = py::str("No ") + self.attr("mode") + py::str(" regions detected.");
    return py::str(text);
}

// The region table of the stored records, bounds headed by the features'
// names and by the bracket that closes them, as the analysis closed them.
py::object region_table(const vt::Call &c, py::handle self, py::list records) {
    // Works purely from attributes that an earlier analysis left on self: fidx, feature_names,
    // score_name and the stored region layout. The layout must therefore be stored before this is
    // called.
    py::list fidx = py::list(self.attr("fidx"));
    py::object names = self.attr("feature_names");
    const bool two = py::len(fidx) != 1;
    py::object second = two ? py::object(names[fidx[1]]) : py::object(py::none());
    return sl::region_table(c, records, two, names[fidx[0]], second, vt::str(self.attr("score_name")),
                            sl::stored_region_layout(self, records));
}

// Refuses, before any model is fitted or asked, what would otherwise fail
// deep inside the libraries or give a silently wrong table.
void check_analysis_inputs(const vt::Call &c, py::handle self, py::handle train_x, py::handle train_y,
                           py::handle test_x, py::handle test_y, py::handle fnames) {
    py::object np = c.global("np");
    // Returns the shape so that the later checks can compare columns and rows without asking
    // again; a flat vector is refused here, since shape[1] would not exist.
    auto dims = [&](py::handle a, const char *what) {
        py::tuple shape = np.attr("shape")(a);
        if (shape.size() != 2)
            throw py::value_error(std::string(what) + " must be a two-dimensional array of rows by features, got " +
                                  std::to_string(shape.size()) + " dimension(s)");
        return shape;
    };
    py::tuple trs = dims(train_x, "train_x"), tes = dims(test_x, "test_x");
    if (!compare(trs[1], tes[1], Py_EQ))
        throw py::value_error("train_x and test_x must have the same columns, got " + vt::str(trs[1]) + " and " +
                              vt::str(tes[1]));
    auto same_rows = [&](py::tuple xs, py::handle y, const char *xn, const char *yn) {
        py::ssize_t ny = row_count(c, y);
        if (ny != xs[0].cast<py::ssize_t>())
            throw py::value_error(std::string(yn) + " has " + std::to_string(ny) + " rows but " + xn + " has " +
                                  vt::str(xs[0]));
    };
    // Empty inputs are refused before the neighbour search and before the mean of the training
    // scores that the threshold may be derived from.
    for (auto [shape, name] : {std::pair<py::tuple, const char *>{trs, "train_x"}, {tes, "test_x"}})
        if (shape[0].cast<py::ssize_t>() == 0)
            throw py::value_error(std::string(name) + " has no rows");
    same_rows(trs, train_y, "train_x", "train_y");
    same_rows(tes, test_y, "test_x", "test_y");
    // A row cannot have more neighbours than there are training rows: with 4 training rows,
    // n_neighbors=4 passes and 5 is refused.
    py::object k = self.attr("n_neighbors");
    if (compare(k, trs[0], Py_GT))
        throw py::value_error("n_neighbors=" + vt::str(k) + " is larger than the number of training rows (" +
                              vt::str(trs[0]) + ")");
    // A Python string is itself a sequence, so "X0" could otherwise be taken for the two names "X"
    // and "0".
    if (py::isinstance<py::str>(fnames))
        throw py::type_error("fnames must be a list of one or two feature names, got the string " +
                             std::string(py::repr(fnames)));
    // The result is dropped on purpose: the call is made so that names which cannot be resolved
    // fail now, before the estimator is asked. The search resolves them again for its own use.
    feature_positions(settled_feature_names(c, self.attr("feature_names"), test_x), fnames);
}

// A content fingerprint of a numeric array: shape and the bits of every
// value, so that a later analysis can tell whether the neighbour search it
// kept was made on the very same rows.
py::tuple rows_fingerprint(py::handle x) {
    vt::F64Array a = vt::as_f64(x);
    // Each step mixes one value's bits in and then multiplies, so the order of the values counts.
    // Unsigned 64-bit arithmetic wraps round by definition, which makes the overflow harmless.
    std::uint64_t h = 1469598103934665603ull;
    const py::ssize_t rows = a.shape(0), cols = a.ndim() > 1 ? a.shape(1) : 1;
    for (py::ssize_t j = 0; j < cols; ++j) {
        vt::VecView v = a.ndim() > 1 ? vt::column(a, j) : vt::view(a);
        for (py::ssize_t i = 0; i < rows; ++i) {
            double d = v[i];
            std::uint64_t bits;
            // Bits are compared, not numbers, so 0.0 and -0.0 count as different. Such a mismatch
            // only costs a fresh neighbour search.
            std::memcpy(&bits, &d, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    // The shape is part of the key because the hash sees one run of values: a 2 by 3 and a 3 by 2
    // array with the same run would otherwise look alike.
    return py::make_tuple(rows, cols, py::int_(h));
}

// Both sides are flattened before scoring. A target column of shape (n, 1) against predictions of
// shape (n,) would broadcast to an n by n result instead of one score per row.
py::object scores_of(const vt::Call &c, py::handle self, py::handle y, py::handle x) {
    py::object np = c.global("np");
    py::object pred = self.attr("estimator").attr("predict")(x);
    return self.attr("scoring")(np.attr("ravel")(y), np.attr("ravel")(pred));
}

// The score function must give one score per row, not a single average. The length matters beyond
// this check, since neighbour_gap reads the training scores through a bare pointer and trusts
// n_train as their number.
vt::F64Array score_vector(py::handle scores, py::ssize_t rows, const char *side) {
    vt::F64Array a = vt::as_f64_flat(scores);
    if (a.shape(0) != rows)
        throw py::value_error(std::string("the score function returned ") + std::to_string(a.shape(0)) +
                              " scores for " + std::to_string(rows) + " " + side + " rows");
    return a;
}

}  // namespace

py::object init_detector(vt::Call &c) {
    py::object self = c.self();
    py::object estimator = c.arg("estimator"), feature_names = c.arg("feature_names"), mode = c.arg("mode"), threshold_ratio = c.arg("threshold_ratio"), threshold = c.arg("threshold"),
               n_neighbors = c.arg("n_neighbors"), min_support = c.arg("min_support"), score_config = c.arg("score_config");
    self.attr("mode") = mode;
    self.attr("estimator") = estimator;
    self.attr("feature_names") = feature_names;
    self.attr("threshold") = threshold;
    self.attr("n_neighbors") = n_neighbors;
    self.attr("min_support") = min_support;
    self.attr("score_config") = score_config;
    py::object globals = c.function().attr("__globals__");
    // A score_config given by the caller wins over the estimator's kind and must hold score_name,
    // greater_is_better and score_func. Otherwise regressors get a squared error, where lower is
    // better (-1), and classifiers an equality score, where higher is better (+1).
    if (!score_config.is_none()) {
        self.attr("score_name") = score_config["score_name"];
        self.attr("_sign") = py::int_(truthy(score_config["greater_is_better"]) ? 1 : -1);
        self.attr("scoring") = score_config["score_func"];
    } else if (truthy(c.global("is_regressor")(estimator))) {
        self.attr("score_name") = py::str("MSE");
        self.attr("_sign") = py::int_(-1);
        self.attr("scoring") = sl::make_squared_error_score(globals);
    } else if (truthy(c.global("is_classifier")(estimator))) {
        self.attr("score_name") = py::str("ACC");
        self.attr("_sign") = py::int_(1);
        self.attr("scoring") = sl::make_equality_score(globals);
    }
    // An estimator of neither kind leaves _sign unset: this lookup raises.
    py::object sign = self.attr("_sign");
    // After this step sign * gap <= sign * threshold is the test for both modes. Accuracy with
    // "Overfit" gives +1, so low gaps are sought; squared error with "Overfit" gives -1, so high
    // gaps are sought. The other mode reverses each.
    sign = sign * py::int_(compare(mode, py::str("Overfit"), Py_EQ) ? 1 : -1);
    self.attr("_sign") = sign;
    // The ratio is inverted where low gaps are sought, so that ratio - 1 becomes negative. A ratio
    // of 1.25 turns into 0.8, and a mean training accuracy of 0.9 then gives a threshold of -0.18.
    // With a negative sign 1.25 stays, and a mean training error of 0.4 gives +0.1. A ratio of
    // zero is never divided by.
    if (compare(sign, py::int_(0), Py_GT) && compare(threshold_ratio, py::int_(0), Py_GT))
        self.attr("threshold_ratio") = py::int_(1) / threshold_ratio;
    else
        self.attr("threshold_ratio") = threshold_ratio;
    return py::none();
}

// The order of the steps is fixed: scores, neighbours, gap per test row, threshold, then the
// search through self.fit, and last the real train and test statistics of each region found. The
// result is a region table, or a message string when no region survives.
py::object analyze_gaps(vt::Call &c) {
    py::object self = c.self();
    py::object train_x = sl::plain_rows(c.arg("train_x")), train_y = sl::plain_rows(c.arg("train_y")), test_x = sl::plain_rows(c.arg("test_x")),
               test_y = sl::plain_rows(c.arg("test_y")), fnames = c.arg("fnames");
    py::object np = c.global("np");
    py::list kept;
    // Emptied before the checks below, so that a failure from here on does not leave the records
    // of an earlier analysis for summarize_detection to show.
    self.attr("detected_region_stats") = py::list();
    sl::require_count(self.attr("n_neighbors"), "n_neighbors");
    check_analysis_inputs(c, self, train_x, train_y, test_x, test_y, fnames);
    sl::require_finite_targets(np, train_y, "train_y");
    sl::require_finite_targets(np, test_y, "test_y");

    // A frame the caller gave is predicted as a frame where the estimator
    // was fitted on its column names, as its values where it was fitted on
    // an array.
    py::object given_test_x = sl::rows_to_predict(self.attr("estimator"), c.arg("test_x"), test_x);
    py::object given_train_x = sl::rows_to_predict(self.attr("estimator"), c.arg("train_x"), train_x);
    py::object test_score = scores_of(c, self, test_y, given_test_x);
    self.attr("test_score") = test_score;
    py::object train_score = scores_of(c, self, train_y, given_train_x);
    self.attr("train_score") = train_score;

    // Both score vectors are checked before any mean is taken. A single NaN among the training
    // scores would make a derived threshold NaN, and since comparisons with NaN are false, every
    // region would silently be dropped.
    sl::require_finite_scores(np, test_score, self.attr("score_name"), "test");
    sl::require_finite_scores(np, train_score, self.attr("score_name"), "training");

    // The neighbour search dominates an analysis; the front analyses the same
    // rows again for every feature asked, so the search is kept with a
    // fingerprint of the rows it was made on and reused while they match.
    py::tuple key = py::make_tuple(self.attr("n_neighbors"), rows_fingerprint(train_x), rows_fingerprint(test_x));
    // The attribute does not exist before the first search, hence the default of None.
    py::object kept_search = py::getattr(self, "_neighbour_search", py::none());
    py::object found_rows;
    if (!kept_search.is_none() && key.equal(kept_search[py::int_(0)])) {
        self.attr("neigh") = kept_search[py::int_(1)];
        found_rows = kept_search[py::int_(2)];
    } else {
        // Rows a kept search was made on were checked when it was made.
        require_neighbour_columns(c, train_x, self.attr("feature_names"), "train_x");
        require_neighbour_columns(c, test_x, self.attr("feature_names"), "test_x");
        py::object neigh = c.global("NearestNeighbors")(py::arg("n_neighbors") = self.attr("n_neighbors"));
        neigh.attr("fit")(train_x);
        self.attr("neigh") = neigh;
        // kneighbors returns distances first and row positions second; only the positions into
        // train_x are needed here.
        py::tuple found = neigh.attr("kneighbors")(test_x);
        found_rows = found[1];
        self.attr("_neighbour_search") = py::make_tuple(key, neigh, found_rows);
    }
    using IndexArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    // neighbour_gap steps through the positions as i * k + j, so they must be 64-bit integers in
    // one contiguous row-major block, whatever integer type and layout the search returned.
    IndexArray indices = IndexArray::ensure(found_rows);
    if (!indices)
        throw py::error_already_set();

    py::ssize_t n_test = row_count(c, test_x), n_train = row_count(c, train_x);
    vt::F64Array ts = score_vector(test_score, n_test, "test");
    vt::F64Array trs = score_vector(train_score, n_train, "training");
    py::array_t<double> diff(n_test);
    try {
        // With two neighbours, a test row scoring 0 whose neighbours score 1 and 0 gets a gap of 0
        // - 0.5 = -0.5.
        neighbour_gap(vt::view(ts), trs.data(), n_train, indices.data(), indices.shape(1), diff.mutable_data());
    } catch (const std::out_of_range &e) {
        throw py::index_error(e.what());
    }

    // This must be settled before fit, because the histogram search multiplies the threshold by
    // the sign and fails on None. A ratio of 1.2 and a mean training error of 0.5 give 0.1. A
    // threshold that is already set is left as it is.
    if (self.attr("threshold").is_none())
        self.attr("threshold") = (py::object(self.attr("threshold_ratio")) - py::int_(1)) * np.attr("mean")(train_score);

    // Finite scores can still overflow when subtracted, as 1e308 - (-1e308) does. One infinite gap
    // would spoil the mean of every bin it falls into.
    for (py::ssize_t i = 0; i < n_test; ++i)
        if (!std::isfinite(diff.data()[i]))
            throw py::value_error("The gaps between test and training " + vt::str(self.attr("score_name")) +
                                  " scores overflowed to infinity or NaN; rescale the targets (or the score) first.");
    // The call goes through the Python attribute, so the derived detector's own search runs, with
    // the gaps in the place of y. It has to leave fidx and detected_region on self, which the code
    // below reads.
    self.attr("fit")(test_x, diff, fnames);

    py::list fidx = py::list(self.attr("fidx"));
    const bool two = py::len(fidx) != 1;
    // These arrays must stay alive as long as the column views and box rows below, which only
    // refer to their values.
    vt::F64Array tx = vt::as_f64(test_x), trx = vt::as_f64(train_x);
    // With one feature, j2 and the second pair of views are mere placeholders and are not read.
    py::ssize_t j1 = fidx[0].cast<py::ssize_t>(), j2 = two ? fidx[1].cast<py::ssize_t>() : 0;
    vt::VecView test1 = vt::column(tx, j1), train1 = vt::column(trx, j1);
    vt::VecView test2 = two ? vt::column(tx, j2) : vt::VecView{}, train2 = two ? vt::column(trx, j2) : vt::VecView{};

    py::object s = self.attr("score_name");
    // With score name MSE the record keys are "test_MSE All" for the scores of the region's rows
    // and "test_MSE" for their mean, and likewise for train.
    py::object test_all = py::str("test_") + s + py::str(" All"), test_mean = py::str("test_") + s;
    py::object train_all = py::str("train_") + s + py::str(" All"), train_mean = py::str("train_") + s;
    const double sign = to_double(self.attr("_sign")), threshold = to_double(self.attr("threshold"));
    py::object copy = c.global("copy");
    py::object estimator = self.attr("estimator"), scoring = self.attr("scoring");

    // Keeps a record together with its gap and its closure, because the regions are reordered
    // later and all three must move as one.
    struct Kept {
        py::object record;
        double gap;
        sl::RegionClosure closure;
    };
    std::vector<Kept> retained;
    py::list regions = self.attr("detected_region");
    const size_t n_regions = py::len(regions);
    sl::BoxRows<vt::VecView> test_boxes(test1, two ? &test2 : nullptr, n_regions);
    sl::BoxRows<vt::VecView> train_boxes(train1, two ? &train2 : nullptr, n_regions);
    for (py::handle region : regions) {
        // The statistics are added to a copy, so that the entries of detected_region do not gain
        // these extra columns.
        py::object record = copy(region);
        sl::RegionBox box;
        box.two = two;
        box.lb1 = to_double(region["lb1"]);
        box.ub1 = to_double(region["ub1"]);
        if (two) {
            box.lb2 = to_double(region["lb2"]);
            box.ub2 = to_double(region["ub2"]);
        }
        // The closure is decided on the test rows, the ones the search ran on, and then applied to
        // both sides. Train and test statistics thus describe the same interval with the same
        // closed or open ends.
        sl::RegionClosure closure = test_boxes.closure(box);
        auto train_rows = train_boxes.positions(box, closure);
        auto test_rows = test_boxes.positions(box, closure);

        // A side without rows is never handed to the estimator: no scores, mean NaN.
        auto side = [&](const std::vector<std::int64_t> &rows, py::handle y, py::handle x, py::object &all,
                        py::object &mean) {
            if (rows.empty()) {
                all = py::list();
                mean = np.attr("nan");
                return;
            }
            // The estimator predicts the region's rows afresh, from the same form of the data
            // (frame or plain values) that was used for the overall scores.
            py::object pos = positions_array(rows);
            all = scoring(take_rows(c, y, pos), estimator.attr("predict")(take_rows(c, x, pos)));
            mean = np.attr("mean")(all);
        };
        py::object te_all, te_mean, tr_all, tr_mean;
        side(test_rows, test_y, given_test_x, te_all, te_mean);
        record["#Train"] = py::int_(train_rows.size());
        record["#Test"] = py::int_(test_rows.size());
        record[test_all] = te_all;
        record[test_mean] = te_mean;
        side(train_rows, train_y, given_train_x, tr_all, tr_mean);
        record[train_all] = tr_all;
        record[train_mean] = tr_mean;
        py::object gap = te_mean - tr_mean;
        double g = to_double(gap);
        // The search judged gaps to the nearest training rows; this judges the difference between
        // the two region means, so a region found there can still fail here. With sign -1 and
        // threshold 0.1, a gap of 0.15 passes (-0.15 <= -0.1) and one of 0.05 does not. A side
        // without rows makes the gap NaN.
        if (sign * g <= sign * threshold) {  // NaN never passes
            record["Gap"] = gap;
            retained.push_back({record, g, closure});
        }
    }
    // detected_region_stats is still the empty list set at the start, so summarize_detection will
    // report the same message.
    if (retained.empty())
        return no_regions_message(self);
    std::vector<double> gaps;
    for (const Kept &k : retained)
        gaps.push_back(k.gap);
    std::vector<sl::RegionClosure> closed;
    // Records and closures are appended in one loop, so that entry i of one belongs to entry i of
    // the other when the layout is built.
    for (size_t i : sl::order_by_gap(gaps)) {
        kept.append(retained[i].record);
        closed.push_back(retained[i].closure);
    }
    self.attr("detected_region_stats") = kept;
    // The layout has to be stored before the table is made, since region_table reads it back from
    // self.
    sl::store_region_layout(self, sl::region_layout(tx, trx, fidx, kept, &closed), train_x);
    return region_table(c, self, kept);
}

py::object summarize_detection(vt::Call &c) {
    py::object self = c.self();
    // Nothing sets this attribute before analyze, so its absence means that no analysis was
    // started. An empty list, in contrast, means that no region was kept.
    if (!py::hasattr(self, "detected_region_stats"))
        sl::raise_not_fitted(self, "analyze");
    py::list stats = py::list(self.attr("detected_region_stats"));
    py::dict out;
    out["threshold"] = self.attr("threshold");
    out["score_name"] = self.attr("score_name");
    // The table is rebuilt from the stored records and layout, without asking the estimator again;
    // "regions" holds the message string when there are none.
    out["regions"] = stats.empty() ? py::object(no_regions_message(self)) : region_table(c, self, stats);
    return out;
}

}  // namespace gapprobe
