// What the histogram and density slicers share: the two slice primitives,
// the fitting entry, the two-feature search and the closing steps of the
// one-feature searches.  Bodies take the call of the method they implement.
#pragma once

#include <vantrel/vantrel.hpp>

#include <slicing/intervals.hpp>

#include <vector>

namespace frailscan {

namespace py = pybind11;
namespace vt = vantrel;

// The start of both slicers' __init__: the base class's __init__ with the
// settings every slicer has, then n_bins.  `class_name` is the slicer's own
// class, looked up in the module at call time.
void init_bin_slicer(vt::Call &c, const char *class_name);

// get_index, evaluate_slice, fit1d, fit2d, fit and global_visualize, with
// the Python signatures both slicers give them.
vt::ClassBuilder &add_bin_slicer_methods(vt::ClassBuilder &builder, vt::Body fit1d, vt::Body fit2d, vt::Body fit,
                                         vt::Body global_visualize);

// The weak-region records a fitted slicer's global_visualize draws; when
// there are any, the figure of size `figsize` is already open.
py::list weak_records_to_draw(vt::Call &c);

// get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False)
py::object slice_rows(vt::Call &c);
// evaluate_slice(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False)
py::object test_slice(vt::Call &c);
// fit(self, x, y, fnames); `histogram` when fit1d/fit2d return (regions, edges[, edges2]).
py::object fit_slicer(vt::Call &c, bool histogram);

// The one-feature search's view of its arguments, and whether it may test
// slices natively: only when the slicer's slice primitives are this module's
// own and the score function gives one value per row.
struct SearchInput {
    py::object self, x, y, pred;
    py::object lb1, ub1, lb2, ub2;  // caller's bounds (two-feature mode: lb1, ub1)
    bool two = false;
    vt::F64Array values;            // x as float64
    py::object xmin, xmax;          // x.min(), x.max() as numpy gives them
    double xmin_d = 0., xmax_d = 0.;
};

SearchInput search_input(vt::Call &c);

// What the native slice tests need: one score per row of the searched
// values, the sign and the threshold.
struct NativeScores {
    vt::F64Array scores;
    int sign = 0;
    double threshold = 0.;
};

// Whether the slice tests may run natively: only when the slicer's slice
// primitives are this module's own, the threshold is set and the score
// function gives one value per row.  Fills `ns` when they may.
bool native_scores(const SearchInput &in, NativeScores &ns);

// The one-feature search of a slicer on prepared input; with `ns` null the
// slice tests go through the slicer's own methods.  Returns what fit1d returns.
using OneFeatureSearch = py::object (*)(vt::Call &c, SearchInput &in, const NativeScores *ns);

// fit1d(self, x, y, pred, lb1, ub1, lb2, ub2) of a slicer whose one-feature
// search is `search`: natively when the slice tests may run natively.
py::object fit_one_feature(vt::Call &c, OneFeatureSearch search);

// fit2d(self, x, y, pred).  When the slicer's fit1d is `own_fit1d`'s method
// and the slice tests may run natively, each bin is searched in place with
// `search` instead of through a fit1d call with gathered labels and
// predictions; the result is the same.
py::object fit_two_features(vt::Call &c, bool histogram, OneFeatureSearch search);

// One candidate slice for the generic path (bounds as Python objects).
struct Candidate {
    py::object lo, hi;
    bool right;
};

// Tests candidate slices through the slicer's evaluate_slice; returns the
// bounds of the weak ones on the searched feature.
std::vector<vt::slicing::Interval> weak_through_methods(const SearchInput &in, const std::vector<Candidate> &cands);

// Merges the weak pieces, drops the joined intervals with fewer than
// min_support rows and makes the region records, clipped to the data range.
// Without `ns` rows are counted (and tested) through the slicer's get_index
// (and evaluate_slice).  `shells`: the pieces are density shells, which may
// overlap, so a joined interval is kept only when its rows are weak
// together, and its bounds, crossing points of the density, are moved
// halfway between the values they separate.
py::list region_records(const SearchInput &in, std::vector<vt::slicing::Interval> pieces, const NativeScores *ns,
                        bool shells);


// Refuses a slicing column (column j of x, named `name`) that is not numeric
// or holds NaN or infinity: a search over it would be silently wrong.
void check_slicing_column(py::handle x, py::handle j, py::handle name);

// Edges of the first-feature bins or of a one-feature histogram: n_bins
// equal-width bins when there are more distinct values, else one bin per
// distinct value; None when there are fewer than two distinct values.
// `known`, when given, holds `values` already converted, with its extremes.
py::object bin_edges(vt::Call &c, py::object values, py::object n_bins, const SearchInput *known = nullptr);

}  // namespace frailscan
