// The tree search: a depth-limited regression tree fitted on the gaps over
// the slicing features; every leaf whose mean gap passes the signed
// threshold test becomes a region, clipped to the data range.
#include "common.hpp"
#include "detector.hpp"

#include <slicing/membership.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace gapprobe {

namespace sl = vantrel::slicing;

namespace {

// A node's leaf rules, left subtree before right: a leaf yields itself, an
// inner node drains the walks of its children, each obtained through the
// object's own dfs so that an override is honoured.
struct LeafWalk : vt::GeneratorState {
    // Start looks at the node itself, Left and Right drain the two child walks, and Done ends the
    // iteration. A leaf goes straight from Start to Done after yielding once.
    enum Stage { Start, Left, Right, Done };
    Stage stage = Start;
    // The members child, right_rule and right_node stay empty until Start meets an inner node;
    // child then holds the walk being drained, first the left and later the right one.
    py::object self, tree, node, rule, child, right_rule, right_node;

    LeafWalk(py::object s, py::object t, py::object n, py::object r)
        : self(std::move(s)), tree(std::move(t)), node(std::move(n)), rule(std::move(r)) {
        refs = {self, tree, node, rule};
    }

    // A copy of the rule with the feature's interval narrowed on one side.
    py::dict narrowed(const py::object &key, const py::object &threshold, bool upper) {
        py::dict out;
        // The inner dicts are copied too, because both children start from the same parent rule;
        // with only the outer dict copied, narrowing the left side would also change the right
        // side and the parent.
        for (auto item : py::reinterpret_borrow<py::dict>(rule))
            out[item.first] = item.second.attr("copy")();
        if (out.contains(key)) {
            py::dict box = out[key];
            // The tighter bound wins. With f0 held to -inf..4, a threshold of 2 gives -inf..2 for
            // the left child and 2..4 for the right one, while an upper threshold of 6 leaves 4 in
            // place.
            if (upper) {
                py::object ub = box["ub"];
                box["ub"] = compare(threshold, ub, Py_LT) ? threshold : ub;
            } else {
                py::object lb = box["lb"];
                box["lb"] = compare(threshold, lb, Py_GT) ? threshold : lb;
            }
        } else {
            // The first split on a feature leaves the other side open at infinity; the fit later
            // clips it to the data range.
            py::dict box;
            if (upper) {
                box["ub"] = threshold;
                box["lb"] = py::float_(-INFINITY);
            } else {
                box["lb"] = threshold;
                box["ub"] = py::float_(INFINITY);
            }
            out[key] = box;
        }
        return out;
    }

    void hold(py::object o) { refs.push_back(std::move(o)); }

    py::object next() override {
        for (;;) {
            switch (stage) {
            case Start: {
                py::object feature = tree.attr("feature")[node];
                py::object threshold = tree.attr("threshold")[node];
                // scikit-learn stores -2 as the feature of a leaf, so this test separates leaves
                // from inner nodes.
                if (compare(feature, py::int_(-2), Py_EQ)) {
                    stage = Done;
                    py::dict leaf;
                    leaf["splits"] = rule;
                    // For a regression tree with one target the node value is the mean of its
                    // training targets, here the leaf's mean gap.
                    leaf["values"] = tree.attr("value")[node].attr("flatten")()[py::int_(0)];
                    leaf["counts"] = c_first(tree.attr("n_node_samples")[node]);
                    return std::move(leaf);
                }
                // The number is the position among the columns the tree was fitted on, not the
                // column of x, so the keys are f0 and, with two features, f1.
                py::object key = py::str("f") + py::str(feature);
                py::dict left_rule = narrowed(key, threshold, true);
                // The right side is prepared now but its walk is only requested once the left one
                // is exhausted, which keeps leaves in left-to-right order.
                right_rule = narrowed(key, threshold, false);
                right_node = tree.attr("children_right")[node];
                hold(right_rule);
                hold(right_node);
                child = self.attr("dfs")(tree, tree.attr("children_left")[node], left_rule);
                hold(child);
                stage = Left;
                break;
            }
            case Left:
            case Right: {
                // A null result means either the end of the child walk or a Python error, so the
                // error indicator has to be checked before moving on to the next stage.
                py::object item = py::reinterpret_steal<py::object>(PyIter_Next(child.ptr()));
                if (item)
                    return item;
                if (PyErr_Occurred())
                    throw py::error_already_set();
                if (stage == Right) {
                    stage = Done;
                    break;
                }
                child = self.attr("dfs")(tree, right_node, right_rule);
                hold(child);
                stage = Right;
                break;
            }
            case Done:
                // An empty object signals that no items are left; the stage stays Done, so further
                // calls give the same answer.
                return py::object();
            }
        }
    }

    // The first element of an entry, flattened (numpy scalars and arrays alike).
    static py::object c_first(py::handle entry) {
        py::object np = py::module_::import("numpy");
        return np.attr("ravel")(entry)[py::int_(0)];
    }
};

}  // namespace

