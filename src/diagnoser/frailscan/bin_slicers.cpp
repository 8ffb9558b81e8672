// The parts of the histogram and density slicers that are the same in both.
#include "bin_slicers.hpp"

#include <slicing/door_checks.hpp>
#include <slicing/intervals.hpp>
#include <slicing/membership.hpp>
#include <slicing/pairwise_mean.hpp>
#include <slicing/py_bridge.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace frailscan {

namespace slicing = vantrel::slicing;
using slicing::Interval;

namespace {

// PyObject_IsTrue reports failure as -1, which would otherwise pass for a truth value; the pending
// Python error is rethrown instead.
bool is_true(py::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0)
        throw py::error_already_set();
    return t == 1;
}

// The mode is read from the length of fidx, so fidx must be set before a slice is tested or a
// search is run.
bool one_feature_mode(py::handle self) { return py::len(self.attr("fidx")) == 1; }

// The bound method `name` of the slicer is this module's own native function.
bool own_method(py::handle self, const char *name) {
    // A method replaced by a subclass does not pass this test, and the callers then go through
    // Python so that the replacement is used.
    return vt::is_own_native_method(self, name, "vantrel.diagnoser.frailscan");
}

}  // namespace

// class_name must name the class being initialised, not the type of self. For an instance of a
// subclass, super(type(self), self) would lead back to this same initialiser and recurse.
void init_bin_slicer(vt::Call &c, const char *class_name) {
    py::object self = c.self();
    py::object base = c.global("super")(c.global(class_name), self);
    base.attr("__init__")(py::arg("estimator") = c.arg("estimator"), py::arg("feature_names") = c.arg("feature_names"),
                          py::arg("threshold_ratio") = c.arg("threshold_ratio"), py::arg("threshold") = c.arg("threshold"),
                          py::arg("min_support") = c.arg("min_support"), py::arg("score_config") = c.arg("score_config"));
    // Stored as given; bin_edges checks the count when it is needed, so a value assigned later is
    // checked as well.
    self.attr("n_bins") = c.arg("n_bins");
}

// get_index and evaluate_slice are the same for both slicers, while the searches and the plot come
// in as bodies. fit1d takes optional bounds because the two-feature search calls it for one bin at
// a time and hands over that bin's lb1 and ub1.
vt::ClassBuilder &add_bin_slicer_methods(vt::ClassBuilder &builder, vt::Body fit1d, vt::Body fit2d, vt::Body fit,
                                         vt::Body global_visualize) {
    py::object none = py::none();
    return builder
        .method("get_index",
                {"self", "x", "lb1", "ub1", {"lb2", none}, {"ub2", none}, {"right", py::bool_(false)}},
                slice_rows)
        .method("evaluate_slice",
                {"self", "x", "y", "pred", "lb1", "ub1", {"lb2", none}, {"ub2", none},
                 {"right", py::bool_(false)}},
                test_slice)
        .method("fit1d",
                {"self", "x", "y", "pred", {"lb1", none}, {"ub1", none}, {"lb2", none}, {"ub2", none}},
                std::move(fit1d))
        .method("fit2d", {"self", "x", "y", "pred"}, std::move(fit2d))
        .method("fit", {"self", "x", "y", "fnames"}, std::move(fit))
        .method("global_visualize",
                {"self", {"figsize", py::make_tuple(6, 5)}, {"grid", py::int_(1000)},
                 {"plot_response", py::bool_(false)}},
                vt::chart(std::move(global_visualize)));
}

// A figure is opened only when there is something to draw, so an empty list comes back without
// leaving a blank figure behind.
py::list weak_records_to_draw(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "weak_region_stats"))
        slicing::raise_not_fitted(self, "analyze");
    py::list records = self.attr("weak_region_stats");
    if (py::len(records) != 0)
        c.global("plt").attr("figure")(py::arg("figsize") = c.arg("figsize"));
    return records;
}

// Only one pair of bounds is tested against x. With two features x already holds just the second
// feature's values for the rows of one bin of the first, so lb2 and ub2 decide and lb1 and ub1 are
// ignored.
py::object slice_rows(vt::Call &c) {
    bool one = one_feature_mode(c.self());
    py::object lo = one ? c.arg("lb1") : c.arg("lb2"), hi = one ? c.arg("ub1") : c.arg("ub2");
    vt::F64Array x = vt::as_f64_flat(c.arg("x"));
    return slicing::positions_array(
        slicing::interval_positions(vt::view(x), slicing::to_double(lo), slicing::to_double(hi), is_true(c.arg("right"))));
}

