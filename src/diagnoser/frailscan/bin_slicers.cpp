// The parts of the histogram and density slicers that are the same in both.
#include "bin_slicers.hpp"

#include <slicing/membership.hpp>
#include <slicing/py_bridge.hpp>
#include <slicing/slice_means.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace frailscan {

namespace slicing = vantrel::slicing;
using slicing::Interval;

namespace {

py::object all_rows() { return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr)); }

py::object column_of(py::handle x, py::handle j) { return x[py::make_tuple(all_rows(), j)]; }

bool is_true(py::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0)
        throw py::error_already_set();
    return t == 1;
}

bool one_feature_mode(py::handle self) { return py::len(self.attr("fidx")) == 1; }

// The bound method `name` of the slicer is this module's own native function.
bool own_method(py::handle self, const char *name) {
    py::object m = self.attr(name);
    return PyMethod_Check(m.ptr()) && vt::is_native_function(PyMethod_GET_FUNCTION(m.ptr()));
}

}  // namespace

py::object slice_rows(vt::Call &c) {
    bool one = one_feature_mode(c.self());
    py::object lo = one ? c[2] : c[4], hi = one ? c[3] : c[5];
    vt::F64Array x = vt::as_f64_flat(c[1]);
    return slicing::positions_array(
        slicing::interval_positions(vt::view(x), slicing::to_double(lo), slicing::to_double(hi), is_true(c[6])));
}

py::object test_slice(vt::Call &c) {
    py::object self = c.self();
    py::object x = c[1], y = c[2], pred = c[3], lb1 = c[4], ub1 = c[5], lb2 = c[6], ub2 = c[7];
    py::object idx = self.attr("get_index")(x, lb1, ub1, lb2, ub2, py::arg("right") = c[8]);
    if (py::len(idx) == 0)
        return py::list();
    py::object score = self.attr("scoring")(y[idx], pred[idx]).attr("mean")();
    py::object sign = self.attr("_sign");
    py::object threshold = self.attr("threshold");
    py::list out;
    if (!((sign * score) <= (sign * threshold)))
        return out;
    py::dict record;
    record["lb1"] = lb1;
    record["ub1"] = ub1;
    if (!one_feature_mode(self)) {
        record["lb2"] = lb2;
        record["ub2"] = ub2;
    }
    out.append(record);
    return out;
}

SearchInput search_input(vt::Call &c) {
    SearchInput in;
    in.self = c.self();
    in.x = c[1];
    in.y = c[2];
    in.pred = c[3];
    in.lb1 = c[4];
    in.ub1 = c[5];
    in.lb2 = c[6];
    in.ub2 = c[7];
    in.two = !one_feature_mode(in.self);
    in.xmin = in.x.attr("min")();
    in.xmax = in.x.attr("max")();
    in.values = vt::as_f64_flat(in.x);
    in.xmin_d = slicing::to_double(in.xmin);
    in.xmax_d = slicing::to_double(in.xmax);
    return in;
}

bool native_scores(const SearchInput &in, vt::F64Array &scores, int &sign, double &threshold) {
    if (!own_method(in.self, "evaluate_slice") || !own_method(in.self, "get_index"))
        return false;
    py::object t = in.self.attr("threshold"), s = in.self.attr("_sign");
    if (t.is_none() || !PyLong_Check(s.ptr()))
        return false;
    threshold = slicing::to_double(t);
    sign = py::cast<int>(s);
    scores = vt::as_f64_flat(in.self.attr("scoring")(in.y, in.pred));
    return scores.size() == in.values.size();
}

std::vector<Interval> weak_through_methods(const SearchInput &in, const std::vector<Candidate> &cands) {
    std::vector<Interval> pieces;
    py::object test = in.self.attr("evaluate_slice");
    for (const Candidate &k : cands) {
        py::list found = in.two ? test(in.x, in.y, in.pred, in.lb1, in.ub1, k.lo, k.hi, py::arg("right") = k.right)
                                : test(in.x, in.y, in.pred, k.lo, k.hi, in.lb2, in.ub2, py::arg("right") = k.right);
        for (py::handle record : found) {
            const char *lo = in.two ? "lb2" : "lb1", *hi = in.two ? "ub2" : "ub1";
            pieces.emplace_back(slicing::to_double(record[lo]), slicing::to_double(record[hi]));
        }
    }
    return pieces;
}