py::object init_tree_detector(vt::Call &c) {
    py::object self = c.self();
    c.global("BaseDetector").attr("__init__")(
        self, py::arg("estimator") = c.arg("estimator"), py::arg("feature_names") = c.arg("feature_names"), py::arg("mode") = c.arg("mode"),
        py::arg("n_neighbors") = c.arg("n_neighbors"), py::arg("threshold_ratio") = c.arg("threshold_ratio"), py::arg("threshold") = c.arg("threshold"),
        py::arg("min_support") = c.arg("min_support"), py::arg("score_config") = c.arg("score_config"));
    self.attr("max_depth") = c.arg("max_depth");
    // The minimum leaf size is the minimum support, so each leaf already holds enough rows and the
    // fit needs no support filter of its own.
    self.attr("tree_estimator") =
        c.global("DecisionTreeRegressor")(py::arg("max_depth") = c.arg("max_depth"), py::arg("min_samples_leaf") = c.arg("min_support"));
    return py::none();
}

py::object walk_leaves(vt::Call &c) {
    // Building the walk only stores its arguments; the tree's arrays are read when the first item
    // is requested.
    return vt::make_generator(std::make_unique<LeafWalk>(c.self(), c.arg("tree"), c.arg("curr_node_idx"), c.arg("rule")));
}

py::object fit_tree_search(vt::Call &c) {
    py::object self = c.self();
    py::object x = sl::plain_rows(c.arg("x")), y = sl::plain_rows(c.arg("y")), fnames = c.arg("fnames");
    py::object np = c.global("np");
    // None means unlimited depth to scikit-learn, so only an actual value is checked as a count.
    if (!self.attr("max_depth").is_none())
        sl::require_count(self.attr("max_depth"), "max_depth");
    sl::require_count(self.attr("min_support"), "min_support");
    sl::require_finite_targets(np, y, "y");
    self.attr("x") = x;
    self.attr("y") = y;
    py::list names = settled_feature_names(c, self.attr("feature_names"), x);
    self.attr("feature_names") = names;
    std::vector<py::ssize_t> pos = feature_positions(names, fnames);
    self.attr("fidx") = as_list(pos);
    if (pos.size() != 1 && pos.size() != 2)
        throw py::value_error("Only Support at most two slicing features.");

    vt::F64Array xa = vt::as_f64(x);
    // Only the slicing columns are checked, ahead of both the tree fit and the minimum and maximum
    // taken from them below.
    for (py::ssize_t j : pos)
        sl::require_finite_column(vt::column(xa, j), names[j]);
    // The columns are taken in the order of pos, which ties tree feature k to pos[k], lo[k] and
    // hi[k].
    py::object cols = xa[py::make_tuple(c.global("slice")(py::none()), as_list(pos))];
    py::object tree_estimator = self.attr("tree_estimator");
    tree_estimator.attr("fit")(cols, y);
    py::list regions;
    // The attribute and the local name refer to the same list, so the records appended at the end
    // show up in detected_region.
    self.attr("detected_region") = regions;
    // The walk starts at root node 0 with an empty rule and is drained into a list. A tree that
    // never split gives one leaf with empty splits, whose region is the whole data range.
    py::list rules = py::list(self.attr("dfs")(tree_estimator.attr("tree_"), 0, py::dict()));
    self.attr("rule_list") = rules;

    const double sign = to_double(self.attr("_sign")), threshold = to_double(self.attr("threshold"));
    py::object score_name = self.attr("score_name");
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (size_t k = 0; k < pos.size(); ++k) {
        vt::VecView col = vt::column(xa, pos[k]);
        lo[k] = sl::column_min(col);
        hi[k] = sl::column_max(col);
    }
    // The leaf's interval on one feature, limited to the data range; a leaf
    // that never split on the feature spans all of it.
    auto clipped = [&](py::handle splits, const char *key, size_t k) {
        double l = lo[k], u = hi[k];
        if (py::reinterpret_borrow<py::dict>(splits).contains(key)) {
            // With data from 0 to 10 and one split at 4, the left leaf's -inf..4 becomes 0..4 and
            // the right leaf's 4..inf becomes 4..10.
            l = std::max(to_double(splits[key]["lb"]), lo[k]);
            u = std::min(to_double(splits[key]["ub"]), hi[k]);
        }
        return std::make_pair(l, u);
    };
    struct Found {
        py::dict record;
        double key;
    };
    std::vector<Found> found;
    for (py::handle rule : rules) {
        double v = to_double(rule["values"]);
        // The sign lets one comparison serve both directions: with sign 1 and threshold -0.1 a gap
        // of -0.15 passes, with sign -1 and threshold 0.1 a gap of 0.15 passes. Equality passes,
        // and the negated form drops a NaN.
        if (!(sign * v <= sign * threshold))
            continue;
        py::dict rec;
        py::object splits = rule["splits"];
        auto b1 = clipped(splits, "f0", 0);
        if (pos.size() == 1) {
            rec["lb1"] = b1.first;
            rec["ub1"] = b1.second;
        } else {
            auto b2 = clipped(splits, "f1", 1);
            // Both lower bounds go in before the upper ones, and the dict keeps that insertion
            // order for whoever reads the record's keys.
            rec["lb1"] = b1.first;
            rec["lb2"] = b2.first;
            rec["ub1"] = b1.second;
            rec["ub2"] = b2.second;
        }
        rec[score_name] = rule["values"];
        rec["Support"] = rule["counts"];
        found.push_back({rec, sign * v});
    }
    // Ascending signed gaps put the region furthest past the threshold first; the stable sort
    // leaves equal gaps in left-to-right leaf order.
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.key < b.key; });
    for (auto &f : found)
        regions.append(f.record);
    return py::none();
}

}  // namespace gapprobe
