#include "effect_charts.hpp"

#include "surface_scale.hpp"

namespace reasonboard {

namespace {

py::tuple figure_size() { return py::make_tuple(8, 6); }

SurfaceScale scale_of(const py::object &surface) {
    vt::F64Array flat = vt::as_f64_flat(surface);
    return surface_scale(flat.data(), static_cast<std::ptrdiff_t>(flat.size()));
}

py::list span_of(const vt::Call &c, py::object grid0, py::object grid1) {
    py::object np = c.global("np");
    py::list extent;
    extent.append(np.attr("min")(grid0));
    extent.append(np.attr("max")(grid0));
    extent.append(np.attr("min")(grid1));
    extent.append(np.attr("max")(grid1));
    return extent;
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
                         ColourLabels labels) {
    vt::ClosingFailedFigures guard;
    py::object plt = c.global("plt");
    py::object np = c.global("np");
    py::object matrix = np.attr("asarray")(surface, py::arg("dtype") = np.attr("float64"));
    plt.attr("figure")(py::arg("figsize") = figure_size());
    plt.attr("imshow")(matrix.attr("T"), py::arg("interpolation") = "nearest",
                       py::arg("aspect") = "auto", py::arg("origin") = "lower",
                       py::arg("extent") = span_of(c, grid0, grid1));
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
