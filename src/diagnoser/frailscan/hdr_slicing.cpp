// HDRSlicing: weak regions from the nested highest-density regions of a
// kernel density estimate.
#include "bin_slicers.hpp"
#include "density_kernels.hpp"
#include "families.hpp"

#include <slicing/bin_plots.hpp>
#include <slicing/py_bridge.hpp>
#include <slicing/cell_sums.hpp>
#include <slicing/door_checks.hpp>

#include <vector>

namespace frailscan {

namespace vt = vantrel;
namespace slicing = vantrel::slicing;
using vt::Param;

namespace {

py::object init(vt::Call &c) {
    init_bin_slicer(c, "HDRSlicing");
    py::object self = c.self();
    self.attr("random_state") = c.arg("random_state");
    self.attr("kde_subsample_size") = c.arg("kde_subsample_size");
    return py::none();
}

// The density of a fitted KernelDensity at the points of a one-column array.
// A plain Gaussian estimate of one feature with exact (zero-tolerance)
// evaluation is summed natively: the same value as np.exp(score_samples)
// to rounding, at a small fraction of the tree walk's cost.  Any other
// estimator answers through its own score_samples.
py::object density_at(const vt::Call &c, py::object kde, py::object points) {
    py::object np = c.global("np");
    bool native = py::type::handle_of(kde).is(c.global("KernelDensity")) && py::hasattr(kde, "tree_");
    if (native) {
        py::dict params = kde.attr("get_params")();
        native = py::str(params["kernel"]).equal(py::str("gaussian")) &&
                 py::str(params["metric"]).equal(py::str("euclidean")) && py::object(params["atol"]).equal(py::int_(0)) &&
                 py::object(params["rtol"]).equal(py::int_(0)) && kde.attr("tree_").attr("sample_weight").is_none();
    }
    py::object data;
    if (native) {
        data = np.attr("asarray")(kde.attr("tree_").attr("data"));
        native = py::len(data.attr("shape")) == 2 && py::object(data.attr("shape")[py::int_(1)]).equal(py::int_(1));
    }
    if (!native)
        return np.attr("exp")(kde.attr("score_samples")(points));
    vt::F64Array d = vt::as_f64_flat(data), p = vt::as_f64_flat(points);
    auto out = vt::new_f64(p.size());
    gaussian_density(d.data(), d.size(), p.data(), p.size(), slicing::to_double(kde.attr("bandwidth_")),
                     out.mutable_data());
    return std::move(out);
}

// func(x, falpha): density of the slicer's current kde at the points of x,
// minus the level falpha.
py::object level_function(vt::Call &c, py::object self) {
    return vt::make_closure(
        c.function().attr("__globals__"), "func", "HDRSlicing.hdr.<locals>.func", {"x", "falpha"},
        [](vt::Call &f) -> py::object {
            py::object np = f.global("np");
            py::object pts = np.attr("array")(f[0]).attr("reshape")(-1, 1);
            return density_at(f, f.capture(0).attr("kde"), pts) - f[1];
        },
        {self});
}

// The root finder needs a plain number: the level function at one point.
py::object scalar_level_function(vt::Call &c, py::object func) {
    return vt::make_closure(
        c.function().attr("__globals__"), "func_at", "HDRSlicing.hdr.<locals>.func_at", {"x", "falpha"},
        [](vt::Call &f) -> py::object {
            py::object v = f.capture(0)(f[0], f[1]);
            return py::float_(slicing::to_double(v[py::int_(0)]));
        },
        {func});
}

py::object hdr(vt::Call &c) {
    py::object self = c.self(), x = c.arg("x"), prob = c.arg("prob"), bandwidth = c.arg("bandwidth");
    py::object np = c.global("np");
    slicing::require_count(self.attr("kde_subsample_size"), "kde_subsample_size");
    np.attr("random").attr("seed")(self.attr("random_state"));
    py::object kde = c.global("KernelDensity")(py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
    self.attr("kde") = kde;
    kde.attr("fit")(x.attr("reshape")(-1, 1));
    py::object size = self.attr("kde_subsample_size");
    py::object sample = np.attr("random").attr("choice")(x.attr("ravel")(), size).attr("reshape")(-1, 1);
    py::object sample_density = density_at(c, self.attr("kde"), sample);
    py::object xmin = x.attr("min")(), xmax = x.attr("max")();
    py::object reach = bandwidth * py::int_(5);
    py::object grid_col = np.attr("linspace")(xmin - reach, xmax + reach, size)[py::make_tuple(vt::all_rows(), py::none())];
    vt::F64Array grid = vt::as_f64_flat(grid_col);
    const double *g = grid.data();
    const py::ssize_t ng = grid.size();
    py::object func = level_function(c, self);
    py::object func_at = scalar_level_function(c, func);
    py::object brentq = c.global("scipy").attr("optimize").attr("brentq");
    py::object round = c.global("round");
    // Levels are told apart on a scale-free value, the density times the
    // feature's range, so that a feature's units do not decide which
    // coverages survive.
    py::object range = xmax - xmin;
    // The density on the grid is the same for every level; only the level
    // it is compared with changes.
    py::object grid_density = density_at(c, self.attr("kde"), grid_col);
    py::dict result;
    py::list seen;
    for (py::handle p : prob) {
        if (py::reinterpret_borrow<py::object>(p).equal(py::int_(0)))
            continue;
        py::object alpha = py::int_(1) - py::reinterpret_borrow<py::object>(p) / py::int_(100);
        py::object falpha = np.attr("quantile")(sample_density, alpha);
        py::object key = round(falpha * range, 5);
        if (seen.contains(key))
            continue;
        seen.append(key);
        vt::F64Array fxx = vt::as_f64_flat(grid_density - falpha);
        const double *f = fxx.data();
        std::vector<double> points;
        bool all_below = true;
        for (py::ssize_t i = 0; i < ng; ++i)
            all_below = all_below && f[i] < 0;
        if (all_below) {
            py::ssize_t top = 0;
            for (py::ssize_t i = 1; i < ng; ++i)
                if (f[i] > f[top])
                    top = i;
            double h = slicing::to_double(py::reinterpret_borrow<py::object>(p) / falpha / py::int_(200));
            points = {g[top] - h, g[top] + h};
        } else {
            for (py::ssize_t i = 0; i < ng; ++i)
                if (f[i] == 0)
                    points.push_back(g[i]);
            for (py::ssize_t i = 0; i + 1 < ng; ++i)
                if (f[i] * f[i + 1] < 0)
                    points.push_back(slicing::to_double(
                        brentq(func_at, g[i], g[i + 1], py::arg("args") = py::make_tuple(falpha))));
        }
        py::list pts;
        for (double v : points)
            pts.append(v);
        result[p] = np.attr("clip")(np.attr("array")(pts, py::arg("dtype") = np.attr("float64")), xmin, xmax);
    }
    return result;
}

// Nested density shells from the widest to the narrowest: at each level
// whose region is one interval, the core interval and the two rings between
// it and the previous level are tested.
py::object search_shells(vt::Call &c, SearchInput &in, const NativeScores *ns) {
    py::object np = c.global("np");
    if (in.xmax_d - in.xmin_d < 1e-07)
        return py::list();
    py::object prob = np.attr("linspace")(5, 100, 20)[py::slice(py::none(), py::none(), py::int_(-1))];
    py::dict levels = in.self.attr("hdr")(in.x, py::arg("prob") = prob,
                                          py::arg("bandwidth") = py::float_(0.1) * (in.xmax - in.xmin));
    // A piece is closed only where it reaches the largest value: closed at an
    // inner edge it would share the rows at that edge with the piece above,
    // and both could pass the test only thanks to them.
    std::vector<Candidate> cands;
    py::object lbold = in.xmin, ubold = in.xmax;
    auto closed = [&](py::handle upper) { return in.xmax_d == slicing::to_double(upper); };
    for (auto kv : levels) {
        py::object item = py::reinterpret_borrow<py::object>(kv.second);
        if (py::len(item) != 2)
            continue;
        py::object a = item[py::int_(0)], b = item[py::int_(1)];
        cands.push_back({a, b, closed(b)});
        cands.push_back({lbold, a, closed(a)});
        cands.push_back({b, ubold, closed(ubold)});
        lbold = a;
        ubold = b;
    }
    std::vector<slicing::Interval> weak;
    if (ns) {
        vt::VecView xv = vt::view(in.values), sv = vt::view(ns->scores);
        std::vector<double> lows, highs, points;
        for (const Candidate &k : cands) {
            lows.push_back(slicing::to_double(k.lo));
            highs.push_back(slicing::to_double(k.hi));
            points.push_back(lows.back());
            points.push_back(highs.back());
        }
        slicing::CellSums cells = slicing::cell_sums(xv, sv, points);
        for (size_t i = 0; i < cands.size(); ++i)
            if (slicing::test_slice_by_cells(cells, xv, sv, lows[i], highs[i], cands[i].right, ns->sign,
                                             ns->threshold) == slicing::SliceVerdict::Weak)
                weak.emplace_back(lows[i], highs[i]);
    } else {
        weak = weak_through_methods(in, cands);
    }
    if (weak.empty())
        return py::list();
    return region_records(in, std::move(weak), ns, true);
}

py::object fit1d(vt::Call &c) { return fit_one_feature(c, search_shells); }

py::object fit2d(vt::Call &c) { return fit_two_features(c, false, search_shells); }
py::object fit(vt::Call &c) { return fit_slicer(c, false); }

py::object global_visualize(vt::Call &c) {
    py::list records = weak_records_to_draw(c);
    if (py::len(records) == 0)
        return py::str("No weak regions detected.");
    py::object self = c.self(), plt = c.global("plt"), np = c.global("np");
    py::list fidx = self.attr("fidx");
    py::object col = vt::column_of(self.attr("x"), fidx[0]);
    py::object xlabel = self.attr("feature_names")[fidx[0]];
    if (py::len(fidx) != 1) {
        slicing::draw_bin_support_bars(c, self.attr("bins"), self.attr("bin_stats"), records, col, xlabel);
        return py::none();
    }
    py::object kde = self.attr("kde");
    py::object grid = np.attr("linspace")(col.attr("min")(), col.attr("max")(), c.arg("grid"))[py::make_tuple(vt::all_rows(), py::none())];
    py::object curve = density_at(c, kde, grid);
    py::object floor = curve.attr("min")();
    py::list floors;
    for (int i = 0; i < 50; ++i)
        floors.append(floor);
    for (py::handle item : records) {
        py::object local = np.attr("linspace")(item["lb1"], item["ub1"], 50);
        py::object dens = density_at(c, kde, local.attr("reshape")(-1, 1));
        plt.attr("fill_between")(local, floors, dens, py::arg("color") = "red");
    }
    plt.attr("plot")(grid, curve);
    plt.attr("ylabel")("Density");
    slicing::finish_weak_region_plot(c, xlabel);
    return py::none();
}

}  // namespace

void register_hdr_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder builder(m, "HDRSlicing", {"BaseSlicing"});
    builder
        .doc(vt::lines({"",
                        "    High Density Regions based slicing for analyzing 1D or 2D numerical features.",
                        "    Example",
                        "    ----------",
                        "    clf = HDRSlicing(estimator=estimator, threshold_ratio=1.3)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"min_support", py::int_(30)}, {"n_bins", py::int_(10)},
                 {"kde_subsample_size", py::int_(500)}, {"score_config", none},
                 {"random_state", py::int_(0)}},
                init)
        .method("hdr", {"self", "x", "prob", {"bandwidth", py::float_(0.1)}}, hdr);
    add_bin_slicer_methods(builder, fit1d, fit2d, fit, global_visualize).build();
}

}  // namespace frailscan
