// The depth-first leaf walk shared by the tree slicer and the ensemble
// slicer: a lazy iterator over the leaves of one node table, left subtree
// before right, each child walk started through the object's own `dfs`.
#pragma once

#include <vantrel/vantrel.hpp>

namespace frailscan {

namespace py = pybind11;

// `with_counts` adds each leaf's "counts" (the tree slicer's rules); the
// ensemble slicer's booster rules carry "splits" and "values" only.
py::object make_leaf_walk(py::object self, py::object tree, py::object node, py::object rule,
                          py::object np, bool with_counts);

}  // namespace frailscan
