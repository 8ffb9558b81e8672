#include "effect_charts.hpp"

#include "surface_scale.hpp"

#include <algorithm>
#include <utility>

namespace reasonboard {

namespace {

py::tuple figure_size() { return py::make_tuple(8, 6); }

SurfaceScale scale_of(const py::object &surface) {
    vt::F64Array flat = vt::as_f64_flat(surface);
    return surface_scale(flat.data(), static_cast<std::ptrdiff_t>(flat.size()));
}

bool evenly_spaced(const vt::Call &c, py::object grid) {
    py::object np = c.global("np");
    py::object steps = np.attr("diff")(np.attr("asarray")(grid, py::arg("dtype") = np.attr("float64")));
    if (py::len(steps) < 2)
        return true;
    return np.attr("allclose")(steps, steps[py::int_(0)], py::arg("rtol") = 1e-6, py::arg("atol") = 0.0)
        .cast<bool>();
}

// An axis whose cells stand one per grid point: the cells at 0, 1, ..., the
// ticks (at most about ten) labelled by the points' values.
void label_cells_by_point(const vt::Call &c, py::object grid, const char *axis) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object values = np.attr("asarray")(grid, py::arg("dtype") = np.attr("float64"));
    py::ssize_t n = py::len(values);
    py::object positions = np.attr("unique")(
        np.attr("round")(np.attr("linspace")(0, n - 1, std::min<py::ssize_t>(n, 10))).attr("astype")("int64"));
    py::list labels;
    for (py::handle position : positions)
        labels.append(py::str("{:g}").attr("format")(values[position]));
    plt.attr(axis)(positions, labels);
}

}  // namespace

void draw_effect_curve(const vt::Call &c, py::object grid, py::object effect, py::object feature0,
                       const char *title) {
    vt::ClosingFailedFigures guard;
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = figure_size());
    plt.attr("plot")(grid, effect);
    plt.attr("title")(title, py::arg("fontsize") = 15);
    plt.attr("xlabel")(vt::chart_text(feature0), py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
}

void draw_effect_heatmap(const vt::Call &c, py::object surface, py::object grid0, py::object grid1,
                         py::object feature0, py::object feature1, const char *title,
                         ColourLabels labels, CellPlacement placement) {
    vt::ClosingFailedFigures guard;
    py::object plt = c.global("plt");
    py::object np = c.global("np");
    py::object matrix = np.attr("asarray")(surface, py::arg("dtype") = np.attr("float64"));
    bool by_point0 = placement == CellPlacement::ByPointWhenUneven && !evenly_spaced(c, grid0);
    bool by_point1 = placement == CellPlacement::ByPointWhenUneven && !evenly_spaced(c, grid1);
    py::list extent;
    for (auto [grid, by_point] : {std::pair{grid0, by_point0}, std::pair{grid1, by_point1}}) {
        if (by_point) {
            extent.append(-0.5);
            extent.append(static_cast<double>(py::len(grid)) - 0.5);
        } else {
            extent.append(np.attr("min")(grid));
            extent.append(np.attr("max")(grid));
        }
    }
    plt.attr("figure")(py::arg("figsize") = figure_size());
    plt.attr("imshow")(matrix.attr("T"), py::arg("interpolation") = "nearest",
                       py::arg("aspect") = "auto", py::arg("origin") = "lower",
                       py::arg("extent") = extent);
    if (by_point0)
        label_cells_by_point(c, grid0, "xticks");
    if (by_point1)
        label_cells_by_point(c, grid1, "yticks");
    SurfaceScale scale = scale_of(matrix);
    std::string format = labels == ColourLabels::AleRule ? ale_colorbar_format(scale)
                                                         : decimal_format(response_precision(scale));
    plt.attr("colorbar")(py::arg("orientation") = "vertical", py::arg("format") = format,
                         py::arg("use_gridspec") = true);
    plt.attr("title")(title, py::arg("fontsize") = 15);
    plt.attr("xlabel")(vt::chart_text(feature0), py::arg("fontsize") = 12);
    plt.attr("ylabel")(vt::chart_text(feature1), py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
}

bool is_flat(const vt::Call &c, py::object surface) {
    py::object np = c.global("np");
    py::object spread = np.attr("max")(surface) - np.attr("min")(surface);
    return spread.equal(py::int_(0));
}

}  // namespace reasonboard
