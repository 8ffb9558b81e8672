// AdaptiveConformalClassifier: conformal prediction sets from a fitted
// classifier's class probabilities, their coverage and the charts of them.
#include "bridge.hpp"
#include "families.hpp"

#include <cmath>

namespace trustband {

namespace {

// The set text as Python writes a list of plain ints: "[0, 1]".
std::string set_text(const std::int64_t *codes, std::size_t n) {
    // The same text serves as a key of class_conf and in label_list, so diagnose and label_and_key
    // must both build it here for the lookups in plot to match.
    std::string s = "[";
    for (std::size_t k = 0; k < n; ++k) {
        if (k)
            s += ", ";
        s += std::to_string(codes[k]);
    }
    return s + "]";
}

// The chart's label of a set: "{0,1}".
std::string set_label(const std::int64_t *codes, std::size_t n) {
    // No space follows the comma, so the result equals the fixed label "{0,1}" that hue_order
    // compares against.
    std::string s = "{";
    for (std::size_t k = 0; k < n; ++k) {
        if (k)
            s += ",";
        s += std::to_string(codes[k]);
    }
    return s + "}";
}

// A two-class model whose q reaches the largest test probability gets the
// full set [0, 1] on every row.  With more classes that shortcut would put
// every class in every set, where the rule stops each row at the first class
// whose running sum reaches q, often short of the last: they take the rule.
bool full_set_case(double q, double max_test, std::int64_t classes) {
    return classes <= 2 && q >= max_test;
}

// Codes 0 to k - 1 in ascending order: k = 3 gives 0, 1, 2. fit makes the full set from it and
// diagnose that set's text, so the two agree.
std::vector<std::int64_t> all_classes(std::int64_t k) {
    std::vector<std::int64_t> codes(static_cast<std::size_t>(k));
    for (std::int64_t j = 0; j < k; ++j)
        codes[static_cast<std::size_t>(j)] = j;
    return codes;
}

py::list int_list(const std::int64_t *codes, std::size_t n) {
    PyObject *l = PyList_New(static_cast<Py_ssize_t>(n));
    if (!l)
        throw py::error_already_set();
    // The list is owned from here on, so a throw in the loop releases it together with the slots
    // filled so far.
    py::list out = py::reinterpret_steal<py::list>(l);
    for (std::size_t k = 0; k < n; ++k) {
        PyObject *v = PyLong_FromLongLong(codes[k]);
        if (!v)
            throw py::error_already_set();
        // PyList_SET_ITEM takes over the reference to v and releases no earlier item, which is
        // right only because each slot of the new list is still null.
        PyList_SET_ITEM(l, static_cast<Py_ssize_t>(k), v);
    }
    return out;
}

// Pauses the cyclic garbage collector while one list per test row is made:
// lists of ints can form no cycle, yet every few hundred new lists would
// start a collection that walks all of them again.  The collector's own
// state is restored however the block ends.
class CollectorPause {
public:
    // PyGC_Disable returns the previous state, so a collector that was already off before the
    // pause stays off after it.
    CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
    ~CollectorPause() {
        if (was_enabled_)
            PyGC_Enable();
    }
    // A copy would switch the collector back on when the first of the two objects is destroyed,
    // while the other still counts on the pause.
    CollectorPause(const CollectorPause &) = delete;
    CollectorPause &operator=(const CollectorPause &) = delete;

private:
    bool was_enabled_;
};

// Exact Python ints take the short path; anything else, such as a numpy integer, goes through
// pybind11's conversion, which throws when it fails.
std::int64_t read_code(py::handle code) {
    if (PyLong_CheckExact(code.ptr())) {
        const long long v = PyLong_AsLongLong(code.ptr());
        // PyLong_AsLongLong returns -1 both for the value -1 and for a failure such as overflow;
        // only the pending Python error tells them apart.
        if (v == -1 && PyErr_Occurred())
            throw py::error_already_set();
        return v;
    }
    return py::cast<std::int64_t>(code);
}

// Flattens the sets into one run of codes with the end of each row in offsets: [[0], [0, 1]] gives
// codes 0, 0, 1 and row ends 1 and 3.
kernels::SetTable read_sets(py::handle sets) {
    kernels::SetTable t;
    for (py::handle s : sets) {
        if (PyList_CheckExact(s.ptr())) {
            const Py_ssize_t n = PyList_GET_SIZE(s.ptr());
            for (Py_ssize_t k = 0; k < n; ++k)
                t.codes.push_back(read_code(PyList_GET_ITEM(s.ptr(), k)));
        } else {
            for (py::handle code : s)
                t.codes.push_back(read_code(code));
        }
        // Until the push below, offsets.back() is where this row starts, so equality means it
        // added no code. An empty set would make diagnose_sets add 1/0 to its sum of inverse
        // sizes.
        if (t.offsets.back() == t.codes.size())
            throw py::value_error("test_class holds an empty prediction set");
        t.offsets.push_back(t.codes.size());
    }
    return t;
}

// Each row's classes by descending probability: (index matrix, value matrix).
std::pair<py::array_t<std::int64_t>, py::array_t<double>> sorted_rows(const kernels::Mat &p) {
    // Both arrays are contiguous and row-major, which the kernels rely on when they find row i at
    // i * cols.
    py::array_t<std::int64_t> index({p.rows, p.cols});
    py::array_t<double> value({p.rows, p.cols});
    kernels::sort_rows_descending(p, index.mutable_data(), value.mutable_data());
    return {index, value};
}

py::object init(vt::Call &c) {
    // The value is stored unchecked; fit_args checks its range at each fit, which also covers an
    // alpha assigned to the instance later.
    c.self().attr("alpha") = c.arg("alpha");
    return py::none();
}

// Scores each calibration row by the summed probabilities down to its true class, takes q as a
// high quantile of those scores, then gives each test row its most probable classes until their
// sum reaches q. The model is used as passed in and is not fitted here.
py::object fit(vt::Call &c) {
    py::object self = c.self();
    py::object np = c.global("np");
    auto [model, train_x, train_y, test_x, test_y, calib_x, calib_y, alpha] = fit_args(c);
    check_rows(c, test_x, test_y, "test_x", "test_y");
    // The labels the caller gave for calibration: train_y when the
    // calibration rows are taken from the training rows.
    py::object given_calib_y = calib_y;
    const char *calib_name = "calib_y";
    // If either calibration argument is missing, both are replaced, so a calib_x given without
    // calib_y is not used.
    if (calib_x.is_none() || calib_y.is_none()) {
        check_rows(c, train_x, train_y, "train_x", "train_y");
        given_calib_y = train_y;
        calib_name = "train_y";
        // train_test_split returns the two parts of train_x, then the two of train_y, so items 1
        // and 3 are the held-out tenth. The fixed random_state repeats the same split on each fit.
        py::sequence parts = c.global("train_test_split")(train_x, train_y, py::arg("test_size") = 0.1,
                                                          py::arg("random_state") = 0);
        calib_x = parts[1];
        calib_y = parts[3];
    } else {
        check_rows(c, calib_x, calib_y, "calib_x", "calib_y");
    }

    vt::F64Array calib_prob = vt::as_f64(predict_proba(model, calib_x));
    vt::F64Array test_prob = vt::as_f64(predict_proba(model, test_x));
    // pc and pt only point into calib_prob and test_prob, so those arrays must stay alive as long
    // as the matrices are read.
    kernels::Mat pc = mat(calib_prob, "predict_proba(calib_x)");
    kernels::Mat pt = mat(test_prob, "predict_proba(test_x)");
    // One q and one set of column codes serve both matrices, so their class counts must agree.
    if (pc.cols != pt.cols || pc.cols == 0)
        throw py::value_error("predict_proba gives " + std::to_string(pc.cols) + " classes for calib_x but " +
                              std::to_string(pt.cols) + " for test_x");
    const std::ptrdiff_t k = pc.cols;

    // Each calibration label is the column of its true class.
    vt::F64Array checked = class_codes(c, given_calib_y, k, calib_name);
    // Called only for its refusal of bad labels; the returned array is dropped.
    class_codes(c, test_y, k, "test_y");
    // When the rows were split off, checked holds all of train_y, so the held-out labels are
    // flattened separately. They are a subset of values already checked.
    vt::F64Array labels = given_calib_y.is(calib_y) ? checked : flat(c, calib_y);
    kernels::Vec y = vec(labels);
    std::vector<std::int64_t> true_col(static_cast<std::size_t>(y.size));
    // The cast loses nothing: class_codes has let through only whole numbers from 0 to k - 1.
    for (std::ptrdiff_t i = 0; i < y.size; ++i)
        true_col[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(y[i]);

    auto calib_sorted = sorted_rows(pc);
    py::array_t<double> scores(pc.rows);
    kernels::true_class_scores(calib_sorted.first.data(), calib_sorted.second.data(), pc.rows, k,
                               true_col.data(), scores.mutable_data());
    // With alpha 0.1 and 99 calibration rows the level is 0.9 * 100 / 99, about 0.909. q is stored
    // as numpy returns it, and qv is the plain double for the kernels.
    py::object q = np.attr("quantile")(scores, conformal_level(alpha, pc.rows));
    const double qv = py::cast<double>(q);

    auto test_sorted = sorted_rows(pt);
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(pt.rows));
    // A q near 1 can exceed the total of a row whose probabilities add up to a
    // rounding below 1.  Such a row of a model of more than two classes keeps
    // every class: no shorter run comes nearer q.  A two-class row keeps a
    // size of one; the two-class full set covers it whenever q reaches the
    // largest test probability.
    kernels::set_sizes(test_sorted.second.data(), pt.rows, k, qv, k > 2 ? k : 1, sizes.data());
    const double max_test = kernels::max_entry(pt);
    // Stored because diagnose must repeat the full-set decision made below. A NaN probability
    // makes this value NaN, the comparison in full_set_case is then false, and the rows take the
    // ordinary rule.
    self.attr("max_test") = py::float_(max_test);

    // With two classes, q = 0.95 and a largest test probability of 0.93, no single class reaches q
    // in any row, so each row gets [0, 1].
    const bool full_set = full_set_case(qv, max_test, k);
    const std::vector<std::int64_t> everything = all_classes(k);
    py::list sets(pt.rows);
    const std::int64_t *index = test_sorted.first.data();
    // The pause lasts until fit returns, or until an exception leaves it.
    CollectorPause no_collections_while_building_sets;
    for (std::ptrdiff_t i = 0; i < pt.rows; ++i) {
        if (full_set) {
            // Each row gets a list of its own, so changing one row's set in Python leaves the
            // others as they were.
            sets[i] = int_list(everything.data(), everything.size());
            continue;
        }
        // The row's classes stand in descending probability, so its set is simply the first n
        // entries.
        const std::int64_t *row = index + i * k;
        const auto n = static_cast<std::size_t>(sizes[static_cast<std::size_t>(i)]);
        // A pair led by class 1 is written as [0, 1], so this pair has one text whichever class is
        // more probable. Other sets keep their probability order, and diagnose_sets compares codes
        // in order, so [2, 0] and [0, 2] count as two sets.
        if (n == 2 && row[0] == 1 && row[1] == 0) {
            const std::int64_t in_order[2] = {0, 1};
            sets[i] = int_list(in_order, 2);
        } else {
            sets[i] = int_list(row, n);
        }
    }

    self.attr("test_class") = sets;
    // require_fitted looks for test_y, so it is set only after the checks and the set building
    // have passed; a refused first fit leaves the object unfitted.
    self.attr("test_y") = np.attr("ravel")(test_y);
    self.attr("test_sorted_index") = test_sorted.first;
    self.attr("test_sorted_value") = test_sorted.second;
    self.attr("q") = q;
    return py::none();
}

// Works from the attributes fit stored and sets label_list, class_conf, coverage and width, which
// plot reads. It may run repeatedly, since read_sets accepts test_class both as fit's list and as
// the object array written here.
py::object diagnose(vt::Call &c) {
    require_fitted(c.self(), "test_y", "diagnose");
    py::object self = c.self();
    py::object np = c.global("np");
    py::object test_y = self.attr("test_y");
    // unique returns the labels in ascending order, which the binary search in diagnose_sets
    // needs. A class without test rows gets no entry in class_conf.
    py::object class_n = np.attr("unique")(test_y);
    // The class count comes from the probability columns because test_y may lack some of the
    // classes.
    const std::int64_t n_classes = py::cast<std::int64_t>(self.attr("test_sorted_index").attr("shape")[py::int_(1)]);
    const bool full_set = full_set_case(py::cast<double>(self.attr("q")), py::cast<double>(self.attr("max_test")),
                                        n_classes);
    py::object test_class = self.attr("test_class");

    const kernels::SetTable sets = read_sets(test_class);
    vt::F64Array labels = flat(c, test_y);
    vt::F64Array classes_f = vt::as_f64(class_n);
    std::vector<double> classes(classes_f.data(), classes_f.data() + classes_f.size());
    // Sets and labels are paired by position, and the kernel reads one label for each set without
    // a bounds check of its own.
    if (sets.rows() != static_cast<std::ptrdiff_t>(labels.size()))
        throw py::value_error("test_class has " + std::to_string(sets.rows()) + " sets but test_y has " +
                              std::to_string(labels.size()) + " labels");
    const kernels::SetDiagnosis d = kernels::diagnose_sets(sets, vec(labels), classes);

    // Keep the set objects themselves, as elements of an object array.
    std::vector<py::object> set_objects;
    set_objects.reserve(static_cast<std::size_t>(sets.rows()));
    for (py::handle s : test_class)
        set_objects.push_back(py::reinterpret_borrow<py::object>(s));
    auto object_array = [&](const std::vector<std::ptrdiff_t> &rows) {
        // Numpy would turn lists of equal length into a two-dimensional array, so an empty object
        // array is made first and filled slot by slot.
        py::array a = np.attr("empty")(rows.size(), py::arg("dtype") = py::str("O"));
        auto **slots = static_cast<PyObject **>(a.mutable_data());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            PyObject *item = set_objects[static_cast<std::size_t>(rows[i])].ptr();
            // The array needs its own reference to each set; whatever np.empty left in the slot is
            // released before being overwritten.
            Py_INCREF(item);
            Py_XDECREF(slots[i]);
            slots[i] = item;
        }
        return a;
    };

