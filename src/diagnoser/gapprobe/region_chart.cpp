// The detectors' region charts: the tree chart shared with the weak-spot
// module, and the histogram detector's own bar chart.
#include "common.hpp"
#include "detector.hpp"

#include <slicing/membership.hpp>
#include <slicing/region_plot.hpp>

namespace gapprobe {

namespace sl = vantrel::slicing;

namespace {

// The text is built from the detector's own mode, so a detector in mode Overfit yields "No Overfit
// regions detected.". Both chart functions return this string in place of drawing when the region
// list is empty.
py::object no_regions_message(py::handle self) {
    return py::str("No ") + self.attr("mode") + py::str(" regions detected.");
}

}  // namespace

py::object draw_detector_regions(vt::Call &c) {
    py::object self = c.self();
    // An absent attribute means there is no result yet and raises an error naming analyze; a
    // present but empty list is a valid result and gets the message below.
    if (!py::hasattr(self, "detected_region_stats"))
        vantrel::slicing::raise_not_fitted(self, "analyze");
    py::list stats = py::list(self.attr("detected_region_stats"));
    if (stats.empty())
        return no_regions_message(self);
    sl::RegionPlotStyle style;
    style.title = vt::str(py::str(self.attr("mode")) + py::str(" Regions"));
    style.value_label = vt::str(py::str(self.attr("score_name")) + py::str(" Gap"));
    style.label_position = 0.6;
    style.outside_value = 0.0;
    return sl::draw_region_overview(c, self, stats, c.arg("figsize"), c.arg("grid"), c.arg("plot_response"), style);
}

// Histogram of the first slicing feature with the bins of each region in
// red; with two features one bar per first-feature bin, as high as its row
// count, and a red box per region over the part of the bar its
// second-feature interval holds.
py::object draw_histogram_regions(vt::Call &c) {
    py::object self = c.self();
    if (!py::hasattr(self, "detected_region_stats"))
        vantrel::slicing::raise_not_fitted(self, "analyze");
    py::list stats = py::list(self.attr("detected_region_stats"));
    if (stats.empty())
        return no_regions_message(self);
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    // The figure is opened only after the not-fitted and empty checks, so those early exits leave
    // no blank figure behind.
    plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));
    py::list fidx = py::list(self.attr("fidx"));
    const py::ssize_t col = fidx[0].cast<py::ssize_t>();
    vt::F64Array x = vt::as_f64(self.attr("x"));
    vt::VecView cv = vt::column(x, col);
    const double xmin = sl::column_min(cv), xmax = sl::column_max(cv);
    py::object bins1d = self.attr("bins1d");
    vt::F64Array edges = vt::as_f64(bins1d);
    const py::ssize_t ne = edges.shape(0);
    py::object title = py::str(self.attr("mode")) + py::str(" Regions");
    py::object name = self.attr("feature_names")[fidx[0]];

    if (py::len(fidx) == 1) {
        // Indexing with a one-element list keeps the column two-dimensional, n rows by 1, which
        // hist treats as a single data set.
        py::list one;
        one.append(py::int_(col));
        py::object values = x[py::make_tuple(c.global("slice")(py::none()), one)];
        py::tuple drawn = plt.attr("hist")(values, py::arg("bins") = bins1d, py::arg("color") = "blue",
                                           py::arg("rwidth") = 0.9);
        py::object patches = drawn[2];
        // Regions are clipped to the data range, so the outer edges are
        // matched as the column's extremes.
        std::vector<double> e(edges.data(), edges.data() + ne);
        // Only this copy is altered; hist above has already used the unaltered edges. With edges
        // 0, 5, 10 and data from 0.3 to 9.8, e becomes 0.3, 5, 9.8, so a region from 0.3 to 5
        // finds indexes 0 and 1.
        if (ne > 0) {
            e.front() = xmin;
            e.back() = xmax;
        }
        // The comparison is exact, so a bound is found only if it is the very same double as an
        // edge. The result is the first matching index, or -1, and a region with an unmatched
        // bound is left uncoloured.
        auto first_equal = [&](double v) {
            for (py::ssize_t i = 0; i < ne; ++i)
                if (e[static_cast<size_t>(i)] == v)
                    return i;
            return py::ssize_t(-1);
        };
        const py::ssize_t n_bars = py::len(patches);
        for (py::handle rec : stats) {
            py::ssize_t a = first_equal(to_double(rec["lb1"])), b = first_equal(to_double(rec["ub1"]));
            if (a < 0 || b < 0)
                continue;
            // Bar i spans edges i to i + 1, so a region from edge a to edge b covers bars a up to
            // but not including b. The n_bars test keeps the index inside the patches.
            for (py::ssize_t i = a; i < b && i < n_bars; ++i)
                patches[py::int_(i)].attr("set_facecolor")("red");
        }
        plt.attr("ylabel")("Counts");
        plt.attr("xlabel")(vt::chart_text(name));
        plt.attr("title")(vt::chart_text(title), py::arg("fontsize") = 15);
        plt.attr("tight_layout")();
        plt.attr("show")();
        return py::none();
    }

    // Half a percent of the full edge range is trimmed from both sides of a box, so neighbours
    // stay visibly apart: with edges from 0 to 10 the inset is 0.05 and a bar from 2 to 4 is
    // filled from 2.05 to 3.95.
    const double inset = (edges.at(ne - 1) - edges.at(0)) * 0.005;
    py::list bin_stats = py::list(self.attr("bin_stats"));
    auto box = [&](double left, double right, double low, double up, const char *colour) {
        plt.attr("fill_between")(py::make_tuple(left + inset, right - inset), py::make_tuple(low, low),
                                 py::make_tuple(up, up), py::arg("color") = colour);
    };
    // The blue bars go first so that the red boxes are painted over them. Entry i of bin_stats
    // must describe the bin between edges i and i + 1.
    for (py::ssize_t i = 0; i + 1 < ne; ++i) {
        double s = to_double(bin_stats[static_cast<size_t>(i)]["support"]);
        box(edges.at(i), edges.at(i + 1), 0.0, s, "blue");
    }
    for (py::handle rec : stats) {
        double lb1 = to_double(rec["lb1"]), ub1 = to_double(rec["ub1"]);
        // The bin holding the region's midpoint, as np.digitize over the inner edges.
        double mid = (lb1 + ub1) / 2;
        // Counting the inner edges at or below the midpoint gives an index from 0 to ne - 2. With
        // edges 0, 5, 10 a region from 5 to 10 has midpoint 7.5 and lands in bin 1.
        py::ssize_t b = 0;
        for (py::ssize_t i = 1; i + 1 < ne; ++i)
            b += edges.at(i) <= mid;
        double support = to_double(bin_stats[static_cast<size_t>(b)]["support"]);
        // The second-feature bounds are percentages of the bin's rows, turned into heights on the
        // count axis: with support 200, bounds 25 and 50 give a box from 50 to 100.
        double low = to_double(rec["lb2q"]) * support / 100, up = to_double(rec["ub2q"]) * support / 100;
        // A bound clipped to the column's extreme is moved back to the outer bin edge, so the red
        // box is as wide as the blue bar beneath it.
        double left = lb1 == xmin ? edges.at(0) : lb1;
        double right = ub1 == xmax ? edges.at(ne - 1) : ub1;
        box(left, right, low, up, "red");
    }
    plt.attr("xlabel")(vt::chart_text(name));
    plt.attr("title")(vt::chart_text(title), py::arg("fontsize") = 15);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace gapprobe
