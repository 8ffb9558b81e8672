// HistogramSlicing: weak regions from histogram bins of one or two features.
#include "bin_slicers.hpp"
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

// The constructor logic is shared with the other bin slicers; only the class name differs here.
py::object init(vt::Call &c) {
    init_bin_slicer(c, "HistogramSlicing");
    return py::none();
}

// Bins of the searched feature, weak bins by the signed test, touching weak
// bins joined, joined intervals with too few rows dropped.
py::object search_bins(vt::Call &c, SearchInput &in, const NativeScores *ns) {
    // Both early exits return the same pair as the normal one, weak regions first and bin edges
    // second, so callers can unpack any result alike.
    py::object np = c.global("np");
    py::object edges = bin_edges(c, in.x, in.self.attr("n_bins"), &in);
    // Without edges there is no bin to test, and the caller gets an empty list with an empty edge
    // array.
    if (edges.is_none())
        return py::make_tuple(py::list(), np.attr("array")(py::list()));
    // The edges are kept in two forms: doubles for the native test, and the Python objects for the
    // candidates and the return value.
    vt::F64Array e = vt::as_f64_flat(edges);
    std::vector<double> bounds(e.data(), e.data() + e.size());
    // A bin lies between two neighbouring edges, so edges 0, 5, 10 and 20 make three bins.
    const size_t nbins = bounds.size() - 1;
    // A bin is closed at the top exactly when its upper edge is the largest value.
    std::vector<char> closed(nbins);
    // With edges 0, 5 and 10 and a largest value of 10, only the second bin is closed, so the row
    // at 10 is counted in it. The match is exact, so the last edge must equal the maximum to the
    // bit.
    for (size_t i = 0; i < nbins; ++i)
        closed[i] = in.xmax_d == bounds[i + 1];
    std::vector<slicing::Interval> weak;
    // Native scores allow a fast path: the cell sums are built once and reused by the test of each
    // bin. A null pointer means the scores cannot be used that way, and the bins are judged
    // through the methods of the Python object instead.
    if (ns) {
        vt::VecView xv = vt::view(in.values), sv = vt::view(ns->scores);
        slicing::CellSums cells = slicing::cell_sums(xv, sv, bounds);
        for (size_t i = 0; i < nbins; ++i)
            if (slicing::test_slice_by_cells(cells, xv, sv, bounds[i], bounds[i + 1], closed[i] != 0, ns->sign,
                                             ns->threshold) == slicing::SliceVerdict::Weak)
                weak.emplace_back(bounds[i], bounds[i + 1]);
    } else {
        // Candidates hold the edge objects taken from the numpy array, not the doubles, so the
        // Python methods see the original values.
        std::vector<Candidate> cands;
        for (size_t i = 0; i < nbins; ++i)
            cands.push_back({edges[py::int_(i)], edges[py::int_(i + 1)], closed[i] != 0});
        weak = weak_through_methods(in, cands);
    }
    // The edges are returned even when no bin is weak, since they describe the binning and not the
    // result.
    if (weak.empty())
        return py::make_tuple(py::list(), edges);
    // The interval list is moved away here and must not be read afterwards.
    return py::make_tuple(region_records(in, std::move(weak), ns, false), edges);
}

py::object fit1d(vt::Call &c) { return fit_one_feature(c, search_bins); }

// The two-feature fit uses the same bin search as the one-feature fit, passed in as a callback.
py::object fit2d(vt::Call &c) { return fit_two_features(c, true, search_bins); }
py::object fit(vt::Call &c) { return fit_slicer(c, true); }

// Draws one of two charts from the stored fit: a histogram with the weak bars in red when one
// feature was sliced, otherwise support bars built from the bin statistics. The fit must have set
// fidx, x, bins1d and, for the second chart, bin_stats.
py::object global_visualize(vt::Call &c) {
    py::list records = weak_records_to_draw(c);
    // The message is returned before any plotting call, so no empty figure is left behind.
    if (py::len(records) == 0)
        return py::str("No weak regions detected.");
    py::object self = c.self(), plt = c.global("plt"), np = c.global("np");
    py::list fidx = self.attr("fidx");
    py::object x = self.attr("x");
    py::object col = vt::column_of(x, fidx[0]);
    py::object bins1d = self.attr("bins1d");
    py::object xlabel = self.attr("feature_names")[fidx[0]];
    if (py::len(fidx) != 1) {
        slicing::draw_bin_support_bars(c, bins1d, self.attr("bin_stats"), records, col, xlabel);
        return py::none();
    }
    // The hist call returns counts, edges and bar patches; item 2 is the patches, which are
    // recoloured below.
    py::object patches = plt.attr("hist")(col, py::arg("bins") = bins1d, py::arg("color") = "blue",
                                          py::arg("rwidth") = 0.9)[py::int_(2)];
    // Bar k spans boundary k to k + 1, with the data range in place of the
    // two outer edges, so a region's clipped bounds are found among them.
    vt::F64Array e = vt::as_f64_flat(bins1d);
    // For edges 0, 10, 20 and 30 and data from 2 to 28, the boundaries become 2, 10, 20 and 28. A
    // region from 2 to 20 is then found at positions 0 and 2, which paints bars 0 and 1.
    std::vector<double> boundary;
    boundary.push_back(slicing::to_double(col.attr("min")()));
    for (py::ssize_t k = 1; k + 1 < e.size(); ++k)
        boundary.push_back(e.data()[k]);
    boundary.push_back(slicing::to_double(col.attr("max")()));
    // Bounds are matched by exact equality, so a rounded or recomputed bound raises an IndexError
    // instead of painting a neighbouring bar.
    auto position = [&](double v) -> py::ssize_t {
        for (size_t k = 0; k < boundary.size(); ++k)
            if (boundary[k] == v)
                return static_cast<py::ssize_t>(k);
        throw py::index_error("index 0 is out of bounds for axis 0 with size 0");
    };
    for (py::handle item : records) {
        py::ssize_t loc1 = position(slicing::to_double(item["lb1"]));
        py::ssize_t loc2 = position(slicing::to_double(item["ub1"]));
        // The position of the upper bound is the right end of the last weak bar, hence the strict
        // comparison.
        for (py::ssize_t k = loc1; k < loc2; ++k)
            patches[py::int_(k)].attr("set_facecolor")("red");
    }
    plt.attr("ylabel")("Counts");
    slicing::finish_weak_region_plot(c, xlabel);
    return py::none();
}

}  // namespace

void register_histogram_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder builder(m, "HistogramSlicing", {"BaseSlicing"});
    builder
        .doc(vt::lines({"",
                        "    Histogram based slicing for analyzing 1D or 2D numerical features.",
                        "",
                        "    Example",
                        "    ----------",
                        "    clf = HistogramSlicing(estimator=estimator, threshold_ratio=1.3, n_bins=20)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    histslicer.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"min_support", py::int_(30)}, {"n_bins", py::int_(10)},
                 {"score_config", none}},
                init);
    add_bin_slicer_methods(builder, fit1d, fit2d, fit, global_visualize).build();
}

}  // namespace frailscan