    const std::vector<std::int64_t> everything = all_classes(n_classes);
    const std::string full_text = set_text(everything.data(), everything.size());
    py::list full_label_list;
    full_label_list.append(py::str(full_text));
    // label_list holds either the full set's text or one set object for each distinct set;
    // label_and_key reads both forms.
    if (full_set) {
        self.attr("label_list") = full_label_list;
    } else {
        self.attr("label_list") = object_array(d.representative);
    }

    std::vector<std::ptrdiff_t> all_rows(static_cast<std::size_t>(sets.rows()));
    for (std::size_t i = 0; i < all_rows.size(); ++i)
        all_rows[i] = static_cast<std::ptrdiff_t>(i);
    self.attr("test_class") = object_array(all_rows);

    py::dict class_conf;
    std::vector<py::str> texts;
    // Texts follow the order of d.representative, so a set_id from per_label indexes them
    // directly.
    for (std::ptrdiff_t r : d.representative)
        texts.emplace_back(set_text(sets.codes.data() + sets.offsets[r], static_cast<std::size_t>(sets.size(r))));
    // Counts along class_n, whose order is also that of label_rows and per_label.
    std::size_t ci = 0;
    for (py::handle value : class_n) {
        py::dict per_set;
        if (full_set) {
            // All rows share the full set here, so the label's row count is its only entry.
            per_set[py::str(full_text)] = py::int_(d.label_rows[ci]);
        } else {
            for (const kernels::SetCount &sc : d.per_label[ci])
                per_set[texts[static_cast<std::size_t>(sc.set_id)]] = py::int_(sc.count);
        }
        class_conf[value] = per_set;
        ++ci;
    }

