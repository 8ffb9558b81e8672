// What the two effect explainers share on the Python side: feature names,
// and the heat map of a two-feature effect surface.
#pragma once

#include <vantrel/vantrel.hpp>

#include "effect_surface.hpp"

#include <string>

namespace effect_views {

namespace py = pybind11;
namespace vt = vantrel;

// x0, x1, ... as a numpy array of texts.
inline py::object default_feature_names(const vt::Call &c, py::handle X) {
    py::ssize_t n = py::cast<py::ssize_t>(X.attr("shape")[py::int_(1)]);
    py::list names;
    for (py::ssize_t j = 0; j < n; ++j)
        names.append(py::str("x" + std::to_string(j)));
    return c.global("np").attr("array")(names);
}

// First position whose name equals `name` (Python ==), or -1.  Iterating
// works the same for a list, a tuple or a numpy array of names.
inline std::ptrdiff_t feature_position(py::handle names, py::handle name) {
    std::ptrdiff_t pos = 0;
    for (py::handle entry : names) {
        int eq = PyObject_RichCompareBool(entry.ptr(), name.ptr(), Py_EQ);
        if (eq < 0)
            throw py::error_already_set();
        if (eq)
            return pos;
        ++pos;
    }
    return -1;
}

inline std::ptrdiff_t require_feature(py::handle names, py::handle name, const char *argument) {
    std::ptrdiff_t pos = feature_position(names, name);
    if (pos < 0)
        throw py::value_error(std::string(argument) + "=" + std::string(py::repr(name)) +
                              " is not one of the feature names");
    return pos;
}

inline void require_fitted(py::handle self, const char *cls) {
    if (!py::hasattr(self, "X"))
        throw py::value_error(std::string("This ") + cls +
                              " is not fitted yet; call fit(X) before explaining.");
}

// The name given, or the stored name at the given position.
inline py::object resolve_name(py::handle self, py::object name, py::object position,
                               const char *name_arg, const char *position_arg) {
    if (!name.is_none())
        return name;
    if (position.is_none())
        throw py::value_error(std::string("Please specify ") + name_arg + " or " + position_arg +
                              ".");
    return self.attr("feature_names")[position];
}

struct SurfacePlot {
    const char *title;
    py::object name0, name1;  // horizontal, vertical
    py::object grid0, grid1;  // grids of name0 and name1
    py::object surface;       // one row per point of grid0
    py::object figsize;
};

// Draws the surface as a heat map with feature 0 along the horizontal axis,
// as the axis labels and the extent say: the surface is transposed and drawn
// from the bottom up.  A surface without spread has nothing to show: the
// message is printed and nothing is drawn.  Returns whether it drew.
inline bool draw_surface(const vt::Call &c, const SurfacePlot &p) {
    vt::F64Array flat = vt::as_f64_flat(p.surface);
    effect_surface::Range range = effect_surface::value_range(vt::view(flat));
    if (!range.finite)
        throw py::value_error("The effect surface holds values that are not finite numbers; "
                              "it cannot be drawn.");
    if (range.spread() == 0.0) {
        vt::print(c, py::str("No this interaction effect"));
        return false;
    }
    int decimals = effect_surface::colorbar_decimals(range.spread());
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object axis0 = py::int_(0);
    py::list extent;
    extent.append(np.attr("min")(p.grid0, py::arg("axis") = axis0));
    extent.append(np.attr("max")(p.grid0, py::arg("axis") = axis0));
    extent.append(np.attr("min")(p.grid1, py::arg("axis") = axis0));
    extent.append(np.attr("max")(p.grid1, py::arg("axis") = axis0));
    plt.attr("figure")(py::arg("figsize") = p.figsize);
    plt.attr("imshow")(np.attr("asarray")(p.surface).attr("T"), py::arg("interpolation") = "nearest",
                       py::arg("aspect") = "auto", py::arg("origin") = "lower",
                       py::arg("extent") = extent);
    plt.attr("colorbar")(py::arg("orientation") = "vertical",
                         py::arg("format") = "%0." + std::to_string(decimals) + "f",
                         py::arg("use_gridspec") = true);
    plt.attr("title")(p.title, py::arg("fontsize") = 15);
    plt.attr("xlabel")(vt::chart_text(p.name0), py::arg("fontsize") = 12);
    plt.attr("ylabel")(vt::chart_text(p.name1), py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return true;
}

}  // namespace effect_views
