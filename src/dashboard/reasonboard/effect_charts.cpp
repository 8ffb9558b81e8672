#include "effect_charts.hpp"

#include "surface_scale.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <tuple>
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

// A horizontal categorical axis labels every level the partial dependence
// keeps, its names standing upright; an accumulated-local-effects curve runs
// over every level, and beyond this many the names would be drawn over one
// another. A vertical axis, whose names lie across, has room for half as many.
constexpr py::ssize_t kLevelTicks = 40;
// Up to this many names lie along the axis, as the interpretation
// dashboard's level bars have them.
constexpr py::ssize_t kLevelsAcross = 8;

// A categorical feature's axis ("xticks" or "yticks"): ticks at
// `positions`, each labelled by the name of the level whose code `codes`
// holds at the same place (its code where the names hold none); at most
// kLevelTicks of them across, half that many up, spread evenly.
void label_levels(const vt::Call &c, py::object positions, py::object codes, py::object names,
                  const char *axis) {
    const bool across = std::string(axis) == "xticks";
    py::object np = c.global("np");
    py::object at = np.attr("asarray")(positions, py::arg("dtype") = np.attr("float64"));
    py::object code_of = np.attr("asarray")(codes, py::arg("dtype") = np.attr("float64"));
    py::ssize_t n = py::len(at);
    py::ssize_t n_names = py::len(names);
    py::object chosen = np.attr("unique")(
        np.attr("round")(np.attr("linspace")(0, n - 1, std::min(n, across ? kLevelTicks : kLevelTicks / 2)))
            .attr("astype")("int64"));
    py::list ticks, labels;
    for (py::handle k : chosen) {
        double code = code_of[k].cast<double>();
        ticks.append(at[k]);
        bool named = code == std::floor(code) && code >= 0.0 && code < static_cast<double>(n_names);
        labels.append(named ? vt::chart_text(names[py::int_(static_cast<py::ssize_t>(code))])
                            : py::str("{:g}").attr("format")(code_of[k]));
    }
    c.global("plt").attr(axis)(ticks, labels,
                               py::arg("rotation") = across && py::len(labels) > kLevelsAcross ? 90 : 0);
}

// "shop: the 40 most frequent of 3,000 levels shown, 2,960 left out" when
// the grid holds fewer levels than the feature has, else nothing.
std::string left_out_levels(const py::object &feature, const py::object &grid, const py::object &names) {
    if (names.is_none())
        return {};
    py::ssize_t shown = py::len(grid), total = py::len(names);
    if (shown >= total)
        return {};
    auto count = [](py::ssize_t n) { return vt::str(py::str("{:,}").attr("format")(n)); };
    return vt::str(py::str(feature)) + ": the " + count(shown) + " most frequent of " + count(total) +
           " levels shown, " + count(total - shown) + " left out";
}

// Puts the notes of what a chart leaves out above it, one a line, small and
// as written; nothing when there is none.
void note_above(const vt::Call &c, std::initializer_list<std::string> notes) {
    std::string text;
    for (const std::string &note : notes)
        if (!note.empty())
            text += (text.empty() ? "" : "\n") + note;
    if (text.empty())
        return;
    c.global("plt").attr("suptitle")(text, py::arg("fontsize") = 10, py::arg("parse_math") = false);
}

}  // namespace

void draw_effect_curve(const vt::Call &c, py::object grid, py::object effect, py::object feature0,
                       const char *title, py::object names0, const std::string &sampled) {
    vt::ClosingFailedFigures guard;
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = figure_size());
    plt.attr("plot")(grid, effect);
    if (!names0.is_none())
        label_levels(c, grid, grid, names0, "xticks");
    note_above(c, {left_out_levels(feature0, grid, names0), sampled});
    plt.attr("title")(title, py::arg("fontsize") = 15);
    plt.attr("xlabel")(vt::chart_text(feature0), py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
}

void draw_effect_heatmap(const vt::Call &c, py::object surface, py::object grid0, py::object grid1,
                         py::object feature0, py::object feature1, const char *title,
                         ColourLabels labels, CellPlacement placement, py::object names0,
                         py::object names1, const std::string &sampled) {
    vt::ClosingFailedFigures guard;
    py::object plt = c.global("plt");
    py::object np = c.global("np");
    py::object matrix = np.attr("asarray")(surface, py::arg("dtype") = np.attr("float64"));
    // A categorical feature's levels are no scale: a cell each, at its tick.
    bool by_point0 = !names0.is_none() ||
                     (placement == CellPlacement::ByPointWhenUneven && !evenly_spaced(c, grid0));
    bool by_point1 = !names1.is_none() ||
                     (placement == CellPlacement::ByPointWhenUneven && !evenly_spaced(c, grid1));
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
    for (auto [grid, names, by_point, axis] : {std::tuple{grid0, names0, by_point0, "xticks"},
                                                std::tuple{grid1, names1, by_point1, "yticks"}}) {
        if (!names.is_none())
            label_levels(c, np.attr("arange")(py::len(grid)), grid, names, axis);
        else if (by_point)
            label_cells_by_point(c, grid, axis);
    }
    note_above(c, {left_out_levels(feature0, grid0, names0), left_out_levels(feature1, grid1, names1), sampled});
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