    const double n = static_cast<double>(sets.rows());
    self.attr("coverage") = py::float_(static_cast<double>(d.covered) / n);
    // One minus the mean inverse set size: sizes 1 and 2 give 1 - (1 + 0.5) / 2 = 0.25, and
    // singletons alone give 0.
    self.attr("width") = py::float_(1.0 - d.inverse_size_sum / n);
    self.attr("class_conf") = class_conf;

    py::dict out;
    out["number of class"] = to_array(d.sizes);
    out["sample count"] = to_array(d.size_counts);
    return out;
}

// The chart label and class_conf key of one entry of label_list.
std::pair<std::string, py::object> label_and_key(py::handle entry) {
    // A string entry is the full set's text and is already the class_conf key. Swapping brackets
    // for braces and dropping spaces turns "[0, 1]" into "{0,1}", the form set_label writes.
    if (py::isinstance<py::str>(entry)) {
        std::string text = py::cast<std::string>(entry);
        std::string label;
        for (char ch : text)
            label += ch == '[' ? '{' : ch == ']' ? '}' : ch;
        std::string compact;
        for (char ch : label)
            if (ch != ' ')
                compact += ch;
        return {compact, py::reinterpret_borrow<py::object>(entry)};
    }
    std::vector<std::int64_t> codes;
    for (py::handle code : entry)
        codes.push_back(py::cast<std::int64_t>(code));
    return {set_label(codes.data(), codes.size()), py::str(set_text(codes.data(), codes.size()))};
}

// Two-class charts put the singletons first; more labels use the two-class
// order, followed by the sets that only models of more classes produce.
py::list hue_order(std::vector<std::string> labels, const std::vector<std::string> &in_set_order) {
    // The input has one label per bar, repeats included. Sorting lets unique drop the repeats and
    // is also what the binary_search below depends on.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    py::list order;
    if (labels.size() == 1) {
        order.append(labels[0]);
    } else if (labels.size() == 2) {
        // A comma sorts before a closing brace, so "{0,1}" comes ahead of "{0}" and "{1}" and has
        // to be moved behind the singleton.
        if (labels[0] == "{0,1}")
            std::swap(labels[0], labels[1]);
        order.append(labels[0]);
        order.append(labels[1]);
    } else {
        // These three are listed even when one has no bar; any further label is added only if it
        // occurs.
        const std::vector<std::string> fixed = {"{0}", "{1}", "{0,1}"};
        for (const auto &l : fixed)
            order.append(l);
        for (const auto &l : in_set_order)
            if (std::find(fixed.begin(), fixed.end(), l) == fixed.end() &&
                std::binary_search(labels.begin(), labels.end(), l))
                order.append(l);
    }
    return order;
}

py::object plot(vt::Call &c) {
    require_fitted(c.self(), "test_y", "plot");
    py::object self = c.self();
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    // Refreshes label_list, class_conf, coverage and width before they are read. The call goes
    // through the Python attribute, so an override in a subclass is honoured.
    self.attr("diagnose")();

    py::object class_n = np.attr("unique")(self.attr("test_y"));
    py::object label_list = self.attr("label_list");
    py::dict class_conf = self.attr("class_conf");

    std::vector<std::pair<std::string, py::object>> entries;
    std::vector<std::string> labels_in_set_order;
    for (py::handle j : label_list) {
        entries.push_back(label_and_key(j));
        labels_in_set_order.push_back(entries.back().first);
    }
    // The three lists grow together, one item for each pair of true label and occurring set, and
    // become the columns of a long-form table.
    py::list trues, preds, counts;
    std::vector<std::string> occurring;
    for (py::handle value : class_n) {
        py::dict per_set = class_conf[value];
        for (const auto &e : entries) {
            // A set that never occurs for this label has no bar.
            if (!per_set.contains(e.second))
                continue;
            trues.append(value);
            preds.append(vt::chart_text(e.first));
            counts.append(per_set[e.second]);
            occurring.push_back(e.first);
        }
    }
    py::dict columns;
    // Class labels are drawn as ticks and legend entries, as chart text.
    columns["True"] = vt::chart_levels(trues);
    columns["Pred"] = preds;
    columns["Count"] = counts;
    py::object show_res = c.global("pd").attr("DataFrame")(columns);
    py::list order = vt::chart_texts(hue_order(occurring, labels_in_set_order));

    plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));
    show_res.attr("__setitem__")("Pred", show_res["Pred"].attr("astype")(py::str("str")));
    py::object ax = c.global("sns").attr("barplot")(py::arg("data") = show_res, py::arg("x") = "True",
                                                    py::arg("y") = "Count", py::arg("hue") = "Pred",
                                                    py::arg("hue_order") = order);
    ax.attr("set_xlabel")("True", py::arg("fontsize") = 12);
    ax.attr("set_ylabel")("Count", py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
    display_results(c, self.attr("coverage"), self.attr("width"));
    return py::none();
}

