// TreeSlicing: weak regions from the leaves of a surrogate decision tree.
#include "families.hpp"
#include "tree_slicing_common.hpp"
#include "tree_slicing_kernels.hpp"
#include "tree_slicing_walk.hpp"

#include <slicing/door_checks.hpp>

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

namespace {

// Runs the shared constructor, then prepares an unfitted surrogate tree that fit trains later on
// the scores.
py::object init(vt::Call &c) {
    py::object self = c.self();
    // The class is named explicitly instead of taken from the type of self; for an instance of a
    // subclass, the latter would resolve back to this constructor and recurse.
    py::object super = c.global("super")(c.global("TreeSlicing"), self);
    super.attr("__init__")(py::arg("estimator") = c.arg("estimator"), py::arg("feature_names") = c.arg("feature_names"),
                           py::arg("threshold_ratio") = c.arg("threshold_ratio"), py::arg("threshold") = c.arg("threshold"),
                           py::arg("min_support") = c.arg("min_support"), py::arg("score_config") = c.arg("score_config"));
    self.attr("max_depth") = c.arg("max_depth");
    // The estimator is read back from the object, so the base constructor must have run before
    // this.
    py::object estimator = self.attr("estimator");
    // The surrogate is of the same kind as the model: a regressor's scores are fitted by a
    // regression tree, a classifier's by a classification tree. For any other estimator the
    // pointer stays null and no surrogate is stored.
    const char *kind = nullptr;
    if (py::bool_(c.global("is_regressor")(estimator)))
        kind = "DecisionTreeRegressor";
    else if (py::bool_(c.global("is_classifier")(estimator)))
        kind = "DecisionTreeClassifier";
    // Using min_support as the smallest leaf size makes the tree itself enforce the support, which
    // is why fit asks for no separate support check.
    if (kind)
        self.attr("tree_estimator") =
            c.global(kind)(py::arg("max_depth") = c.arg("max_depth"), py::arg("min_samples_leaf") = c.arg("min_support"));
    return py::none();
}

// Starts the leaf walk at the given node with the conditions gathered so far; fit enters at node
// 0, the root, with an empty rule.
py::object dfs(vt::Call &c) { return make_leaf_walk(c.self(), c.arg("tree"), c.arg("curr_node_idx"), c.arg("rule"), c.global("np"), true); }

// The node table of a classification surrogate: per node the share of its
// class weight on the second class.
py::object classifier_node_table(vt::Call &c, py::object tree) {
    // The array is indexed by node, output and class, and the surrogate has one output.
    vt::F64Array value = vt::as_f64(tree.attr("value"));
    if (value.ndim() != 3 || value.shape(2) < 2)
        throw py::value_error("the classification surrogate needs two classes");
    auto v = value.unchecked<3>();
    const py::ssize_t nodes = value.shape(0), classes = value.shape(2);
    py::array_t<double> share(nodes);
    auto out = share.mutable_unchecked<1>();
    for (py::ssize_t n = 0; n < nodes; ++n) {
        double total = 0.0;
        for (py::ssize_t k = 0; k < classes; ++k)
            total += v(n, 0, k);
        // Dividing by the total gives the same share for counts and for fractions: 30 and 10 give
        // 0.25, as do 0.75 and 0.25. For scores of 0 and 1 the second class is 1, so the share is
        // the node's mean score.
        out(n) = v(n, 0, 1) / total;
    }
    // The columns carry the names of the sklearn tree attributes, so the walk can read this table
    // and a regression tree alike.
    py::dict columns;
    columns["value"] = share;
    for (const char *name :
         {"n_node_samples", "feature", "threshold", "children_left", "children_right"})
        columns[name] = tree.attr(name);
    return c.global("pd").attr("DataFrame")(columns);
}

// Scores the model, fits the surrogate to those scores, collects a rule per leaf through dfs and
// stores the weak ones. Results are left on the object in rule_list and weak_region.
py::object fit(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x");
    // A max_depth of None is allowed and means that depth is not limited, so only a given value is
    // checked.
    if (!self.attr("max_depth").is_none())
        vantrel::slicing::require_count(self.attr("max_depth"), "max_depth");
    vantrel::slicing::require_count(self.attr("min_support"), "min_support");
    // This call replaces x with its plain form, so the lines below must use the local x and not
    // the argument. Repeated names are already merged here: X0 given twice counts as one feature.
    std::vector<py::ssize_t> fidx = prepare_surrogate_fit(c, x, c.arg("y"), c.arg("fnames"));
    if (fidx.size() != 1 && fidx.size() != 2)
        throw py::value_error("Only Support at most two slicing features.");

    py::object estimator = self.attr("estimator");
    const bool regressor = py::bool_(c.global("is_regressor")(estimator));
    py::object surrogate = self.attr("tree_estimator");
    py::object scores = self.attr("scores");
    // A classifier right (or wrong) on every row leaves one class: there is
    // nothing to split, and no region is weaker than the rest.
    if (!regressor && single_valued(c, scores)) {
        // Both lists are reset so that an earlier fit's regions do not remain visible.
        self.attr("rule_list") = py::list();
        self.attr("weak_region") = py::list();
        return py::none();
    }
    // The target is the per-row score and not y, so the splits separate rows the model handles
    // well from rows it handles badly.
    surrogate.attr("fit")(surrogate_input(c, x, fidx), scores);

    // The handle starts out null, and the test before the walk relies on that to skip estimators
    // of neither kind.
    py::object table;
    if (regressor)
        table = surrogate.attr("tree_");
    else if (py::bool_(c.global("is_classifier")(estimator)))
        table = classifier_node_table(c, surrogate.attr("tree_"));
    py::list rules;
    // Going through the object honours a dfs overridden in Python. The result is made a list
    // because it is both stored and iterated again below.
    if (table)
        rules = py::list(self.attr("dfs")(table, 0, py::dict()));
    self.attr("rule_list") = rules;
    store_weak_regions(c, x, fidx, rules, py::none(), true);
    return py::none();
}

py::object visualize_tree(vt::Call &c) {
    py::object self = c.self();
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));
    py::list names;
    py::object all_names = self.attr("feature_names");
    // Names follow the order of fidx, which is also the column order the surrogate was trained on,
    // so its feature 0 gets the first name.
    for (auto j : self.attr("fidx"))
        names.append(vt::chart_text(all_names[j]));
    c.global("plot_tree")(self.attr("tree_estimator"), py::arg("filled") = true,
                          py::arg("feature_names") = names);
    plt.attr("show")();
    return py::none();
}

}  // namespace

void register_tree_slicing(py::module_ &m) {
    py::object none = py::none();
    // The default depth of 3 allows at most 2 * 2 * 2 = 8 leaves.
    vt::ClassBuilder(m, "TreeSlicing", {"BaseSlicing"})
        .doc(vt::lines({"",
                        "    Tree based slicing for analyzing 1D or 2D features.",
                        "",
                        "    Example",
                        "    ----------",
                        "    clf = TreeSlicing(estimator=estimator)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    clf.global_visualize()",
                        "    clf.local_visualize(region_id=0)",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"max_depth", py::int_(3)}, {"min_support", py::int_(30)},
                 {"score_config", none}},
                init)
        .method("dfs", {"self", "tree", "curr_node_idx", "rule"}, dfs)
        .method("fit", {"self", "x", "y", "fnames"}, fit)
        .method("visualize_tree", {"self", {"figsize", py::make_tuple(14, 6)}}, vt::chart(visualize_tree))
        .build();
}

}  // namespace frailscan
