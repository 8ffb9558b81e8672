// What the fits of the tree slicer and the ensemble slicer share: the input
// checks and the steps before the surrogate is fitted, and the clipping of
// leaf or cell boxes to the data range.
#pragma once

#include <vantrel/vantrel.hpp>

#include <vector>

namespace frailscan {

namespace py = pybind11;

// Refuses a feature array that is not two-dimensional or targets of another
// length, before anything is stored.  `what` names the arrays in the message.
void check_rows(py::handle np, py::handle x, py::handle y, const char *x_name, const char *y_name);

// Turns DataFrames and Series in x and y into arrays, refuses non-finite
// targets, then stores x and y, fills feature_names, computes the per-sample scores and,
// when missing, the threshold; resolves fnames into the distinct column
// positions `fidx` (stored, and returned).
// Slicing columns holding NaN or infinity are refused.
std::vector<py::ssize_t> prepare_surrogate_fit(vantrel::Call &c, py::object &x, py::object y,
                                               py::object fnames);

// The slicing columns as surrogate input, in fidx order.
py::object surrogate_input(vantrel::Call &c, py::object x, const std::vector<py::ssize_t> &fidx);

// Whether the scores hold fewer than two distinct values (a classification
// surrogate cannot be fitted on them).
bool single_valued(vantrel::Call &c, py::handle scores);

// Turns leaf or cell rules into `weak_region`: the rules that pass the
// signed test (and hold at least `min_support` rows, when given), their boxes
// clipped to the range of each slicing column of x, weakest first.  With
// `rule_bound_first` the rule's bound is the first operand of the clipping
// max/min (which one wins on NaN), otherwise the column's.
void store_weak_regions(vantrel::Call &c, py::object x, const std::vector<py::ssize_t> &fidx,
                        py::handle rules, py::object min_support, bool rule_bound_first);

}  // namespace frailscan
