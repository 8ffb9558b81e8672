// The histogram search: bins of one feature tested on their mean gap,
// touching detected bins merged, small intervals dropped; two features by
// searching the second feature inside every bin of the first.
#include "common.hpp"
#include "detector.hpp"
#include "gap_kernels.hpp"

#include <slicing/intervals.hpp>
#include <slicing/membership.hpp>
#include <slicing/pairwise_mean.hpp>

#include <cmath>

namespace gapprobe {

namespace sl = vantrel::slicing;

namespace {

// Read from fidx, which fit must have set before any search method runs. While fit2d calls fit1d
// for a single bin, fidx still holds two features, and that is how the inner calls know to treat
// their interval as bounds of the second feature.
bool one_feature_mode(py::handle self) { return py::len(self.attr("fidx")) == 1; }

// The edges a search cuts x into: n_bins equal-width bins when x has more
// distinct values than n_bins, else one bin per distinct value; empty for
// fewer than two distinct values.
py::object bin_edges(const vt::Call &c, py::handle self, py::handle x, const vt::VecView &xv, py::handle lo,
                     py::handle hi) {
    py::object np = c.global("np");
    py::object n_bins = self.attr("n_bins");
    sl::require_count(n_bins, "n_bins");
    std::vector<double> distinct;
    // Undecided is the starting point, so that an n_bins which is not a Python int, such as a
    // numpy integer, goes through np.unique below.
    Distinct kind = Distinct::Undecided;
    if (PyLong_Check(n_bins.ptr())) {
        std::ptrdiff_t limit = n_bins.cast<std::ptrdiff_t>();
        if (limit >= 0)
            kind = few_distinct_values(xv, limit, distinct);
    }
    // numpy settles what the quick count could not, including columns with NaN. Only a count above
    // n_bins is Many: with n_bins=10, ten distinct values get a bin each, while eleven lead to ten
    // equal-width bins.
    if (kind == Distinct::Undecided) {
        vt::F64Array u = vt::as_f64(np.attr("unique")(x));
        kind = compare(py::int_(u.shape(0)), n_bins, Py_GT) ? Distinct::Many : Distinct::Few;
        distinct.assign(u.data(), u.data() + u.shape(0));
    }
    if (kind == Distinct::Many) {
        // n_bins bins need n_bins + 1 edges: five bins from 0 to 10 start out as 0, 2, 4, 6, 8,
        // 10.
        vt::F64Array spaced = vt::as_f64_flat(np.attr("linspace")(lo, hi, n_bins + py::int_(1)));
        std::vector<double> edges(spaced.data(), spaced.data() + spaced.size());
        sl::settle_edges_on_values(edges, xv);
        return py::array_t<double>(static_cast<py::ssize_t>(edges.size()), edges.data());
    }
    // The distinct values 1, 2 and 4 give the edges 0.5, 1.5, 3 and 5. The outer edges lie beyond
    // the data, which is why the searches clip region bounds to the data range afterwards.
    if (distinct.size() > 1) {
        std::vector<double> e = per_value_edges(distinct.data(), static_cast<std::ptrdiff_t>(distinct.size()));
        return py::array_t<double>(static_cast<py::ssize_t>(e.size()), e.data());
    }
    // A constant column cannot be cut. Callers take the empty array as a sign to return no
    // regions.
    return np.attr("array")(py::list());
}

// True when `name` on self is this module's own native method, so that the
// one-pass search gives exactly what calling it bin by bin would.
bool own_method(py::handle self, const char *name, const char *qualname) {
    // A subclass or instance that replaces the method makes this false, and the search then calls
    // the replacement for each bin.
    return vt::is_own_native_method(self, name, "vantrel.diagnoser.gapprobe", qualname);
}

// The keys are a contract: the search reads lb1 to ub2 back from these records, and analyze_gaps
// does the same when it rebuilds each region's box.
py::dict region_record(py::handle lb1, py::handle ub1) {
    py::dict r;
    r["lb1"] = lb1;
    r["ub1"] = ub1;
    return r;
}

py::dict region_record(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
    py::dict r = region_record(lb1, ub1);
    r["lb2"] = lb2;
    r["ub2"] = ub2;
    return r;
}

// max(a, b) and min(a, b) as the interpreter picks: the first on a tie.
py::object larger(py::handle a, py::handle b) {
    // The first argument also wins when the comparison is false because of a NaN. The handles are
    // only borrowed, so the result takes a reference of its own.
    return py::reinterpret_borrow<py::object>(compare(b, a, Py_GT) ? b : a);
}
py::object smaller(py::handle a, py::handle b) {
    return py::reinterpret_borrow<py::object>(compare(b, a, Py_LT) ? b : a);
}

}  // namespace

py::object init_histogram_detector(vt::Call &c) {
    py::object self = c.self();
    // The base initializer settles the scoring, the sign and the ratio; n_bins is this class's own
    // addition and is read later by bin_edges.
    c.global("BaseDetector").attr("__init__")(
        self, py::arg("estimator") = c.arg("estimator"), py::arg("feature_names") = c.arg("feature_names"), py::arg("mode") = c.arg("mode"),
        py::arg("n_neighbors") = c.arg("n_neighbors"), py::arg("threshold_ratio") = c.arg("threshold_ratio"), py::arg("threshold") = c.arg("threshold"),
        py::arg("min_support") = c.arg("min_support"), py::arg("score_config") = c.arg("score_config"));
    self.attr("n_bins") = c.arg("n_bins");
    return py::none();
}

// get_index: positions of the rows of x inside one interval, ascending.
py::object rows_in_interval(vt::Call &c) {
    // With two features, x holds only the second feature's values for rows already inside one bin
    // of the first. Only lb2 and ub2 are tested then; lb1 and ub1 are passed along but do not
    // select rows.
    const bool one = one_feature_mode(c.self());
    vt::F64Array x = vt::as_f64(c.arg("x"));
    double lb = to_double(one ? c.arg("lb1") : c.arg("lb2"));
    double ub = to_double(one ? c.arg("ub1") : c.arg("ub2"));
    return positions_array(sl::interval_positions(vt::view(x), lb, ub, truthy(c.arg("right"))));
}

// evaluate_slice: the bin as a one-element list when its mean gap passes the
// signed threshold test, else an empty list.
py::object test_slice(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x"), y = c.arg("y"), lb1 = c.arg("lb1"), ub1 = c.arg("ub1"), lb2 = c.arg("lb2"), ub2 = c.arg("ub2"), right = c.arg("right");
    // The call goes through self, so a replaced get_index is honoured. Its answer may then be
    // anything, which is why the positions are checked before they are used as raw indices.
    py::object idx = self.attr("get_index")(x, lb1, ub1, lb2, ub2, right);
    sl::require_positions(self, idx);
    using Positions = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    Positions pos = Positions::ensure(idx);
    if (!pos)
        throw py::error_already_set();
    py::list out;
    // An empty bin has no mean and is never reported.
    if (pos.size() == 0)
        return out;
    vt::F64Array ya = vt::as_f64_flat(y);
    std::vector<double> scratch;
    const std::int64_t *p = pos.data();
    // Every position is checked before mean_at reads the values through a pointer. Negative
    // positions are refused, not counted from the end as numpy would.
    for (py::ssize_t i = 0; i < pos.size(); ++i)
        if (p[i] < 0 || p[i] >= ya.shape(0))
            throw py::index_error("index " + std::to_string(p[i]) + " is out of bounds for y of size " +
                                  std::to_string(ya.shape(0)));
    double score = sl::mean_at(ya.data(), p, pos.size(), scratch);
    py::object sign = self.attr("_sign");
    // The sign lets one comparison serve both directions: with sign -1, threshold 0.1 and a mean
    // gap of 0.3, -0.3 <= -0.1 holds and the bin is reported. A threshold that is still None
    // raises here.
    py::object lhs = sign * py::float_(score);
    py::object rhs = sign * self.attr("threshold");
    if (compare(lhs, rhs, Py_LE))
        out.append(one_feature_mode(self) ? region_record(lb1, ub1) : region_record(lb1, ub1, lb2, ub2));
    return out;
}

// fit1d in one pass over the rows: every bin's count and mean gap at once,
// then the supports of the merged intervals.  Taken only when the bin test
// and the row selection are this class's own, so it answers exactly as the
// bin-by-bin form below.  Returns a null object when it does not apply.
py::object search_one_feature_in_one_pass(const vt::Call &c, py::handle self, py::handle x, py::handle y,
                                          py::handle lb1, py::handle ub1, py::handle lb2, bool one) {
    // Bounds for a second feature in one-feature mode are left to the general path, which chooses
    // the form of its records by lb2.
    if (one && !lb2.is_none())
        return py::object();
    if (!own_method(self, "evaluate_slice", "HistogramDetector.evaluate_slice") ||
        !own_method(self, "get_index", "HistogramDetector.get_index"))
        return py::object();
    vt::F64Array xa = vt::as_f64(x), ya = vt::as_f64_flat(y);
    // Shapes that do not fit the one-pass form are not refused here; the null result leaves them
    // to the bin-by-bin path and its own errors.
    if (xa.ndim() != 1 || xa.shape(0) == 0 || ya.shape(0) != xa.shape(0))
        return py::object();
    vt::VecView xv = vt::view(xa), yv = vt::view(ya);
    const auto range = sl::column_range(xv);
    const double lbold = range.first, ubold = range.second;
    if (std::isnan(lbold))
        return py::object();
    py::float_ lo(lbold), hi(ubold);
    py::object edges = bin_edges(c, self, x, xv, lo, hi);
    vt::F64Array ea = vt::as_f64(edges);
    py::list found;
    if (ea.shape(0) == 0)
        return py::make_tuple(found, edges);
    std::vector<double> e(ea.data(), ea.data() + ea.shape(0));
    // Only an upper edge equal to the largest value closes its bin; with
    // rising edges that can only be the last one.
    bool rising = true;
    // bin_totals relies on strictly rising edges and scales by their total width. A range too
    // narrow for floating point to separate can repeat an edge, and such a column takes the slower
    // path.
    for (size_t i = 0; i + 1 < e.size(); ++i)
        rising = rising && e[i] < e[i + 1];
    if (!rising)
        return py::object();
    // The last bin is closed only when its edge is the largest value itself. With per-value edges,
    // such as 5 for a largest value of 4, it stays half-open and still holds every row.
    std::vector<BinTotals> bins = bin_totals(xv, yv, e, ubold == e.back());

    std::vector<sl::Interval> detected;
    py::object sign = self.attr("_sign");
    double sign_d = 0, rhs = 0;
    bool ready = false;
    for (size_t i = 0; i < bins.size(); ++i) {
        // The mean of an empty bin stays at 0, which would pass the test below whenever sign *
        // threshold is not negative, so these bins must be skipped.
        if (bins[i].count == 0)
            continue;
        if (!ready) {  // sign * threshold fails here, as the bin test would, when no threshold is set
            rhs = to_double(sign * self.attr("threshold"));
            sign_d = to_double(sign);
            ready = true;
        }
        if (sign_d * bins[i].mean <= rhs)
            detected.emplace_back(e[i], e[i + 1]);
    }
    if (detected.empty())
        return py::make_tuple(found, edges);
    py::object min_support = self.attr("min_support");
    // Support is tested after merging: touching bins [0, 2) and [2, 4) with 15 rows each become
    // [0, 4) with 30 rows and meet a min_support of 30, though neither would alone.
    for (const sl::Interval &iv : sl::merge_touching_intervals(detected)) {
        std::ptrdiff_t support = sl::interval_count(xv, iv.first, iv.second, ubold == iv.second);
        if (!compare(min_support, py::int_(support), Py_LE))
            continue;
        // Clipping comes after counting. An interval [3, 5) over data that ends at 4 is reported
        // as 3 to 4, but counting with the half-open [3, 4) would lose the rows equal to 4.
        py::float_ cl(lbold > iv.first ? lbold : iv.first), cu(ubold < iv.second ? ubold : iv.second);
        found.append(one ? region_record(cl, cu) : region_record(lb1, ub1, cl, cu));
    }
    return py::make_tuple(found, edges);
}

// fit1d: (regions, edges) of the search over the values x.
py::object search_one_feature(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x"), y = c.arg("y"), lb1 = c.arg("lb1"), ub1 = c.arg("ub1"), lb2 = c.arg("lb2"), ub2 = c.arg("ub2");
    py::object np = c.global("np");
    const bool one = one_feature_mode(self);
    // A null object means the one-pass form does not apply; a search that merely found nothing
    // still returns a tuple and ends here.
    py::object fast = search_one_feature_in_one_pass(c, self, x, y, lb1, ub1, lb2, one);
    if (fast)
        return fast;
    py::object lbold = np.attr("min")(x), ubold = np.attr("max")(x);
    vt::F64Array xa = vt::as_f64_flat(x);
    py::object edges = bin_edges(c, self, x, vt::view(xa), lbold, ubold);
    vt::F64Array e = vt::as_f64(edges);
    py::list found;
    if (e.shape(0) == 0)
        return py::make_tuple(found, edges);

    const double top = to_double(ubold);
    // Looked up on self, so that a replaced bin test takes part in the search.
    py::object evaluate = self.attr("evaluate_slice");
    std::vector<sl::Interval> detected;
    for (py::ssize_t i = 0; i + 1 < e.shape(0); ++i) {
        py::float_ lo(e.at(i)), hi(e.at(i + 1));
        // The bin goes into the first or second pair of bounds to suit the mode. In two-feature
        // mode this leaves lb2 set after the loop, which the merging step below uses to tell the
        // two cases apart.
        if (one) {
            lb1 = lo;
            ub1 = hi;
        } else {
            lb2 = lo;
            ub2 = hi;
        }
        // right is true only for a bin whose upper edge is the largest value; otherwise the rows
        // holding that value would belong to no bin.
        py::list hit = evaluate(x, y, lb1, ub1, lb2, ub2, py::arg("right") = py::bool_(top == e.at(i + 1)));
        // Bounds are taken from the returned records, not from the bin, so a replaced
        // evaluate_slice may report intervals of its own.
        for (py::handle rec : hit)
            detected.emplace_back(to_double(rec[one ? "lb1" : "lb2"]), to_double(rec[one ? "ub1" : "ub2"]));
    }
    if (detected.empty())
        return py::make_tuple(found, edges);

    py::object get_index = self.attr("get_index");
    py::object min_support = self.attr("min_support");
    for (const sl::Interval &iv : sl::merge_touching_intervals(detected)) {
        py::float_ l(iv.first), u(iv.second);
        py::object right = py::bool_(top == iv.second);
        // Rows are selected with the unclipped merged bounds; the clipping for the report follows
        // only once the support is known.
        py::object rows = lb2.is_none() ? get_index(x, l, u, lb2, ub2, py::arg("right") = right)
                                        : get_index(x, lb1, ub1, l, u, py::arg("right") = right);
        sl::require_positions(self, rows);
        if (!compare(min_support, py::int_(py::len(rows)), Py_LE))
            continue;
        py::object cl = larger(l, lbold), cu = smaller(u, ubold);
        found.append(lb2.is_none() ? region_record(cl, cu) : region_record(lb1, ub1, cl, cu));
    }
    return py::make_tuple(found, edges);
}

// fit2d: (regions, first-feature edges, per-bin second-feature edges).
py::object search_two_features(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x"), y = c.arg("y");
    py::object np = c.global("np");
    py::list fidx = py::list(self.attr("fidx"));
    py::object c1 = column_object(c, x, fidx[0].cast<py::ssize_t>());
    py::object c2 = column_object(c, x, fidx[1].cast<py::ssize_t>());
    py::list regions;
    vt::F64Array c1a = vt::as_f64(c1);
    vt::VecView c1v = vt::view(c1a);
    const auto range = sl::column_range(c1v);
    py::object lo = py::float_(range.first), hi = py::float_(range.second);
    py::object edges = bin_edges(c, self, c1, c1v, lo, hi);
    vt::F64Array e = vt::as_f64(edges);
    // Three parts are returned even when the first feature is constant, because fit unpacks three.
    if (e.shape(0) == 0)
        return py::make_tuple(regions, edges, np.attr("array")(py::list()));

    py::list bin_stats, bins2d;
    // Stored before it is filled: self holds the same list object, so the entries appended in the
    // loop below appear there as well.
    self.attr("bin_stats") = bin_stats;
    const py::ssize_t n_bins = e.shape(0) - 1;
    std::vector<double> edge_values(e.data(), e.data() + e.shape(0));
    std::vector<std::int64_t> bin_of_row(static_cast<size_t>(c1v.size));
    // Each row lands in exactly one bin. With edges 0, 2, 4 and 6, the value 2 goes to bin 1, and
    // 6 goes to the last bin, 2, although the other bins leave out their upper edge.
    digitize(c1v, edge_values, bin_of_row.data());
    auto members = rows_by_bin(bin_of_row.data(), c1v.size, n_bins);

    vt::F64Array v2 = vt::as_f64(c2), ya = vt::as_f64_flat(y);
    // The row positions of a bin index both the second column and y, so the two lengths must agree
    // before the loop reads them.
    if (ya.shape(0) != v2.shape(0))
        throw py::value_error("y has " + std::to_string(ya.shape(0)) + " values but x has " +
                              std::to_string(v2.shape(0)) + " rows");
    vt::VecView v2v = vt::view(v2), yv = vt::view(ya);
    py::object fit1d = self.attr("fit1d");
    for (py::ssize_t b = 0; b < n_bins; ++b) {
        py::object lb = larger(py::float_(e.at(b)), lo), ub = smaller(py::float_(e.at(b + 1)), hi);
        const auto &rows = members[static_cast<size_t>(b)];
        py::dict stats;
        stats["lb1"] = lb;
        stats["ub1"] = ub;
        // A bin without rows still adds one entry to bin_stats and one to bins2d, so that index b
        // means the same first-feature bin in both lists.
        if (rows.empty()) {
            stats["lb2"] = np.attr("nan");
            stats["ub2"] = np.attr("nan");
            stats["support"] = py::int_(0);
            bin_stats.append(stats);
            py::list bounds;
            bounds.append(lb);
            bounds.append(ub);
            bins2d.append(bounds);
            continue;
        }
        const py::ssize_t n = static_cast<py::ssize_t>(rows.size());
        // The bin's rows are gathered into fresh contiguous arrays, since fit1d expects plain
        // vectors where x and y match entry by entry.
        py::array_t<double> xb(n), yb(n);
        double *xp = xb.mutable_data(), *yp = yb.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            xp[i] = v2v[rows[static_cast<size_t>(i)]];
            yp[i] = yv[rows[static_cast<size_t>(i)]];
        }
        vt::VecView xv{xp, n, 1};
        const double top = sl::column_max(xv);
        stats["lb2"] = py::float_(sl::column_min(xv));
        stats["ub2"] = py::float_(top);
        stats["support"] = py::int_(n);
        bin_stats.append(stats);
        // The second feature is cut anew from this bin's own values, so its edges differ from bin
        // to bin, and min_support applies inside each first-feature bin. lb and ub are only
        // carried into the records.
        py::tuple res = fit1d(xb, yb, py::arg("lb1") = lb, py::arg("ub1") = ub);
        for (py::handle rec : py::list(res[0])) {
            const double lb2 = to_double(rec["lb2"]), ub2 = to_double(rec["ub2"]);
            // Bounds are also given as percentiles within the bin. For the values 1, 2, 3, 4 and a
            // region from 2 to 3, lb2q is 25 (share below 2) and ub2q is 50 (share below 3). When
            // the upper bound is the bin's largest value, rows equal to it count too, so 4 gives
            // 100.
            rec["lb2q"] = py::float_(percentile_of(xv, lb2, false));
            rec["ub2q"] = py::float_(percentile_of(xv, ub2, ub2 == top));
            regions.append(rec);
        }
        bins2d.append(res[1]);
    }
    return py::make_tuple(regions, edges, bins2d);
}