// The answer is a list with one record if the slice is weak and an empty list if it is not, which
// lets callers loop over it without a separate flag.
py::object test_slice(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x"), y = c.arg("y"), pred = c.arg("pred"), lb1 = c.arg("lb1"), ub1 = c.arg("ub1"), lb2 = c.arg("lb2"), ub2 = c.arg("ub2");
    // Fetched from self, so an overriding get_index decides the rows. Its result is then checked
    // before it is used to index y and pred.
    py::object idx = self.attr("get_index")(x, lb1, ub1, lb2, ub2, py::arg("right") = c.arg("right"));
    slicing::require_positions(self, idx);
    // Leaves before a mean would be taken over no scores.
    if (py::len(idx) == 0)
        return py::list();
    py::object score = self.attr("scoring")(y[idx], pred[idx]).attr("mean")();
    py::object sign = self.attr("_sign");
    py::object threshold = self.attr("threshold");
    py::list out;
    // Equality counts as weak. Writing the test as a negated <= matters for NaN: the comparison is
    // false, so a slice with a NaN score is not reported.
    if (!((sign * score) <= (sign * threshold)))
        return out;
    py::dict record;
    record["lb1"] = lb1;
    record["ub1"] = ub1;
    // With two features lb1 and ub1 are copied into the record untested; they only say which bin
    // of the first feature the rows came from.
    if (!one_feature_mode(self)) {
        record["lb2"] = lb2;
        record["ub2"] = ub2;
    }
    out.append(record);
    return out;
}

// Keeps the arguments in two forms: the Python objects, which are needed when tests go through
// overridable methods, and flat float64 values with their extremes, which the native code reads.
SearchInput search_input(vt::Call &c) {
    SearchInput in;
    in.self = c.self();
    in.x = c.arg("x");
    in.y = c.arg("y");
    in.pred = c.arg("pred");
    in.lb1 = c.arg("lb1");
    in.ub1 = c.arg("ub1");
    in.lb2 = c.arg("lb2");
    in.ub2 = c.arg("ub2");
    in.two = !one_feature_mode(in.self);
    in.values = vt::as_f64(in.x);
    // Only input that is not already one-dimensional is flattened, such as a column passed with
    // shape (n, 1).
    if (in.values.ndim() != 1)
        in.values = vt::as_f64_flat(in.x);
    // numpy's min and max are slow on a strided column; for a float64 array
    // the same values (NaN if any is NaN) come from one native pass.
    py::object np = c.global("np");
    // The size test protects the read of v[0] below. Empty input and other dtypes take the other
    // branch, where the object's own min and max decide the result, including the error for an
    // empty array.
    bool own_floats = py::isinstance<py::array>(in.x) && in.values.size() > 0 &&
                      py::reinterpret_borrow<py::array>(in.x).dtype().equal(py::dtype::of<double>());
    if (own_floats) {
        vt::VecView v = vt::view(in.values);
        double lo = v[0], hi = v[0];
        bool nan = false;
        for (py::ssize_t i = 0; i < v.size; ++i) {
            double e = v[i];
            // A NaN fails both comparisons below and would be skipped silently, so it is
            // remembered here. For 1, NaN, 3 the loop ends with 1 and 3, and the flag turns both
            // into NaN.
            nan |= e != e;
            lo = e < lo ? e : lo;
            hi = e > hi ? e : hi;
        }
        in.xmin_d = nan ? std::nan("") : lo;
        in.xmax_d = nan ? std::nan("") : hi;
        // Wrapped as numpy scalars because these objects can end up in the records as region
        // bounds, where the other branch would have put numpy's own result.
        in.xmin = np.attr("float64")(in.xmin_d);
        in.xmax = np.attr("float64")(in.xmax_d);
    } else {
        in.xmin = in.x.attr("min")();
        in.xmax = in.x.attr("max")();
        in.xmin_d = slicing::to_double(in.xmin);
        in.xmax_d = slicing::to_double(in.xmax);
    }
    return in;
}

