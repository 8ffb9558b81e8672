// The region overview chart of the tree-based searches: for one slicing
// feature the step curve of the leaf values with the threshold, the region
// numbers and a density strip; for two a map of the regions framed by a
// density strip of each feature.  The weak-spot and the gap modules draw the
// same chart with their own texts, hence RegionPlotStyle.
//
// matplotlib >= 3.8 has no get_shared_x_axes().join: panels are shared with
// Axes.sharex/sharey, and the main panel hides its tick labels with
// tick_params because shared axes share their tick formatters.
#pragma once

#include <vantrel/hist_bins.hpp>
#include <vantrel/vantrel.hpp>

#include "door_checks.hpp"
#include "membership.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace slicing {

struct RegionPlotStyle {
    std::string title;            // title of the main panel
    std::string value_label;      // y label of the one-feature main panel
    double label_position = 0.55; // where along its interval a region's number sits
    double outside_value = -1.0;  // map value of cells outside every region
};

namespace detail {

inline std::ptrdiff_t grid_count(py::handle grid) {
    PyObject *idx = PyNumber_Index(grid.ptr());
    if (!idx)
        throw py::error_already_set();
    Py_ssize_t n = PyLong_AsSsize_t(idx);
    Py_DECREF(idx);
    if (n == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (n <= 0)
        throw py::value_error("grid must be a positive integer, got " + std::to_string(n));
    return n;
}

// Positions of the grid values inside [lb, ub), or [lb, ub] when ub is the
// column's largest value.
inline std::vector<std::int64_t> grid_positions(const double *g, std::ptrdiff_t n, double lb, double ub,
                                                double col_max) {
    std::vector<std::int64_t> out;
    bool closed = ub == col_max;
    for (std::ptrdiff_t i = 0; i < n; ++i)
        if (in_interval(g[i], lb, ub, closed))
            out.push_back(i);
    return out;
}

}  // namespace detail

// Bars of the column's density, at most ten, along the panel's x axis
// (vertical) or y axis.  The bar thickness is the bin width, which also
// serves a column with one distinct value (a single bin).
inline void draw_density_strip(const Call &c, py::handle ax, py::handle column, bool vertical) {
    py::object np = c.global("np");
    std::ptrdiff_t distinct = py::len(np.attr("unique")(column));
    py::object bins = py::int_(distinct < 10 ? distinct : 10);
    // Distinct values equal to rounding are one bar, as one value is.
    py::object values = binnable(column, bins);
    if (!values.is(column))
        bins = py::int_(1);
    py::tuple hist = np.attr("histogram")(values, py::arg("bins") = bins, py::arg("density") = true);
    py::object density = hist[0];
    F64Array edges = as_f64(hist[1]);
    std::ptrdiff_t nb = edges.shape(0) - 1;
    F64Array centres = as_f64((hist[1][py::slice(1, nb + 1, 1)] + hist[1][py::slice(0, nb, 1)]) / py::float_(2.0));
    py::object xint = centres.attr("reshape")(py::make_tuple(-1));
    double thickness = nb > 1 ? centres.at(1) - centres.at(0) : edges.at(1) - edges.at(0);
    if (vertical)
        ax.attr("bar")(xint, density, py::arg("width") = thickness);
    else
        ax.attr("barh")(xint, density, py::arg("height") = thickness);
}

// Draws the chart of `records` (region statistics, the drawn order giving
// the region numbers) for the search object `self`, which holds x, fidx,
// feature_names, threshold, score_name, rule_list and y.  Returns None.
inline py::object draw_region_overview(const Call &c, py::handle self, py::handle records, py::handle figsize,
                                       py::handle grid, py::handle plot_response, const RegionPlotStyle &style) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object fig = plt.attr("figure")(py::arg("figsize") = figsize);
    const std::ptrdiff_t n = detail::grid_count(grid);

    py::list fidx = py::list(self.attr("fidx"));
    py::object names = self.attr("feature_names");
    F64Array x = slicing_numbers(self.attr("x"));
    py::object all = c.global("slice")(py::none());
    auto column_object = [&](py::handle pos) { return x[py::make_tuple(all, pos)]; };