// fit: stores the data, resolves the slicing features and runs the search.
py::object fit_histogram_search(vt::Call &c) {
    py::object self = c.self();
    py::object x = sl::plain_rows(c.arg("x")), y = sl::plain_rows(c.arg("y")), fnames = c.arg("fnames");
    sl::require_count(self.attr("min_support"), "min_support", 0);
    sl::require_finite_targets(c.global("np"), y, "y");
    const py::ssize_t rows = row_count(c, x), values = py::len(c.global("np").attr("ravel")(y));
    // During an analysis y holds one gap per test row, but fit can also be called directly, so the
    // lengths are checked here as well.
    if (rows != values)
        throw py::value_error("y has " + std::to_string(values) + " values but x has " + std::to_string(rows) +
                              " rows");
    self.attr("x") = x;
    self.attr("y") = y;
    // Cleared before the search, so that a failure does not leave regions that belong to earlier
    // data.
    self.attr("detected_region") = py::list();
    py::list names = settled_feature_names(c, self.attr("feature_names"), x);
    self.attr("feature_names") = names;
    std::vector<py::ssize_t> pos = feature_positions(names, fnames);
    // fidx has to be set before fit1d or fit2d is called, because the search methods read the mode
    // from its length and fit2d takes its two columns from it.
    self.attr("fidx") = as_list(pos);
    if (pos.size() == 1) {
        // Called through self, so that replaced search methods are used; the result holds the
        // regions first and the edges second.
        py::tuple res = self.attr("fit1d")(column_object(c, x, pos[0]), y);
        self.attr("detected_region") = res[0];
        self.attr("bins1d") = res[1];
    } else {
        if (pos.empty())
            throw py::index_error("list index out of range");
        py::tuple res = self.attr("fit2d")(x, y);
        self.attr("detected_region") = res[0];
        self.attr("bins1d") = res[1];
        self.attr("bins2d") = res[2];
    }
    return py::none();
}

}  // namespace gapprobe