namespace {

// Comparing natively is allowed only if it would give the same verdict as the methods: neither of
// the two may be overridden, a threshold must be set and the sign must be a Python integer. The
// outputs are meaningful only when this returns true.
bool native_slice_tests(py::handle self, int &sign, double &threshold) {
    if (!own_method(self, "evaluate_slice") || !own_method(self, "get_index"))
        return false;
    py::object t = self.attr("threshold"), s = self.attr("_sign");
    if (t.is_none() || !PyLong_Check(s.ptr()))
        return false;
    threshold = slicing::to_double(t);
    sign = py::cast<int>(s);
    return true;
}

}  // namespace

// The scoring function is called once for all rows instead of once per candidate. That works only
// if it gives one score per row: a single number for 100 rows fails the size test, and the caller
// must then discard ns.
bool native_scores(const SearchInput &in, NativeScores &ns) {
    if (!native_slice_tests(in.self, ns.sign, ns.threshold))
        return false;
    ns.scores = vt::as_f64_flat(in.self.attr("scoring")(in.y, in.pred));
    return ns.scores.size() == in.values.size();
}

// The path taken when native scores cannot be used. Each candidate goes through evaluate_slice, so
// an overridden test or scoring rule has its full effect.
std::vector<Interval> weak_through_methods(const SearchInput &in, const std::vector<Candidate> &cands) {
    std::vector<Interval> pieces;
    py::object test = in.self.attr("evaluate_slice");
    for (const Candidate &k : cands) {
        // The candidate's bounds belong to the feature being searched, so they go into the second
        // pair with two features and the first pair with one; the other pair is passed along
        // unchanged.
        py::list found = in.two ? test(in.x, in.y, in.pred, in.lb1, in.ub1, k.lo, k.hi, py::arg("right") = k.right)
                                : test(in.x, in.y, in.pred, k.lo, k.hi, in.lb2, in.ub2, py::arg("right") = k.right);
        for (py::handle record : found) {
            // The bounds are read back from the returned records, not from the candidate, so an
            // overriding method may narrow a slice or return several.
            const char *lo = in.two ? "lb2" : "lb1", *hi = in.two ? "ub2" : "ub1";
            pieces.emplace_back(slicing::to_double(record[lo]), slicing::to_double(record[hi]));
        }
    }
    return pieces;
}

namespace {

// A bound strictly inside the values moved halfway between the two values it
// separates: the same rows on either side, and a bound that reads as lying
// between those values rather than at some fraction of the way.
double between_values(const std::vector<double> &sorted, double b) {
    // lower_bound finds the first value not below b, so b separates that value from the one before
    // it. Among 1, 2 and 4, a bound of 2.3 becomes 3, and a bound of 2 becomes 1.5; in both cases
    // the same values stay below it.
    auto hi = std::lower_bound(sorted.begin(), sorted.end(), b);
    // At or below the smallest value, or above the largest, there is no pair to go between and the
    // bound stays.
    if (hi == sorted.begin() || hi == sorted.end())
        return b;
    const double lo = *(hi - 1);
    const double mid = lo + (*hi - lo) / 2;
    // For two neighbouring doubles the midpoint can round down to lo, which would move lo to the
    // other side of the bound. Using the upper value keeps the split as it was.
    return mid > lo ? mid : *hi;
}

// Whether the rows of the searched values inside the interval score weak as
// a whole.  Joined pieces are weak one by one; a region is shown only when
// the rows it holds are weak together.
bool merged_weak(const SearchInput &in, const NativeScores *ns, double a, double b, bool right, size_t rows) {
    // Without native scores the whole interval is put to evaluate_slice, where a non-empty answer
    // means weak.
    if (!ns) {
        py::float_ lo(a), hi(b);
        py::object test = in.self.attr("evaluate_slice");
        py::list found = in.two ? test(in.x, in.y, in.pred, in.lb1, in.ub1, lo, hi, py::arg("right") = right)
                                : test(in.x, in.y, in.pred, lo, hi, in.lb2, in.ub2, py::arg("right") = right);
        return py::len(found) != 0;
    }
    vt::VecView xv = vt::view(in.values), sv = vt::view(ns->scores);
    std::vector<double> inside;
    inside.reserve(rows);
    for (py::ssize_t i = 0; i < xv.size; ++i)
        if (slicing::in_interval(xv[i], a, b, right))
            inside.push_back(sv[i]);
    if (inside.empty())
        return false;
    // The mean must round as the array's own mean does in test_slice, or a region lying right at
    // the threshold could be weak on one path and not on the other.
    const double mean = slicing::numpy_mean(inside.data(), static_cast<std::ptrdiff_t>(inside.size()));
    return ns->sign * mean <= ns->sign * ns->threshold;
}

}  // namespace