py::list region_records(const SearchInput &in, std::vector<Interval> pieces, bool through_methods) {
    py::list out;
    py::object min_support = in.self.attr("min_support");
    vt::VecView xv = vt::view(in.values);
    for (const Interval &iv : slicing::merge_touching_intervals(std::move(pieces))) {
        bool right = in.xmax_d == iv.second;
        py::object count;
        if (through_methods) {
            py::float_ a(iv.first), b(iv.second);
            py::object rows = in.two ? in.self.attr("get_index")(in.x, in.lb1, in.ub1, a, b, py::arg("right") = right)
                                     : in.self.attr("get_index")(in.x, a, b, in.lb2, in.ub2, py::arg("right") = right);
            count = py::int_(py::len(rows));
        } else {
            count = py::int_(slicing::interval_count(xv, iv.first, iv.second, right));
        }
        if (!(min_support <= count))
            continue;
        // Python's max/min keep the first argument on a tie: the interval's
        // own bound unless the data extreme lies strictly inside it.
        py::object lower = in.xmin_d > iv.first ? in.xmin : py::object(py::float_(iv.first));
        py::object upper = in.xmax_d < iv.second ? in.xmax : py::object(py::float_(iv.second));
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

py::object bin_edges(vt::Call &c, py::object values, py::object n_bins) {
    py::object np = c.global("np");
    py::object uni = np.attr("unique")(values);
    py::ssize_t distinct = py::len(uni);
    if (py::int_(distinct) > n_bins)
        return np.attr("linspace")(values.attr("min")(), values.attr("max")(), n_bins + py::int_(1));
    if (distinct <= 1)
        return py::none();
    vt::F64Array u = vt::as_f64_flat(uni);
    const double *v = u.data();
    py::list edges;
    edges.append(v[0] - (v[1] - v[0]) / 2);
    for (py::ssize_t k = 0; k + 1 < distinct; ++k)
        edges.append((v[k + 1] + v[k]) / 2);
    edges.append(v[distinct - 1] + (v[distinct - 1] - v[distinct - 2]) / 2);
    return np.attr("array")(edges);
}

namespace {

py::ssize_t ndim_of(py::handle a) { return py::cast<py::ssize_t>(py::getattr(a, "ndim", py::int_(-1))); }

// Refuses a slicing column that is not numeric or holds NaN or infinity: a
// search over it would be silently wrong.
void check_slicing_column(vt::Call &c, py::handle x, py::handle j, py::handle name) {
    py::object col = column_of(x, j);
    vt::F64Array values;
    try {
        values = vt::as_f64_flat(col);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
            throw;
        throw py::value_error("Slicing feature " + std::string(py::repr(name)) + " is not numeric.");
    }
    const double *v = values.data();
    for (py::ssize_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(v[i]))
            throw py::value_error("Slicing feature " + std::string(py::repr(name)) +
                                  " holds NaN or infinite values; drop or impute those rows before slicing.");
}

}  // namespace

py::object fit_slicer(vt::Call &c, bool histogram) {
    py::object self = c.self();
    py::object x = c[1], y = c[2], fnames = c[3];
    if (ndim_of(x) != 2)
        throw py::value_error("x must be a two-dimensional array with one row per sample.");
    if (py::len(x) != py::len(y))
        throw py::value_error("x and y have different numbers of rows (" + std::to_string(py::len(x)) + " and " +
                              std::to_string(py::len(y)) + ").");
    self.attr("x") = x;
    self.attr("y") = y;
    self.attr("weak_region") = py::list();
    py::object pred = self.attr("estimator").attr("predict")(x);
    if (self.attr("threshold").is_none())
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * self.attr("scoring")(y, pred).attr("mean")();
    py::ssize_t ncols = py::cast<py::ssize_t>(x.attr("shape")[py::int_(1)]);
    py::list names;
    py::object given = self.attr("feature_names");
    if (!given.is_none()) {
        names = py::list(given);
    } else {
        for (py::ssize_t j = 0; j < ncols; ++j)
            names.append(py::str("X" + std::to_string(j)));
    }
    self.attr("feature_names") = names;
    py::list fidx;
    std::vector<py::ssize_t> seen;
    for (py::handle name : fnames) {
        if (!names.contains(name))
            throw py::value_error("Unknown slicing feature " + std::string(py::repr(name)) +
                                  ": it is not one of the feature names.");
        py::ssize_t pos = py::cast<py::ssize_t>(names.attr("index")(name));
        if (pos >= ncols)
            throw py::value_error("Slicing feature " + std::string(py::repr(name)) + " is column " +
                                  std::to_string(pos) + ", but x has " + std::to_string(ncols) + " columns.");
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
        check_slicing_column(c, x, j, names[j]);
    py::object result;
    if (seen.size() == 1)
        result = self.attr("fit1d")(column_of(x, fidx[0]), y, pred);
    else
        result = self.attr("fit2d")(x, y, pred);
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

py::object fit_two_features(vt::Call &c, bool histogram) {
    py::object self = c.self();
    py::object x = c[1], y = c[2], pred = c[3];
    py::object np = c.global("np");
    py::list fidx = self.attr("fidx");
    py::object j0 = fidx[0], j1 = fidx[1];
    py::object col = column_of(x, j0);
    py::object edges = bin_edges(c, col, self.attr("n_bins"));
    py::list result;
    if (edges.is_none()) {
        if (histogram)
            return py::make_tuple(result, np.attr("array")(py::list()), np.attr("array")(py::list()));
        return result;
    }
    if (!histogram)
        self.attr("bins") = edges;
    py::list bin_stats;
    self.attr("bin_stats") = bin_stats;
    const py::ssize_t nedges = py::len(edges);
    py::object inner = edges[py::slice(1, nedges - 1, 1)];
    py::object bin_of = np.attr("digitize")(col, py::arg("bins") = inner, py::arg("right") = false);
    py::array_t<std::int64_t, py::array::forcecast> bins_arr = py::array_t<std::int64_t, py::array::forcecast>::ensure(bin_of);
    const py::ssize_t nbins = nedges - 1;
    std::vector<std::vector<std::int64_t>> rows(static_cast<size_t>(nbins));
    {
        auto b = bins_arr.unchecked<1>();
        for (py::ssize_t r = 0; r < b.shape(0); ++r)
            if (b(r) >= 0 && b(r) < nbins)
                rows[static_cast<size_t>(b(r))].push_back(r);
    }
    py::object cmin = col.attr("min")(), cmax = col.attr("max")();
    double cmin_d = slicing::to_double(cmin), cmax_d = slicing::to_double(cmax);
    py::object nan = np.attr("nan");
    py::object percentile = c.global("scipy").attr("stats").attr("percentileofscore");
    for (py::ssize_t i = 0; i < nbins; ++i) {
        py::object e_lo = edges[py::int_(i)], e_hi = edges[py::int_(i + 1)];
        py::object lo = cmin_d > slicing::to_double(e_lo) ? cmin : e_lo;
        py::object hi = cmax_d < slicing::to_double(e_hi) ? cmax : e_hi;
        py::dict stats;
        stats["lb1"] = lo;
        stats["ub1"] = hi;
        const auto &members = rows[static_cast<size_t>(i)];
        if (members.empty()) {
            stats["lb2"] = nan;
            stats["ub2"] = nan;
            stats["support"] = py::int_(0);
            bin_stats.append(stats);
            continue;
        }
        py::object pos = slicing::positions_array(members);
        py::object v = x[py::make_tuple(pos, j1)];
        py::object vmax = v.attr("max")();
        stats["lb2"] = v.attr("min")();
        stats["ub2"] = vmax;
        stats["support"] = py::int_(members.size());
        bin_stats.append(stats);
        py::object found = self.attr("fit1d")(v, y[pos], pred[pos], py::arg("lb1") = lo, py::arg("ub1") = hi);
        py::object regions = histogram ? py::object(found[py::int_(0)]) : found;
        for (py::handle record : regions) {
            record["lb2q"] = percentile(v, record["lb2"], py::arg("kind") = "strict");
            const char *kind = vmax.equal(record["ub2"]) ? "weak" : "strict";
            record["ub2q"] = percentile(v, record["ub2"], py::arg("kind") = kind);
            result.append(record);
        }
    }
    if (histogram)
        return py::make_tuple(result, edges, np.attr("array")(edges));
    return result;
}

}  // namespace frailscan
