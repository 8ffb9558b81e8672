// EnsembleTreeSlicing: weak regions from the main effects and pairwise
// interactions of a boosted-tree surrogate.
#include "ensemble_tree_kernels.hpp"
#include "families.hpp"
#include "tree_slicing_common.hpp"
#include "tree_slicing_kernels.hpp"
#include "tree_slicing_walk.hpp"

#include <slicing/door_checks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

namespace {

// Effects use the two infinities as their outermost edges, so their first and last cells are open
// and finite values fall into some cell however far they lie from the cuts.
const double kInf = std::numeric_limits<double>::infinity();

// Below this many rows the booster's default thread pool costs more than it
// gains.  Measured on an eight-core machine for 50 trees of depth 2 on two
// features: on busy cores the default pool takes about twenty seconds per fit
// at any size from 300 rows up, one thread a fraction of a second; on idle
// cores the default pool still took 7.0 s against 1.9 s at 10^6 rows and
// 9.9 s against 6.6 s at 3 * 10^6, the gap closing towards 5 * 10^6.
// Larger fits keep the library's default.
const py::ssize_t kThreadedBoosterRows = 5000000;

// Runs the base class constructor first, because the kind of surrogate is chosen from the
// `estimator` attribute read back from the object afterwards. A regressor gets a boosted regressor
// and a classifier a boosted classifier; for an estimator that is neither, this method sets no
// `tree_estimator`. The depth limit of 2 means that a leaf is reached through at most two splits,
// so a rule involves at most two features: a main effect or a pairwise interaction.
py::object init(vt::Call &c) {
    py::object self = c.self();
    py::object super = c.global("super")(c.global("EnsembleTreeSlicing"), self);
    super.attr("__init__")(py::arg("estimator") = c.arg("estimator"), py::arg("feature_names") = c.arg("feature_names"),
                           py::arg("threshold_ratio") = c.arg("threshold_ratio"), py::arg("threshold") = c.arg("threshold"),
                           py::arg("min_support") = c.arg("min_support"), py::arg("score_config") = c.arg("score_config"));
    self.attr("n_estimators") = c.arg("n_estimators");
    py::object estimator = self.attr("estimator");
    const char *kind = nullptr;
    if (py::bool_(c.global("is_regressor")(estimator)))
        kind = "XGBRegressor";
    else if (py::bool_(c.global("is_classifier")(estimator)))
        kind = "XGBClassifier";
    if (kind)
        self.attr("tree_estimator") = c.global(kind)(py::arg("n_estimators") = c.arg("n_estimators"), py::arg("max_depth") = 2);
    return py::none();
}

// Copies the elements into storage of its own, so the result can be trimmed, merged and sorted
// without touching the array held in an effect's item.
std::vector<double> to_vector(const vt::F64Array &a) {
    vt::VecView v = vt::view(a);
    std::vector<double> out(static_cast<std::size_t>(v.size));
    for (std::ptrdiff_t i = 0; i < v.size; ++i)
        out[i] = v[i];
    return out;
}

// The edges of an effect without the outermost two, which only bound the
// open first and last cells.
std::vector<double> inner_edges(const std::vector<double> &edges) {
    // With fewer than two edges there is no outer pair to strip, and the iterator range below
    // would run backwards for a single edge. Four edges {-inf, 0.5, 2, inf} leave {0.5, 2}, which
    // cut the line into three cells, one fewer than the edges given.
    if (edges.size() < 2)
        return {};
    return std::vector<double>(edges.begin() + 1, edges.end() - 1);
}

// Evaluates one effect for a batch of rows: axis j of the table is indexed by the cell of input
// column fidx[j] among the edges in entry j of `split_unique_list`. The result is a column of
// shape (rows, 1), not a flat vector.
py::object predict_func_table(vt::Call &c) {
    vt::F64Array inputs = vt::as_f64(c.arg("inputs"));
    if (inputs.ndim() != 2)
        throw py::value_error("inputs must be a two-dimensional array, got " +
                              std::to_string(inputs.ndim()) + " dimensions");
    py::list fidx(c.arg("fidx"));
    py::list edge_list(c.arg("split_unique_list"));
    vt::F64Array table = vt::as_f64(c.arg("value_table"));
    const bool right = py::bool_(c.arg("right_inclusive"));
    const py::ssize_t axes = py::len(edge_list);
    // The loop below reads an extent and a stride from the table for each edge list, so the two
    // must agree in number before it starts.
    if (table.ndim() != axes)
        throw py::index_error("value_table has " + std::to_string(table.ndim()) +
                              " dimensions but split_unique_list has " + std::to_string(axes) +
                              " entries");
    const py::ssize_t rows = inputs.shape(0);
    std::vector<LookupAxis> lookup;
    for (py::ssize_t j = 0; j < axes; ++j) {
        // A negative column index counts from the end, as in Python: -1 with three input columns
        // becomes 2.
        auto col = fidx[j].cast<py::ssize_t>();
        if (col < 0)
            col += inputs.shape(1);
        // The extent travels with the axis so that the lookup can report a cell outside the table,
        // and the stride lets it step through the table in whatever memory layout the array has.
        lookup.push_back({vt::column(inputs, col), inner_edges(to_vector(vt::as_f64_flat(edge_list[j]))),
                          table.shape(j), vt::element_stride(table, j)});
    }
    py::array_t<double> out({rows, static_cast<py::ssize_t>(1)});
    std::int64_t bad_cell = 0;
    // A cell can miss the table only when edges and table disagree in size. Four edges give cells
    // 0 to 2, so an axis of extent 2 fails at the first row that falls in cell 2. The partly
    // filled output is then dropped by the exception.
    const int bad_axis = lookup_cells(lookup, right, table.data(), rows, out.mutable_data(), bad_cell);
    if (bad_axis >= 0)
        throw py::index_error("index " + std::to_string(bad_cell) + " is out of bounds for axis " +
                              std::to_string(bad_axis) + " with size " +
                              std::to_string(table.shape(bad_axis)));
    return std::move(out);
}

// The captures are positional and must stay in the order in which `get_predict_func` lists them:
// slicer, column indices, edges, table, side of the comparison. The call goes through the slicer's
// attribute, so a subclass that overrides `predict_func_table` is honoured.
py::object wrapper(vt::Call &c) {
    return c.capture(0).attr("predict_func_table")(c.arg("inputs"), c.capture(1), c.capture(2), c.capture(3),
                                                   c.capture(4));
}

// Shared by the registration at the bottom and by `get_predict_func`; both must use the same name
// for a lookup to be tied to its registered body.
const char *const wrapper_qualname = "EnsembleTreeSlicing.get_predict_func.<locals>.wrapper";

// The lookup holds the slicer and the item's three entries in its capture
// list, which the collector traverses: the cycle slicer -> item -> lookup ->
// slicer is reclaimed like any Python cycle.  Registered, so that a fitted
// slicer holding its lookups pickles.
py::object get_predict_func(vt::Call &c) {
    // The three entries are read here, not at call time, so they must already be in the item.
    // Replacing an entry of the item later does not change a lookup made before.
    py::object item = c.arg("item");
    return vt::make_registered_closure(c.globals(), wrapper_qualname,
                                       {c.self(), item["fidx"], item["split_unique_list"], item["value_table"],
                                        c.arg("right_inclusive")});
}

py::object dfs(vt::Call &c) { return make_leaf_walk(c.self(), c.arg("tree"), c.arg("curr_node_idx"), c.arg("rule"), c.global("np"), false); }

// A table column can mark an absent entry with None or with a floating-point NaN; a value of
// another type counts as present.
bool is_missing(py::handle v) {
    if (v.is_none())
        return true;
    if (PyFloat_Check(v.ptr()))
        return std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
    return false;
}

// Turns the fitted booster's node table into leaf rules in `all_rules`. It first resolves text
// node IDs to row offsets for the whole table, then hands each tree that has a split to `dfs` as a
// small frame of its own.
py::object extract_rules(vt::Call &c) {
    py::object self = c.self();
    // The booster sends a value to the "yes" child when it is strictly below the split, so a value
    // equal to a cut belongs to the upper cell. That is the right=false convention of `digitize`.
    self.attr("right_inclusive") = false;
    // Makes `transform_rules_to_effects` round rule bounds to 32-bit floats, the precision in
    // which the booster holds its cuts.
    self.attr("split_calibration") = true;
    py::object frame = self.attr("tree_estimator").attr("get_booster")().attr("trees_to_dataframe")();
    auto column = [&](const char *name) { return py::list(frame[name].attr("tolist")()); };
    py::list tree_col = column("Tree"), node_col = column("Node"), id_col = column("ID"),
             feature_col = column("Feature"), split_col = column("Split"), yes_col = column("Yes"),
             no_col = column("No"), gain_col = column("Gain");
    const py::ssize_t n = py::len(id_col);

    // Children are named by ID, such as "3-1" for node 1 of tree 3, so this index spares a search
    // of the table for each child.
    std::unordered_map<std::string, py::ssize_t> row_of;
    for (py::ssize_t r = 0; r < n; ++r)
        row_of.emplace(id_col[r].cast<std::string>(), r);
    // An ID that is not in the table raises KeyError instead of yielding a made-up row.
    auto position = [&](const std::string &id) {
        auto it = row_of.find(id);
        if (it == row_of.end())
            throw py::key_error(id);
        return it->second;
    };

    std::vector<double> value(n), threshold(n);
    std::vector<std::int64_t> feature(n), left(n), right(n);
    for (py::ssize_t r = 0; r < n; ++r) {
        // For a leaf, the booster's table keeps the leaf's output in the Gain column, so this one
        // column serves both kinds of node.
        value[r] = gain_col[r].cast<double>();
        // A leaf has no "yes" child, which is what tells it from a split.
        const bool leaf = is_missing(yes_col[r]);
        if (leaf) {
            // -2 can never be an offset within a tree, so it marks a node without children or
            // feature.
            feature[r] = left[r] = right[r] = -2;
            threshold[r] = -2;
            continue;
        }
        std::string name = feature_col[r].cast<std::string>();
        // Drops the one-letter prefix, "f1" giving 1. The rest is parsed by Python's int, which
        // raises ValueError if it is not a whole number.
        feature[r] = py::int_(py::str(name.substr(1))).cast<std::int64_t>();
        threshold[r] = split_col[r].cast<double>();
        // Child positions are made relative to the root's row, since each tree later becomes a
        // table that starts at 0. With the root at row 7 and a child at row 9, the child's index
        // is 2. This relies on a tree's rows being contiguous and starting with node 0.
        const py::ssize_t root = position(py::str(tree_col[r]).cast<std::string>() + "-0");
        left[r] = position(yes_col[r].cast<std::string>()) - root;
        right[r] = position(no_col[r].cast<std::string>()) - root;
    }

    // Trees with a split, in table order, and their rows.
    std::vector<py::object> kept;
    // Ordered by text, so tree "10" comes before "2" here; the order in which trees are walked
    // comes from `kept_keys` instead.
    std::map<std::string, std::vector<py::ssize_t>> rows_of_tree;
    std::vector<std::string> tree_key(n);
    for (py::ssize_t r = 0; r < n; ++r) {
        tree_key[r] = py::repr(tree_col[r]).cast<std::string>();
        rows_of_tree[tree_key[r]].push_back(r);
    }
    std::map<std::string, bool> seen;
    std::vector<std::string> kept_keys;
    for (py::ssize_t r = 0; r < n; ++r) {
        // A leaf other than node 0 proves that the tree has split. A tree that is a single leaf
        // adds the same constant everywhere and bounds no feature, so it is left out. `seen` keeps
        // a tree with several leaves from being listed more than once.
        if (feature_col[r].cast<std::string>() == "Leaf" && !py::int_(0).equal(node_col[r]) &&
            !seen[tree_key[r]]) {
            seen[tree_key[r]] = true;
            kept_keys.push_back(tree_key[r]);
        }
    }

    py::object pd = c.global("pd");
    py::list all_rules;
    for (const auto &key : kept_keys) {
        const auto &rows = rows_of_tree[key];
        const auto m = static_cast<py::ssize_t>(rows.size());
        // New arrays for each tree, so that one tree's frame shares no storage with the next.
        py::array_t<double> v(m), t(m);
        py::array_t<std::int64_t> f(m), cl(m), cr(m);
        for (py::ssize_t i = 0; i < m; ++i) {
            const auto r = rows[i];
            v.mutable_at(i) = value[r];
            f.mutable_at(i) = feature[r];
            t.mutable_at(i) = threshold[r];
            cl.mutable_at(i) = left[r];
            cr.mutable_at(i) = right[r];
        }
        py::dict columns;
        columns["value"] = v;
        columns["feature"] = f;
        columns["threshold"] = t;
        columns["children_left"] = cl;
        columns["children_right"] = cr;
        py::object table = pd.attr("DataFrame")(columns);
        // The walk starts at the root with no bounds collected yet. Going through the attribute
        // lets a subclass replace the walk. Rules of different trees end up in one list, as the
        // effects are sums over the whole ensemble.
        for (auto rule : self.attr("dfs")(table, 0, py::dict()))
            all_rules.append(rule);
    }
    self.attr("all_rules") = all_rules;
    return py::none();
}

// One group of leaf rules bounded on the same set of features.
struct EffectGroup {
    // The sorted order fixes the axis order of the effect's table: "f0" is axis 0 and "f1" is axis
    // 1, whichever of them a tree split on first.
    std::vector<std::string> features;  // sorted as text
    std::vector<py::dict> rules;
};

// Adds up the leaf rules of `all_rules` into one table per set of features. Rules with the same
// features share a grid cut at all of their bounds, so within a cell each rule either applies
// everywhere or nowhere, and the cell's effect is the plain sum of those that apply.
py::object transform_rules_to_effects(vt::Call &c) {
    py::object self = c.self();
    py::dict main_effect, interaction;
    // The slicer refers to these same dictionaries, so the items stored into them at the end of
    // the loop below appear on it without another assignment.
    self.attr("main_effect") = main_effect;
    self.attr("interaction") = interaction;

    py::list rules(self.attr("all_rules"));
    const bool calibrate = py::bool_(self.attr("split_calibration"));
    std::map<std::string, EffectGroup> groups;  // keyed by the effect name
    py::ssize_t max_order = -1;
    bool any = false;
    for (auto rule_h : rules) {
        py::dict rule = py::reinterpret_borrow<py::dict>(rule_h);
        std::vector<std::string> keys;
        for (auto k : py::reinterpret_borrow<py::object>(rule["splits"]))
            keys.push_back(k.cast<std::string>());
        max_order = std::max<py::ssize_t>(max_order, static_cast<py::ssize_t>(keys.size()));
        any = true;
        // Sorting makes a rule split on f1 then f0 land in the same group as one split on f0 then
        // f1, both under "f0 x f1", the key that `feature_edges` looks up.
        std::sort(keys.begin(), keys.end());
        std::string name;
        for (std::size_t i = 0; i < keys.size(); ++i)
            name += (i ? " x " : "") + keys[i];
        auto &g = groups[name];
        g.features = keys;
        g.rules.push_back(rule);
    }
    // `fit` returns before this step when there are no rules, so the error is met only when the
    // method is called directly on an empty list.
    if (!any)
        throw py::value_error("zero-size array to reduction operation maximum which has no identity");
    self.attr("max_effect_order") = c.global("np").attr("int64")(max_order);

    // Edges and boxes must both pass through this function, as the searches below expect to find a
    // box's bound exactly among the edges. With calibration 0.1 becomes about 0.1000000015, the
    // nearest 32-bit value; infinities are unchanged.
    auto bound = [&](py::handle v) {
        double d = v.cast<double>();
        return calibrate ? static_cast<double>(static_cast<float>(d)) : d;
    };
    py::object np = c.global("np");
    for (auto &[name, g] : groups) {
        const std::size_t dims = g.features.size();
        std::vector<std::vector<double>> edges(dims);
        std::vector<RuleSlab> slabs(g.rules.size());
        for (std::size_t k = 0; k < dims; ++k) {
            py::str key(g.features[k]);
            // Starting from both infinities keeps the outer cells open even if the boxes in the
            // group happen to be bounded on a side.
            std::vector<double> e = {-kInf, kInf};
            for (auto &rule : g.rules) {
                py::object box = rule["splits"].attr("__getitem__")(key);
                e.push_back(bound(box["lb"]));
                e.push_back(bound(box["ub"]));
            }
            std::sort(e.begin(), e.end());
            // Exact comparison suffices, because equal cuts give identical doubles after `bound`.
            // A repeated edge would otherwise create a cell of no width.
            e.erase(std::unique(e.begin(), e.end()), e.end());
            edges[k] = e;
        }
        std::vector<std::int64_t> shape(dims);
        for (std::size_t k = 0; k < dims; ++k)
            shape[k] = static_cast<std::int64_t>(edges[k].size()) - 1;
        for (std::size_t r = 0; r < g.rules.size(); ++r) {
            auto &rule = g.rules[r];
            RuleSlab &s = slabs[r];
            s.value = rule["values"].cast<double>();
            for (std::size_t k = 0; k < dims; ++k) {
                py::object box = rule["splits"].attr("__getitem__")(py::str(g.features[k]));
                const auto &e = edges[k];
                // Since the bound is one of the edges, `lower_bound` returns its own position,
                // which is also the index of the cell that starts there. With edges {-inf, 0.5, 2,
                // inf}, a box from 0.5 to inf gives lo = 1 and hi = 3, covering cells 1 and 2.
                s.lo.push_back(std::lower_bound(e.begin(), e.end(), bound(box["lb"])) - e.begin());
                s.hi.push_back(std::lower_bound(e.begin(), e.end(), bound(box["ub"])) - e.begin());
            }
        }
        std::vector<double> table;
        // Overlapping rules add up. If one tree gives 0.2 below 1 and -0.1 above, and another 0.3
        // below 2 and 0 above, the edges are {-inf, 1, 2, inf} and the table is 0.5, 0.2, -0.1.
        accumulate_slabs(slabs, shape, table);

        py::list fidx, edge_arrays;
        std::vector<py::ssize_t> np_shape;
        for (std::size_t k = 0; k < dims; ++k) {
            fidx.append(py::int_(py::str(g.features[k].substr(1))));
            py::array_t<double> a(static_cast<py::ssize_t>(edges[k].size()));
            std::copy(edges[k].begin(), edges[k].end(), a.mutable_data());
            edge_arrays.append(a);
            np_shape.push_back(shape[k]);
        }
        py::array_t<double> value_table(np_shape);
        // The flat copy keeps every entry in place because both tables are in C order, with the
        // last feature varying fastest.
        std::copy(table.begin(), table.end(), value_table.mutable_data());

        py::dict item;
        item["fidx"] = fidx;
        item["value_table"] = value_table;
        item["split_unique_list"] = edge_arrays;
        // Must come after the three assignments above, since the lookup captures those entries
        // from the item when it is made.
        item["predict_func"] = self.attr("get_predict_func")(item, self.attr("right_inclusive"));
        (dims == 1 ? main_effect : interaction)[py::str(name)] = item;
    }
    return py::none();
}

std::vector<double> edges_of(py::handle item, py::ssize_t k) {
    return to_vector(vt::as_f64_flat(item["split_unique_list"][py::int_(k)]));
}

// A slicing feature's cut points: its main effect's edges together with the
// interaction's edges on it; uncut when it has no main effect.
std::vector<double> feature_edges(py::dict main_effect, py::dict interaction, const char *key,
                                  py::ssize_t axis) {
    if (!main_effect.contains(key))
        return {-kInf, kInf};
    // A main effect has a single axis, hence 0; `axis` applies only to the interaction, where f0
    // is 0 and f1 is 1.
    std::vector<double> e = edges_of(main_effect[key], 0);
    if (interaction.contains("f0 x f1")) {
        auto more = edges_of(interaction["f0 x f1"], axis);
        e.insert(e.end(), more.begin(), more.end());
    }
    std::sort(e.begin(), e.end());
    // Both lists carry the infinities and may share cuts: {-inf, 1, inf} merged with {-inf, 1, 3,
    // inf} gives {-inf, 1, 3, inf}.
    e.erase(std::unique(e.begin(), e.end()), e.end());
    return e;
}

// Count and mean score per cell.  Float64 and integer scores are averaged
// natively in numpy's summation order; other score types go through numpy.
void cell_statistics(vt::Call &c, py::object scores, const std::vector<std::int64_t> &cell,
                     std::int64_t n_cells, std::vector<std::int64_t> &counts,
                     std::vector<py::object> &means) {
    py::object np = c.global("np");
    py::array arr = np.attr("asarray")(scores);
    const char kind = arr.dtype().kind();
    means.assign(static_cast<std::size_t>(n_cells), py::object());
    // Booleans and integers are averaged as doubles by numpy as well, so converting them first
    // changes nothing. Narrower floats are left to numpy, whose mean keeps their own type.
    if (kind == 'b' || kind == 'i' || kind == 'u' || (kind == 'f' && arr.itemsize() == 8)) {
        vt::F64Array f = vt::as_f64_flat(arr);
        std::vector<double> m;
        cell_means(cell, vt::view(f), n_cells, counts, m);
        for (std::int64_t k = 0; k < n_cells; ++k)
            means[k] = py::float_(m[k]);
        return;
    }
    py::array_t<std::int64_t> cell_arr(static_cast<py::ssize_t>(cell.size()));
    std::copy(cell.begin(), cell.end(), cell_arr.mutable_data());
    counts.assign(static_cast<std::size_t>(n_cells), 0);
    // Cell indices are used unchecked and must lie in 0 to n_cells - 1. `digitize` ensures this,
    // as its largest result is the number of inner edges.
    for (auto k : cell)
        ++counts[k];
    for (std::int64_t k = 0; k < n_cells; ++k)
        if (counts[k] > 0) {
            py::object mask = cell_arr.attr("__eq__")(k);
            means[k] = arr[mask].attr("mean")();
        } else {
            // Set directly, since numpy's mean of an empty selection would also give NaN but with
            // a warning.
            means[k] = py::float_(std::numeric_limits<double>::quiet_NaN());
        }
}

// The booster compares a value's 32-bit float form with its 32-bit cuts, so
// a cut may lie a hair above the value it splits at while that value goes to
// its upper side.  Each cut is replaced by the point halfway between the
// values of `column` that it separates, so that comparing the values
// themselves splits them as the booster does; a cut with no value on one side
// keeps a bound that splits them the same way.
std::vector<double> booster_cuts(const std::vector<double> &edges, vt::VecView column) {
    std::vector<double> u(static_cast<std::size_t>(column.size));
    for (std::ptrdiff_t i = 0; i < column.size; ++i)
        u[i] = column[i];
    // Distinct values in ascending order let the neighbours of a cut be found by bisection.
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());
    std::vector<double> out;
    for (double e : edges) {
        // Infinite edges are the open ends of the grid and separate no values, so they pass
        // through; without rows there is nothing to move a cut towards.
        if (std::isinf(e) || u.empty()) {
            out.push_back(e);
            continue;
        }
        // Finds the first value that the booster sends to the upper side. Rounding to 32 bits
        // never reverses the order of two values, so the test holds for a leading run of `u` and
        // the bisection is valid.
        auto upper = std::partition_point(u.begin(), u.end(), [e](double v) {
            return static_cast<double>(static_cast<float>(v)) < e;
        });
        if (upper == u.end()) {
            out.push_back(e);
        } else if (upper == u.begin()) {
            // The whole column goes to the upper side, so the bound must not exceed the smallest
            // value. If that value is 0.1 and the cut is its 32-bit form, slightly above it, the
            // bound becomes 0.1, which right=false counts as upper.
            out.push_back(std::min(e, *upper));
        } else {
            const double lo = *(upper - 1), hi = *upper;
            const double mid = lo + (hi - lo) / 2;
            // Values 1 and 2 around a cut give 1.5. Between two neighbouring doubles the midpoint
            // can round down to `lo`, which would move `lo` to the upper side; using `hi` as the
            // bound keeps them apart.
            out.push_back(mid > lo ? mid : hi);
        }
    }
    // Cuts with no value between them reach the same midpoint: for values 1 and 2, cuts at 1.2 and
    // 1.7 both become 1.5. Keeping one avoids an empty cell of zero width. Duplicates are adjacent
    // because the replacements keep the order of the edges.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

py::dict box(double lb, double ub) {
    py::dict b;
    b["lb"] = lb;
    b["ub"] = ub;
    return b;
}

// Lays a grid over one or two slicing features from the cuts of the effects, then measures each
// cell by the actual scores of the rows in it, not by the surrogate's output. The effects decide
// only where the cuts lie. A record is produced for every cell, empty ones included.
py::object combine_rules(vt::Call &c) {
    py::object self = c.self();
    py::list fidx(self.attr("fidx"));
    vt::F64Array x = vantrel::slicing::slicing_numbers(self.attr("x"));
    py::object scores = self.attr("scores");
    const bool right = py::bool_(self.attr("right_inclusive"));
    py::dict main_effect = self.attr("main_effect");
    py::dict interaction = self.attr("interaction");
    py::list cells;

    if (py::len(fidx) == 1) {
        vt::VecView col = vt::column(x, fidx[0].cast<py::ssize_t>());
        // Effects name features by their position among the slicing features, so "f0" is the
        // column `fidx[0]` of `x`, not column 0.
        std::vector<double> e = booster_cuts(edges_of(main_effect["f0"], 0), col);
        std::vector<std::int64_t> cell;
        digitize(col, inner_edges(e), right, cell);
        // Both infinities survive `booster_cuts`, so there are at least two edges and therefore at
        // least one cell.
        const auto n_cells = static_cast<std::int64_t>(e.size()) - 1;
        std::vector<std::int64_t> counts;
        std::vector<py::object> means;
        cell_statistics(c, scores, cell, n_cells, counts, means);
        for (std::int64_t k = 0; k < n_cells; ++k) {
            py::dict splits, rule;
            splits["f0"] = box(e[k], e[k + 1]);
            rule["splits"] = splits;
            rule["values"] = means[k];
            rule["counts"] = py::int_(counts[k]);
            cells.append(rule);
        }
        return std::move(cells);
    }

    vt::VecView col0 = vt::column(x, fidx[0].cast<py::ssize_t>()), col1 = vt::column(x, fidx[1].cast<py::ssize_t>());
    std::vector<double> e0 = booster_cuts(feature_edges(main_effect, interaction, "f0", 0), col0);
    std::vector<double> e1 = booster_cuts(feature_edges(main_effect, interaction, "f1", 1), col1);
    std::vector<std::int64_t> c0, c1;
    digitize(col0, inner_edges(e0), right, c0);
    digitize(col1, inner_edges(e1), right, c1);
    const auto n0 = static_cast<std::int64_t>(e0.size()) - 1;
    const auto n1 = static_cast<std::int64_t>(e1.size()) - 1;
    std::vector<std::int64_t> cell(c0.size());
    // The pair of cells is flattened in row-major order: with n1 = 3, cell 1 on f0 and cell 2 on
    // f1 give 1 * 3 + 2 = 5. The loop that writes the records must use the same formula.
    for (std::size_t i = 0; i < c0.size(); ++i)
        cell[i] = c0[i] * n1 + c1[i];
    std::vector<std::int64_t> counts;
    std::vector<py::object> means;
    cell_statistics(c, scores, cell, n0 * n1, counts, means);
    for (std::int64_t a = 0; a < n0; ++a)
        for (std::int64_t b = 0; b < n1; ++b) {
            const auto k = a * n1 + b;
            py::dict splits, rule;
            splits["f0"] = box(e0[a], e0[a + 1]);
            splits["f1"] = box(e1[b], e1[b + 1]);
            rule["splits"] = splits;
            // An empty cell is recorded with the value 0, not the NaN from the statistics; its
            // count of 0 is what tells it from a cell whose mean really is 0.
            rule["values"] = counts[k] > 0 ? means[k] : py::int_(0);
            rule["counts"] = py::int_(counts[k]);
            cells.append(rule);
        }
    return std::move(cells);
}

// Trains the surrogate to predict the per-row scores from the slicing features, then runs three
// steps that pass their results through attributes of the slicer: `extract_rules` writes
// `all_rules`, `transform_rules_to_effects` turns them into the two effect dictionaries, and
// `combine_rules` reads those. Their order cannot be changed.
py::object fit(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x");
    vantrel::slicing::require_count(self.attr("n_estimators"), "n_estimators");
    vantrel::slicing::require_count(self.attr("min_support"), "min_support", 0);
    std::vector<py::ssize_t> fidx = prepare_surrogate_fit(c, x, c.arg("y"), c.arg("fnames"));
    // Cleared before training, so that an early return below leaves an empty list and not the
    // regions of a previous fit.
    self.attr("weak_region") = py::list();
    if (fidx.empty())
        throw py::index_error("no slicing feature given: fnames is empty");
    // At most two features are sliced; later names are dropped before the surrogate sees them.
    if (fidx.size() > 2)
        fidx.resize(2);

    py::object surrogate = self.attr("tree_estimator");
    py::object scores = self.attr("scores");
    // A classifier right (or wrong) on every row gives the booster a single
    // class, which it refuses; there is no weaker region to find either.
    if (!py::bool_(c.global("is_regressor")(self.attr("estimator"))) && single_valued(c, scores))
        return py::none();
    // The thread count is chosen for this fit only: the surrogate keeps its
    // default setting, so a later, larger fit chooses afresh.
    const bool one_thread =
        py::len(x) < kThreadedBoosterRows && py::getattr(surrogate, "n_jobs", py::int_(0)).is_none();
    // Only an `n_jobs` that is present and None is overridden: a surrogate with a thread count
    // already set, or without the attribute, is left alone.
    if (one_thread)
        surrogate.attr("set_params")(py::arg("n_jobs") = 1);
    try {
        surrogate.attr("fit")(surrogate_input(c, x, fidx), scores);
    } catch (...) {
        // The setting is put back on failure too, before the exception goes on to the caller.
        if (one_thread)
            surrogate.attr("set_params")(py::arg("n_jobs") = py::none());
        throw;
    }
    if (one_thread)
        surrogate.attr("set_params")(py::arg("n_jobs") = py::none());

    self.attr("extract_rules")();
    // No tree found a useful split, so there are no cuts to slice at. Continuing would make
    // `transform_rules_to_effects` raise on the empty list.
    if (py::len(self.attr("all_rules")) == 0)
        return py::none();
    self.attr("transform_rules_to_effects")();
    py::list cells(self.attr("combine_rules")());
    // Keeps the complete grid on the slicer, whatever regions are then selected from it.
    self.attr("rule_list") = cells;
    store_weak_regions(c, x, fidx, cells, self.attr("min_support"), false);
    return py::none();
}

}  // namespace