// Joins the weak pieces, drops joins with too few rows and turns the rest into records. A null ns
// means that rows are counted and tests are made through the slicer's methods; shells says that
// pieces may overlap, which calls for a second weakness test.
py::list region_records(const SearchInput &in, std::vector<Interval> pieces, const NativeScores *ns,
                        bool shells) {
    py::list out;
    py::object min_support = in.self.attr("min_support");
    vt::VecView xv = vt::view(in.values);
    std::vector<double> sorted;
    const bool through_methods = ns == nullptr;
    for (const Interval &iv : slicing::merge_touching_intervals(std::move(pieces))) {
        // The upper end is normally left out of an interval. One that ends exactly at the largest
        // value must include it, or the rows holding the maximum would be lost.
        bool right = in.xmax_d == iv.second;
        py::object count;
        if (through_methods) {
            py::float_ a(iv.first), b(iv.second);
            py::object rows = in.two ? in.self.attr("get_index")(in.x, in.lb1, in.ub1, a, b, py::arg("right") = right)
                                     : in.self.attr("get_index")(in.x, a, b, in.lb2, in.ub2, py::arg("right") = right);
            // get_index may be overridden, so its result is checked before its length is taken as
            // the support.
            slicing::require_positions(in.self, rows);
            count = py::int_(py::len(rows));
        } else {
            count = py::int_(slicing::interval_count(xv, iv.first, iv.second, right));
        }
        // Support is tested on the joined interval, not on its pieces: two touching pieces of 20
        // rows pass a minimum of 30 together. Exactly min_support rows is enough.
        if (!(min_support <= count))
            continue;
        // Joined bins share no row, so their join is weak with them; joined
        // shells may overlap and are tested as a whole.
        if (shells && !merged_weak(in, ns, iv.first, iv.second, right, py::cast<size_t>(count)))
            continue;
        double first = iv.first, second = iv.second;
        // The sorted distinct values are built for the first region that gets this far and reused
        // for later ones, so a search without such regions does not pay for the sort.
        if (shells && sorted.empty()) {
            for (py::ssize_t i = 0; i < xv.size; ++i)
                sorted.push_back(xv[i]);
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        }
        // Moving the bounds after the count and the weakness test is sound because between_values
        // keeps the same rows on each side. The upper bound stays put when it is the included
        // maximum, since moving it halfway down would drop the rows at that value.
        if (shells) {
            first = between_values(sorted, first);
            if (!right)
                second = between_values(sorted, second);
        }
        // Python's max/min keep the first argument on a tie: the interval's
        // own bound unless the data extreme lies strictly inside it.
        py::object lower = in.xmin_d > first ? in.xmin : py::object(py::float_(first));
        // Outer bin edges can lie beyond the data: for values 1 to 3, an interval from 0.5 to 3.5
        // is reported as 1 to 3. NaN extremes fail both comparisons, which leaves the interval's
        // own bounds in place.
        py::object upper = in.xmax_d < second ? in.xmax : py::object(py::float_(second));
        py::dict record;
        if (in.two) {
            record["lb1"] = in.lb1;
            record["ub1"] = in.ub1;
            record["lb2"] = lower;
            record["ub2"] = upper;
        } else {
            record["lb1"] = lower;
            record["ub1"] = upper;
        }
        out.append(record);
    }
    return out;
}