// Draws one test row's cumulative probabilities in descending class order against the line at q,
// with the classes of its set in red.
py::object plot_single(vt::Call &c) {
    require_fitted(c.self(), "test_y", "plot_single");
    py::object self = c.self();
    py::object plt = c.global("plt");
    py::object index = c.arg("index");
    plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));

    vt::F64Array codes = vt::as_f64(self.attr("test_sorted_index")[index]);
    vt::F64Array values = vt::as_f64(self.attr("test_sorted_value")[index]);
    kernels::Vec cv = vec(codes), vv = vec(values);
    py::list x(cv.size);
    py::list heights(vv.size);
    double running = 0.0;
    for (std::ptrdiff_t k = 0; k < cv.size; ++k) {
        // Text positions make matplotlib keep the bars in the given order; numeric codes would be
        // placed by value.
        x[k] = py::str(std::to_string(static_cast<std::int64_t>(cv[k])));
        // Probabilities 0.5, 0.3 and 0.2 give bars of 0.5, 0.8 and 1.0; with q = 0.7 the second
        // bar is the first to reach the line, so the set has two classes.
        running += vv[k];
        heights[k] = py::float_(running);
    }
    py::object bars = plt.attr("bar")(x, heights);
    const auto in_set = py::len(self.attr("test_class")[index]);
    py::sequence patches = bars.attr("patches");
    // A set consists of the leading classes of the sorted row, so colouring the first in_set bars
    // marks its members.
    for (std::size_t k = 0; k < in_set && k < py::len(patches); ++k)
        patches[k].attr("set_color")("r");
    plt.attr("axhline")(self.attr("q"));
    plt.attr("title")("conformal predcition", py::arg("fontsize") = 15);
    plt.attr("xlabel")("class", py::arg("fontsize") = 12);
    plt.attr("ylabel")("cumulative softmax output", py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace

// The parameter names listed here are the ones the methods read through c.arg, so a renamed
// parameter has to change in both places. The None defaults of calib_x and calib_y are what make
// fit split the training rows.
void register_adaptive_conformal_classifier(py::module_ &m) {
    py::object none = py::none();
    py::object figsize = py::make_tuple(8, 6);
    vt::ClassBuilder(m, "AdaptiveConformalClassifier")
        .method("__init__", {"self", {"alpha", py::float_(0.1)}}, init)
        .method("fit",
                {"self", "model", "train_x", "train_y", "test_x", "test_y", {"calib_x", none}, {"calib_y", none}},
                fit)
        .method("diagnose", {"self"}, diagnose)
        .method("plot", {"self", {"figsize", figsize}}, vt::chart(plot))
        .method("plot_single", {"self", "index", {"figsize", figsize}}, vt::chart(plot_single))
        .build();
}

}  // namespace trustband
