// The effect charts of the global page: a curve for one feature, a heat map
// for a pair.
#pragma once

#include "board.hpp"

#include <string>

namespace reasonboard {

// `names0` (and `names1` of a heat map): the names of a categorical
// feature's levels in the order of their codes, which its grid holds, or
// None for a numerical feature. A categorical axis is labelled by the names
// of its levels, and a chart whose grid keeps only some of them says above
// it how many were left out. `sampled`: a line put above the chart as well,
// saying over how many of the rows a partial dependence is averaged (empty
// when it is averaged over all of them).
void draw_effect_curve(const vt::Call &c, py::object grid, py::object effect, py::object feature0,
                       const char *title, py::object names0, const std::string &sampled = {});

enum class ColourLabels { Decimals, AleRule };

// Where the cells of a heat map stand along an axis: spread evenly over the
// grid's range, or, for a grid whose points are not evenly spaced (a
// categorical feature's kept levels, a numeric feature of a few uneven
// values), one cell per point with the point's value as its tick label, so
// that no cell is drawn at a value it was not computed for. A categorical
// feature's axis has one cell per level whatever the placement.
enum class CellPlacement { Span, ByPointWhenUneven };

// The surface has one row per value of grid0 and one column per value of
// grid1; it is drawn with feature0 along the horizontal axis and feature1
// along the vertical one, lowest values bottom left.
void draw_effect_heatmap(const vt::Call &c, py::object surface, py::object grid0, py::object grid1,
                         py::object feature0, py::object feature1, const char *title,
                         ColourLabels labels, CellPlacement placement, py::object names0,
                         py::object names1, const std::string &sampled = {});

// Whether the surface holds one value only (largest minus smallest is 0).
bool is_flat(const vt::Call &c, py::object surface);

}  // namespace reasonboard