namespace {

// The distinct values of x in ascending order, as long as there are at most
// `limit` of them; false as soon as there are more.  Only whether a column has
// more distinct values than bins matters, so a continuous column is settled
// after a few rows instead of a full sort.
bool few_distinct_values(vt::VecView x, double limit, std::vector<double> &distinct) {
    // The vector stays sorted by inserting at the position the binary search returns, and it holds
    // at most one value more than the limit allows, which bounds the cost per row.
    distinct.clear();
    for (std::ptrdiff_t i = 0; i < x.size; ++i) {
        double v = x[i];
        auto at = std::lower_bound(distinct.begin(), distinct.end(), v);
        if (at != distinct.end() && *at == v)
            continue;
        distinct.insert(at, v);
        // Tested after the insertion: with a limit of 10 the eleventh distinct value ends the
        // scan. What distinct holds at that point is partial and must not be used.
        if (static_cast<double>(distinct.size()) > limit)
            return false;
    }
    return true;
}

}  // namespace

// Columns with more distinct values than bins get equally spaced edges; the others get one bin per
// distinct value. When known is given, its converted values and extremes are reused instead of
// being computed again from values.
py::object bin_edges(vt::Call &c, py::object values, py::object n_bins, const SearchInput *known) {
    py::object np = c.global("np");
    slicing::require_count(n_bins, "n_bins");
    vt::F64Array flat = known ? known->values : vt::as_f64_flat(values);
    std::vector<double> u;
    if (!few_distinct_values(vt::view(flat), slicing::to_double(n_bins), u)) {
        py::object lo = known ? known->xmin : values.attr("min")();
        py::object hi = known ? known->xmax : values.attr("max")();
        // n_bins bins need n_bins + 1 edges, the first at the minimum and the last at the maximum.
        vt::F64Array spaced = vt::as_f64_flat(np.attr("linspace")(lo, hi, n_bins + py::int_(1)));
        std::vector<double> edges(spaced.data(), spaced.data() + spaced.size());
        slicing::settle_edges_on_values(edges, vt::view(flat));
        return py::array_t<double>(static_cast<py::ssize_t>(edges.size()), edges.data());
    }
    const size_t distinct = u.size();
    // A column with a single value cannot be split, and the gap u[1] - u[0] used below would not
    // exist. Callers have to handle None.
    if (distinct <= 1)
        return py::none();
    py::list edges;
    // Inner edges lie midway between neighbours and the outer ones half a gap beyond the ends.
    // Values 1, 2 and 4 give the edges 0.5, 1.5, 3 and 5, so each value sits inside a bin of its
    // own.
    edges.append(u[0] - (u[1] - u[0]) / 2);
    for (size_t k = 0; k + 1 < distinct; ++k)
        edges.append((u[k + 1] + u[k]) / 2);
    edges.append(u[distinct - 1] + (u[distinct - 1] - u[distinct - 2]) / 2);
    return np.attr("array")(edges);
}

namespace {

// Input without an ndim attribute gives -1 and so fails the two-dimensional test in fit_slicer.
py::ssize_t ndim_of(py::handle a) { return py::cast<py::ssize_t>(py::getattr(a, "ndim", py::int_(-1))); }

}  // namespace

// Tries to convert the whole table first and falls back to the one column, so a text column
// elsewhere in x does not make a numeric slicing feature fail.
void check_slicing_column(py::handle x, py::handle j, py::handle name) {
    vt::F64Array values;
    try {
        values = vt::as_f64(x);
    } catch (py::error_already_set &e) {
        // Just these two error types are taken to mean values that are not numbers; others, such
        // as running out of memory, go on to the caller unchanged.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
            throw;
        // Some other column may be what fails; ask the slicing column alone.
        try {
            // Reshaped to a single column, which is why the finite check below reads column 0 and
            // not column j.
            values = vt::as_f64(vt::column_of(x, j).attr("reshape")(-1, 1));
        } catch (py::error_already_set &e2) {
            if (!e2.matches(PyExc_ValueError) && !e2.matches(PyExc_TypeError))
                throw;
            throw py::value_error("Slicing feature " + std::string(py::repr(name)) + " is not numeric.");
        }
        return slicing::require_finite_column(vt::column(values, 0), name);
    }
    slicing::require_finite_column(vt::column(values, py::cast<py::ssize_t>(j)), name);
}