void register_ensemble_tree_slicing(py::module_ &m) {
    // Registers the lookup's body under the name that `get_predict_func` refers to; the capture
    // list is supplied there, separately for each lookup.
    vt::register_closure(m, "wrapper", wrapper_qualname, {"inputs"}, wrapper);
    py::object none = py::none();
    vt::ClassBuilder(m, "EnsembleTreeSlicing", {"BaseSlicing"})
        .doc(vt::lines({"",
                        "    Ensemble tree based slicing for analyzing 1D or 2D features.",
                        "",
                        "    Example",
                        "    ----------",
                        "    clf = EnsembleTreeSlicing(estimator=estimator)",
                        "    clf.analyze(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])",
                        "    clf.global_visualize()",
                        "    clf.local_visualize(region_id=0)",
                        "",
                        "    "}))
        .method("__init__",
                {"self", "estimator", {"feature_names", none}, {"threshold_ratio", py::float_(1.3)},
                 {"threshold", none}, {"n_estimators", py::int_(50)}, {"min_support", py::int_(30)},
                 {"score_config", none}},
                init)
        .method("predict_func_table",
                {"self", "inputs", "fidx", "split_unique_list", "value_table",
                 {"right_inclusive", py::bool_(false)}},
                predict_func_table)
        .method("get_predict_func", {"self", "item", {"right_inclusive", py::bool_(false)}},
                get_predict_func)
        .method("dfs", {"self", "tree", "curr_node_idx", "rule"}, dfs)
        .method("extract_rules", {"self"}, extract_rules)
        .method("transform_rules_to_effects", {"self"}, transform_rules_to_effects)
        .method("combine_rules", {"self"}, combine_rules)
        .method("fit", {"self", "x", "y", "fnames"}, fit)
        .build();
}

}  // namespace frailscan