    if (py::len(fidx) == 1) {
        py::object col = column_object(fidx[0]);
        VecView cv = column(x, py::cast<std::ptrdiff_t>(fidx[0]));
        double cmin = column_min(cv), cmax = column_max(cv);
        F64Array xgrid = as_f64(np.attr("linspace")(cmin, cmax, n));
        py::array_t<double> ygrid = np.attr("zeros")(n);
        double *yg = ygrid.mutable_data();
        const double *xg = xgrid.data();
        for (py::handle rule : self.attr("rule_list")) {
            py::object splits = rule["splits"];
            double value = py::float_(rule["values"]);
            // A rule that never split on the feature (a one-leaf tree) covers it all.
            if (!splits.contains("f0")) {
                for (std::ptrdiff_t i = 0; i < n; ++i)
                    yg[i] = value;
                continue;
            }
            double lb = py::float_(splits["f0"]["lb"]), ub = py::float_(splits["f0"]["ub"]);
            for (std::int64_t i : detail::grid_positions(xg, n, lb, ub, cmax))
                yg[i] = value;
        }
        double lo = INFINITY, hi = -INFINITY;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            lo = std::fmin(lo, yg[i]);
            hi = std::fmax(hi, yg[i]);
        }

        py::object gs = fig.attr("add_gridspec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                                 py::arg("height_ratios") = py::make_tuple(6, 1));
        py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
        ax_main.attr("plot")(xgrid, ygrid, py::arg("linewidth") = 1, py::arg("color") = "black");
        ax_main.attr("axhline")(self.attr("threshold"), py::arg("linestyle") = "--", py::arg("linewidth") = 0.5,
                                py::arg("color") = "red");
        ax_main.attr("tick_params")(py::arg("labelbottom") = false);
        ax_main.attr("set_ylabel")(chart_text(style.value_label));
        ax_main.attr("set_title")(chart_text(style.title), py::arg("fontsize") = 15);

        py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)]);
        draw_density_strip(c, ax_bottom, col, true);
        ax_bottom.attr("set_xlabel")(chart_text(names[fidx[0]]));
        ax_bottom.attr("sharex")(ax_main);
        ax_bottom.attr("set_yticklabels")(py::list());
        ax_bottom.attr("autoscale")();

        ax_main.attr("yaxis").attr("label").attr("set_color")("black");
        // A flat curve gives equal limits: matplotlib warns and widens them.
        ax_main.attr("set_ylim")(lo - 0.15 * (hi - lo), hi + 0.15 * (hi - lo));

        py::object score_name = self.attr("score_name");
        std::ptrdiff_t k = 0;
        for (py::handle rec : records) {
            double lb1 = py::float_(rec["lb1"]), ub1 = py::float_(rec["ub1"]);
            double locx = lb1 + style.label_position * (ub1 - lb1) - 0.01 * (cmax - cmin);
            double locy = py::float_(rec[score_name]).cast<double>() + 0.02 * (hi - lo);
            ax_main.attr("annotate")(std::to_string(k++), py::make_tuple(locx, locy), py::arg("color") = "red");
        }

        if (PyObject_IsTrue(plot_response.ptr())) {
            py::object ax2 = ax_main.attr("twinx")();
            py::object xy = c.global("lowess")(np.attr("ravel")(self.attr("y")), col, py::arg("frac") = 0.1);
            ax2.attr("plot")(xy[py::make_tuple(all, 0)], xy[py::make_tuple(all, 1)], py::arg("linewidth") = 1,
                             py::arg("color") = "blue", py::arg("alpha") = 0.8);
            ax2.attr("set_ylabel")("Response Value");
            ax2.attr("yaxis").attr("label").attr("set_color")("blue");
        }
        gs.attr("tight_layout")(fig);
        plt.attr("show")();
        return py::none();
    }

    py::object col1 = column_object(fidx[0]);
    py::object col2 = column_object(fidx[1]);
    VecView v1 = column(x, py::cast<std::ptrdiff_t>(fidx[0]));
    VecView v2 = column(x, py::cast<std::ptrdiff_t>(fidx[1]));
    double min1 = column_min(v1), max1 = column_max(v1), min2 = column_min(v2), max2 = column_max(v2);
    py::object gs = fig.attr("add_gridspec")(2, 2, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                             py::arg("height_ratios") = py::make_tuple(6, 1),
                                             py::arg("width_ratios") = py::make_tuple(1, 6));
    py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
    py::array_t<double> img = np.attr("zeros")(py::make_tuple(n, n));
    double *cells = img.mutable_data();
    for (std::ptrdiff_t i = 0; i < n * n; ++i)
        cells[i] = style.outside_value;
    py::list extent;
    extent.append(min1);
    extent.append(max1);
    extent.append(min2);
    extent.append(max2);
    F64Array gx = as_f64(np.attr("linspace")(min1, max1, n));
    F64Array gy = as_f64(np.attr("linspace")(min2, max2, n));
    std::ptrdiff_t k = 0;
    for (py::handle rec : records) {
        auto i1 = detail::grid_positions(gx.data(), n, py::float_(rec["lb1"]), py::float_(rec["ub1"]), max1);
        auto i2 = detail::grid_positions(gy.data(), n, py::float_(rec["lb2"]), py::float_(rec["ub2"]), max2);
        for (std::int64_t a : i1)
            for (std::int64_t b : i2)
                cells[a * n + b] = static_cast<double>(k + 1);
        // A region narrower than one grid step covers no cell and gets no number.
        if (!i1.empty() && !i2.empty()) {
            double s1 = 0, s2 = 0;
            for (std::int64_t a : i1)
                s1 += static_cast<double>(a);
            for (std::int64_t b : i2)
                s2 += static_cast<double>(b);
            double m1 = s1 / static_cast<double>(i1.size()), m2 = s2 / static_cast<double>(i2.size());
            double g = static_cast<double>(n);
            ax_main.attr("annotate")(std::to_string(k), py::make_tuple((m1 - 0.01 * g) / g, (m2 - 0.015 * g) / g),
                                     py::arg("xycoords") = "axes fraction");
        }
        ++k;
    }
    py::list colours;
    colours.append(py::make_tuple(1.0, 1.0, 1.0));
    py::object tab20 = plt.attr("get_cmap")("tab20");
    py::object tab20_colours = tab20.attr("colors");
    for (py::handle rgb : tab20_colours)
        colours.append(rgb);
    py::object cmap = c.global("LinearSegmentedColormap").attr("from_list")("Tab20withWhite", colours);
    py::object flipped = img.attr("T")[py::make_tuple(c.global("slice")(py::none(), py::none(), -1), all)];
    // A single-valued feature would give the image no extent; widen it by
    // half a unit each way, as numpy's histogram does for such a column.
    py::list shown;
    for (py::handle v : extent)
        shown.append(v);
    if (!(max1 > min1)) {
        shown[0] = py::float_(min1 - 0.5);
        shown[1] = py::float_(max1 + 0.5);
    }
    if (!(max2 > min2)) {
        shown[2] = py::float_(min2 - 0.5);
        shown[3] = py::float_(max2 + 0.5);
    }
    // The colour scale starts at the outside value even when no cell is
    // outside: scaled from the values present, a map whose regions cover
    // every cell would draw its first region white, as outside cells are.
    double highest = style.outside_value;
    for (std::ptrdiff_t i = 0; i < n * n; ++i)
        highest = std::fmax(highest, cells[i]);
    ax_main.attr("imshow")(flipped, py::arg("interpolation") = "nearest", py::arg("cmap") = cmap,
                           py::arg("aspect") = "auto", py::arg("extent") = shown,
                           py::arg("vmin") = style.outside_value, py::arg("vmax") = highest);
    ax_main.attr("tick_params")(py::arg("labelbottom") = false, py::arg("labelleft") = false);
    ax_main.attr("set_title")(chart_text(style.title), py::arg("fontsize") = 15);

    py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)]);
    draw_density_strip(c, ax_bottom, col1, true);
    if (max1 > min1)  // a single-valued feature has no range to show
        ax_bottom.attr("set_xlim")(py::make_tuple(extent[0], extent[1]));
    ax_bottom.attr("set_xlabel")(chart_text(names[fidx[0]]));
    ax_bottom.attr("sharex")(ax_main);
    ax_bottom.attr("set_yticklabels")(py::list());
    ax_bottom.attr("autoscale")();

    py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
    draw_density_strip(c, ax_left, col2, false);
    ax_left.attr("set_xticklabels")(py::list());
    if (max2 > min2)
        ax_left.attr("set_ylim")(py::make_tuple(extent[2], extent[3]));
    ax_left.attr("set_ylabel")(chart_text(names[fidx[1]]));
    ax_left.attr("sharey")(ax_main);
    ax_left.attr("autoscale")();

    gs.attr("tight_layout")(fig);
    plt.attr("show")();
    return py::none();
}

}  // namespace slicing
}  // namespace vantrel