// Validates the input, then sets the state the searches read from self (feature_names, fidx,
// threshold) before calling fit1d or fit2d. Those must come last, since testing a slice depends on
// both the length of fidx and the threshold. histogram tells how to unpack what they return.
py::object fit_slicer(vt::Call &c, bool histogram) {
    py::object self = c.self();
    py::object x = slicing::plain_rows(c.arg("x")), y = slicing::plain_rows(c.arg("y")), fnames = c.arg("fnames");
    slicing::require_name_list(fnames);
    slicing::require_count(self.attr("min_support"), "min_support", 0);
    if (ndim_of(x) != 2)
        throw py::value_error("x must be a two-dimensional array with one row per sample.");
    if (py::len(x) != py::len(y))
        throw py::value_error("x and y have different numbers of rows (" + std::to_string(py::len(x)) + " and " +
                              std::to_string(py::len(y)) + ").");
    if (py::len(x) == 0)
        throw py::value_error("x has no rows.");
    slicing::require_finite_targets(c.global("np"), y, "y");
    self.attr("x") = x;
    self.attr("y") = y;
    // Emptied before the estimator runs, so a failure from here on does not leave regions from an
    // earlier fit next to the new x and y.
    self.attr("weak_region") = py::list();
    py::object estimator = self.attr("estimator");
    py::object pred = estimator.attr("predict")(slicing::rows_to_predict(estimator, c.arg("x"), x));
    // Scores that are not finite are refused only after the slicing columns
    // are checked: a NaN in a slicing column is the better explanation.
    py::object scores = py::none();
    // Scoring all rows is needed only to derive a threshold; one that was given is used as it is.
    if (self.attr("threshold").is_none())
        scores = self.attr("scoring")(y, pred);
    py::ssize_t ncols = py::cast<py::ssize_t>(x.attr("shape")[py::int_(1)]);
    py::list names;
    py::object given = self.attr("feature_names");
    if (!given.is_none()) {
        names = py::list(given);
    } else {
        // Default names follow the column position: X0, X1 and so on.
        for (py::ssize_t j = 0; j < ncols; ++j)
            names.append(py::str("X" + std::to_string(j)));
    }
    self.attr("feature_names") = names;
    py::list fidx;
    std::vector<py::ssize_t> seen;
    for (py::handle name : fnames) {
        if (!names.contains(name))
            throw py::value_error(slicing::unknown_feature_message("Unknown slicing feature", name, names));
        py::ssize_t pos = py::cast<py::ssize_t>(names.attr("index")(name));
        // feature_names may list more names than x has columns, so a known name can still point
        // past the last column.
        if (pos >= ncols)
            throw py::value_error("Slicing feature " + std::string(py::repr(name)) + " is column " +
                                  std::to_string(pos) + ", but x has " + std::to_string(ncols) + " columns.");
        // A repeated name is dropped rather than refused: naming the same feature twice runs the
        // one-feature search.
        if (std::find(seen.begin(), seen.end(), pos) != seen.end())
            continue;
        seen.push_back(pos);
        fidx.append(py::int_(pos));
    }
    self.attr("fidx") = fidx;
    if (seen.empty())
        throw py::value_error("Name one or two slicing features in fnames.");
    if (seen.size() > 2)
        throw py::value_error("Only Support at most two slicing features.");
    for (py::handle j : fidx)
        check_slicing_column(x, j, names[j]);
    if (!scores.is_none()) {
        slicing::require_finite_scores(c.global("np"), scores, self.attr("score_name"), "given");
        // The ratio was already inverted in the constructor for scores where larger is better, so
        // a plain product fits both kinds.
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * scores.attr("mean")();
    }
    py::object result;
    if (seen.size() == 1) {
        // fit1d receives just the slicing column, whereas fit2d receives the whole table and picks
        // its two columns through fidx.
        result = self.attr("fit1d")(vt::column_of(x, fidx[0]), y, pred);
    } else {
        result = self.attr("fit2d")(x, y, pred);
    }
    // The density search returns the regions alone. The histogram search returns them in front of
    // its bin edges, so the order of unpacking below must match the order in which the tuples are
    // built.
    if (!histogram) {
        self.attr("weak_region") = result;
    } else if (seen.size() == 1) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(py::tuple(result));
        self.attr("weak_region") = pair[0];
        self.attr("bins1d") = pair[1];
    } else {
        py::tuple triple = py::tuple(result);
        self.attr("weak_region") = triple[0];
        self.attr("bins1d") = triple[1];
        self.attr("bins2d") = triple[2];
    }
    return py::none();
}

