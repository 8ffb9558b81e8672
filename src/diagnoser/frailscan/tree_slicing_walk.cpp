/*
 * Walks a tree's node table lazily and yields one dict per leaf, holding the bounds that lead to
 * it and its value. Each LeafWalk handles a single node: a leaf yields itself, while a split
 * passes on what its left child's walk yields and then its right child's. Child walks are started
 * through the Python-level `dfs` of the slicer object, and each gets its own copy of the bounds,
 * narrowed by the split's threshold. Between calls to next, the stage, the running child and the
 * cached split key and threshold hold the position.
 */
#include "tree_slicing_walk.hpp"

#include "tree_slicing_kernels.hpp"

#include <limits>
#include <memory>

namespace frailscan {

namespace vt = vantrel;

namespace {

// A node table entry is either a plain number or an array whose first
// element, once flattened, is the number.
py::object first_element(py::object entry, py::handle np) {
    // A numpy float64 is a Python float and returns here; a numpy integer is not a Python int and
    // takes the ravel path, which turns a scalar into a one-element array.
    if (PyFloat_Check(entry.ptr()) || PyLong_Check(entry.ptr()))
        return entry;
    return np.attr("ravel")(entry)[py::int_(0)];
}

// A copy of the box mapping with new bound pairs, so that no two leaves
// ever share a pair and the caller's mapping stays as it was.
py::dict copy_boxes(py::handle rule) {
    py::dict out;
    for (auto item : rule.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::dict box;
        // The merge fills a fresh inner dict because start_child overwrites "lb" and "ub" in
        // place; copying only the outer dict would let the left branch's bound leak into the
        // right.
        if (PyDict_Merge(box.ptr(), pair[1].ptr(), 1) != 0)
            throw py::error_already_set();
        out[pair[0]] = box;
    }
    return out;
}

struct LeafWalk : vt::GeneratorState {
    enum Stage { AtNode, InLeft, InRight, Done };
    Stage stage = AtNode;
    bool with_counts;

    // refs: self, tree, node, rule, np, then the running child walk.
    LeafWalk(py::object self, py::object tree, py::object node, py::object rule, py::object np,
             bool counts)
        : with_counts(counts) {
        refs = {std::move(self), std::move(tree), std::move(node), std::move(rule), std::move(np),
                py::object()};
    }

    // These accessors index refs by position, so they must change together with the order set in
    // the constructor.
    py::object &self() { return refs[0]; }
    py::object &tree() { return refs[1]; }
    py::object &node() { return refs[2]; }
    py::object &rule() { return refs[3]; }
    py::object &np() { return refs[4]; }
    py::object &child() { return refs[5]; }

    // Narrows a copy of this node's bounds by one side of the split and starts the child's walk
    // with it. With bounds lb 0 and ub 5 and a threshold of 3, the left child gets 0 to 3 and the
    // right child 3 to 5.
    void start_child(const char *link, bool left, const py::str &key, double t) {
        py::dict boxes = copy_boxes(rule());
        const double inf = std::numeric_limits<double>::infinity();
        if (boxes.contains(key)) {
            py::dict box = boxes[key];
            // A repeated split on a feature can only tighten its box: with ub 5, a threshold of 7
            // leaves 5.
            if (left)
                box["ub"] = py::float_(first_min(t, box["ub"].cast<double>()));
            else
                box["lb"] = py::float_(first_max(t, box["lb"].cast<double>()));
        } else {
            py::dict box;
            // The first split on a feature bounds one side only, so the other side is left
            // infinite.
            if (left) {
                box["ub"] = py::float_(t);
                box["lb"] = py::float_(-inf);
            } else {
                box["lb"] = py::float_(t);
                box["ub"] = py::float_(inf);
            }
            boxes[key] = box;
        }
        py::object next_node = tree().attr(link)[node()];
        child() = py::iter(self().attr("dfs")(tree(), next_node, boxes));
    }

    py::object pull_child() {
        PyObject *item = PyIter_Next(child().ptr());
        if (item)
            return py::reinterpret_steal<py::object>(item);
        // PyIter_Next returns null both at the end and on failure; only the error indicator tells
        // them apart.
        if (PyErr_Occurred())
            throw py::error_already_set();
        child() = py::object();
        return py::object();
    }

    // Returns one leaf per call, and an empty object once the node is used up. The loop lets a
    // stage change carry on within the same call, so an exhausted left child leads straight into
    // the right one.
    py::object next() override {
        for (;;) {
            switch (stage) {
            case AtNode: {
                py::object feature = tree().attr("feature")[node()];
                if (py::int_(-2).equal(feature)) {
                    // Set before the leaf is returned, so the next call ends the walk instead of
                    // yielding the same leaf again.
                    stage = Done;
                    py::dict leaf;
                    leaf["splits"] = rule();
                    leaf["values"] = py::float_(first_element(tree().attr("value")[node()], np()).cast<double>());
                    if (with_counts)
                        leaf["counts"] =
                            py::int_(first_element(tree().attr("n_node_samples")[node()], np()));
                    return std::move(leaf);
                }
                // Cached for the right branch, which starts from the same key
                // and threshold.
                key_ = py::str("f{}").format(feature);
                threshold_ = tree().attr("threshold")[node()].cast<double>();
                start_child("children_left", true, key_, threshold_);
                stage = InLeft;
                break;
            }
            case InLeft: {
                py::object item = pull_child();
                // This tests whether an object is held, not its Python truth value, so even an
                // empty dict would be passed on.
                if (item)
                    return item;
                start_child("children_right", false, key_, threshold_);
                stage = InRight;
                break;
            }
            case InRight: {
                py::object item = pull_child();
                if (item)
                    return item;
                stage = Done;
                break;
            }
            case Done:
                return py::object();
            }
        }
    }

    py::str key_;
    double threshold_ = 0.0;
};

}  // namespace

py::object make_leaf_walk(py::object self, py::object tree, py::object node, py::object rule,
                          py::object np, bool with_counts) {
    return vt::make_generator(std::make_unique<LeafWalk>(std::move(self), std::move(tree),
                                                         std::move(node), std::move(rule),
                                                         std::move(np), with_counts));
}

}  // namespace frailscan