// Cuts the first feature into bins and runs a one-feature search on the second feature within each
// bin. Every region therefore spans one bin of the first feature; regions are not joined across
// neighbouring bins.
py::object fit_two_features(vt::Call &c, bool histogram, OneFeatureSearch search) {
    py::object self = c.self();
    py::object x = c.arg("x"), y = c.arg("y"), pred = c.arg("pred");
    py::object np = c.global("np");
    py::list fidx = self.attr("fidx");
    py::object j0 = fidx[0], j1 = fidx[1];
    py::object col = vt::column_of(x, j0);
    py::object edges = bin_edges(c, col, self.attr("n_bins"));
    py::list result;
    // A constant first feature gives no bins and so no regions. The histogram form still returns
    // three items, because fit_slicer unpacks three.
    if (edges.is_none()) {
        if (histogram)
            return py::make_tuple(result, np.attr("array")(py::list()), np.attr("array")(py::list()));
        return result;
    }
    if (!histogram)
        self.attr("bins") = edges;
    py::list bin_stats;
    // The slicer holds this same list object, so entries appended in the loop below show up in the
    // attribute.
    self.attr("bin_stats") = bin_stats;
    const py::ssize_t nedges = py::len(edges);
    // Leaving out the two outer edges makes digitize return 0 to nbins - 1 directly, with values
    // on or beyond the outer edges falling in the end bins. For edges 0, 1, 2, 3 the inner ones
    // are 1 and 2, so 0.5 goes to bin 0, 1 to bin 1 and 3 to bin 2.
    py::object inner = edges[py::slice(1, nedges - 1, 1)];
    py::object bin_of = np.attr("digitize")(col, py::arg("bins") = inner, py::arg("right") = false);
    auto bins_arr = py::array_t<std::int64_t, py::array::forcecast>::ensure(bin_of);
    if (!bins_arr)
        throw py::error_already_set();
    const py::ssize_t nbins = nedges - 1;
    // Rows are grouped in one pass and stay in ascending order within a bin, so values, targets
    // and predictions picked with them line up.
    std::vector<std::vector<std::int64_t>> rows(static_cast<size_t>(nbins));
    {
        auto b = bins_arr.unchecked<1>();
        for (py::ssize_t r = 0; r < b.shape(0); ++r)
            if (b(r) >= 0 && b(r) < nbins)
                rows[static_cast<size_t>(b(r))].push_back(r);
    }
    // In place: the second feature's values and the scores of a bin's rows
    // are gathered here, not passed through fit1d as Python arrays.
    NativeScores all;
    bool in_place = false;
    vt::F64Array xf;
    // The shortcut needs an fit1d that is not overridden, slice tests that can run natively and a
    // float64 table. If one of these fails, the bins go through self.fit1d with Python arrays.
    if (own_method(self, "fit1d") && native_slice_tests(self, all.sign, all.threshold) &&
        py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).dtype().equal(py::dtype::of<double>())) {
        all.scores = vt::as_f64_flat(self.attr("scoring")(y, pred));
        xf = vt::as_f64(x);
        // The scores are indexed by row number below, so there must be exactly one for each row of
        // x.
        in_place = static_cast<size_t>(all.scores.size()) == py::len(x);
    }
    py::object cmin = col.attr("min")(), cmax = col.attr("max")();
    double cmin_d = slicing::to_double(cmin), cmax_d = slicing::to_double(cmax);
    py::object nan = np.attr("nan");
    py::object float64 = np.attr("float64");
    py::object percentile = c.global("scipy").attr("stats").attr("percentileofscore");
    for (py::ssize_t i = 0; i < nbins; ++i) {
        py::object e_lo = edges[py::int_(i)], e_hi = edges[py::int_(i + 1)];
        // Edges beyond the data are pulled in to the smallest and largest value of the column, so
        // the reported bounds do not reach past the data.
        py::object lo = cmin_d > slicing::to_double(e_lo) ? cmin : e_lo;
        py::object hi = cmax_d < slicing::to_double(e_hi) ? cmax : e_hi;
        py::dict stats;
        stats["lb1"] = lo;
        stats["ub1"] = hi;
        const auto &members = rows[static_cast<size_t>(i)];
        // An empty bin still gets an entry, with NaN bounds and support 0, so entry i of bin_stats
        // always describes bin i.
        if (members.empty()) {
            stats["lb2"] = nan;
            stats["ub2"] = nan;
            stats["support"] = py::int_(0);
            bin_stats.append(stats);
            continue;
        }
        py::object v, vmax, found;
        if (in_place) {
            vt::VecView src = vt::column(xf, py::cast<py::ssize_t>(j1));
            const double *sc = all.scores.data();
            auto values = vt::new_f64(static_cast<std::ptrdiff_t>(members.size()));
            NativeScores bin;
            bin.sign = all.sign;
            bin.threshold = all.threshold;
            bin.scores = vt::new_f64(static_cast<std::ptrdiff_t>(members.size()));
            double *vd = values.mutable_data(), *sd = bin.scores.mutable_data();
            // Starting from the first member is possible because empty bins have been skipped
            // above.
            double lo_v = src[members[0]], hi_v = lo_v;
            bool has_nan = false;
            for (size_t k = 0; k < members.size(); ++k) {
                vd[k] = src[members[k]];
                sd[k] = sc[members[k]];
                has_nan |= vd[k] != vd[k];
                lo_v = vd[k] < lo_v ? vd[k] : lo_v;
                hi_v = vd[k] > hi_v ? vd[k] : hi_v;
            }
            // Matches what min and max return for an array with a NaN, as the comparisons in the
            // loop pass over it.
            if (has_nan)
                lo_v = hi_v = std::nan("");
            v = values;
            SearchInput in;
            in.self = self;
            in.x = v;
            // region_records and merged_weak read y and pred only when they get no native scores,
            // so None is enough here. A search that is handed bin must keep to the same rule.
            in.y = py::none();
            in.pred = py::none();
            in.lb1 = lo;
            in.ub1 = hi;
            in.lb2 = py::none();
            in.ub2 = py::none();
            // Makes the search report its bounds as lb2 and ub2 and copy this bin's range into lb1
            // and ub1.
            in.two = true;
            in.values = values;
            in.xmin_d = lo_v;
            in.xmax_d = hi_v;
            in.xmin = float64(lo_v);
            in.xmax = float64(hi_v);
            vmax = in.xmax;
            stats["lb2"] = in.xmin;
            stats["ub2"] = vmax;
            stats["support"] = py::int_(members.size());
            bin_stats.append(stats);
            found = search(c, in, &bin);
        } else {
            py::object pos = slicing::positions_array(members);
            v = x[py::make_tuple(pos, j1)];
            vmax = v.attr("max")();
            stats["lb2"] = v.attr("min")();
            stats["ub2"] = vmax;
            stats["support"] = py::int_(members.size());
            bin_stats.append(stats);
            // lb1 and ub1 are passed so that the records can carry the bin's range; they do not
            // select rows, because v already holds just this bin.
            found = self.attr("fit1d")(v, y[pos], pred[pos], py::arg("lb1") = lo, py::arg("ub1") = hi);
        }
        py::object regions = histogram ? py::object(found[py::int_(0)]) : found;
        for (py::handle record : regions) {
            // The percentages are relative to the values in this bin, not the whole column. Strict
            // counts the values below the bound: for 1, 2, 3, 4 a lower bound of 2 gives 25.
            record["lb2q"] = percentile(v, record["lb2"], py::arg("kind") = "strict");
            // A bound at the bin's largest value includes that value, so it is counted with weak
            // and reaches 100; strict would give 75 for a bound of 4 among 1, 2, 3, 4.
            const char *kind = vmax.equal(record["ub2"]) ? "weak" : "strict";
            record["ub2q"] = percentile(v, record["ub2"], py::arg("kind") = kind);
            result.append(record);
        }
    }
    // The third item is a separate copy of the edges, so changing one of the two arrays does not
    // alter the other.
    if (histogram)
        return py::make_tuple(result, edges, np.attr("array")(edges));
    return result;
}

// Whether scores can be used natively is decided once, before the search. A null pointer sends the
// shared helpers through the slicer's methods, and ns is then left unused even if it was partly
// filled.
py::object fit_one_feature(vt::Call &c, OneFeatureSearch search) {
    SearchInput in = search_input(c);
    NativeScores ns;
    const bool native = native_scores(in, ns);
    return search(c, in, native ? &ns : nullptr);
}

}  // namespace frailscan
