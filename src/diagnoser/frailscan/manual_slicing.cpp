// ManualSlicing: statistics of a slice the user specifies.
#include "families.hpp"
#include "manual_slicing_kernels.hpp"
#include "tree_slicing_common.hpp"

#include <slicing/door_checks.hpp>
#include <slicing/scores.hpp>

#include <limits>

namespace frailscan {

namespace vt = vantrel;
using vt::Param;

namespace {

// Settles the score name, its direction and the scoring function once, so that evaluate need not
// know the kind of model. A given score_config takes precedence over the estimator's type; without
// one, regressors get squared error and classifiers get accuracy. An estimator that is neither has
// none of the three set here.
py::object init(vt::Call &c) {
    py::object self = c.self();
    py::object estimator = c.arg("estimator"), feature_names = c.arg("feature_names"), score_config = c.arg("score_config");
    self.attr("estimator") = estimator;
    self.attr("score_config") = score_config;
    self.attr("feature_names") = feature_names;
    py::object globals = c.function().attr("__globals__");
    if (!score_config.is_none()) {
        self.attr("score_name") = score_config["score_name"];
        // The sign is 1 when a high score is good and -1 when a low score is good.
        self.attr("_sign") = py::bool_(score_config["greater_is_better"]) ? 1 : -1;
        self.attr("scoring") = score_config["score_func"];
    } else if (py::bool_(c.global("is_regressor")(estimator))) {
        self.attr("score_name") = "MSE";
        self.attr("_sign") = -1;
        self.attr("scoring") = vt::slicing::make_squared_error_score(globals);
    } else if (py::bool_(c.global("is_classifier")(estimator))) {
        self.attr("score_name") = "ACC";
        self.attr("_sign") = 1;
        self.attr("scoring") = vt::slicing::make_equality_score(globals);
    }
    return py::none();
}

// Returns the mean score and the row count of the slice. The model predicts twice: once on all
// rows, to store and check the full score vector, and once on the selected rows for the returned
// mean.
py::object evaluate(vt::Call &c) {
    py::object self = c.self();
    py::object x = c.arg("x"), y = c.arg("y"), slice_config = c.arg("slice_config");
    py::object np = c.global("np");

    py::object names = self.attr("feature_names");
    // The names are turned into a list because the lookup below needs its index method, which a
    // numpy array lacks. They are written back to the object, so names made up in one call, such
    // as X0, X1 and X2 for three columns, also serve the next.
    if (!names.is_none()) {
        self.attr("feature_names") = py::list(names);
    } else {
        py::list defaults;
        const auto ncols = np.attr("shape")(x).cast<py::tuple>()[1].cast<py::ssize_t>();
        for (py::ssize_t j = 0; j < ncols; ++j)
            defaults.append(py::str("X" + std::to_string(j)));
        self.attr("feature_names") = defaults;
    }
    // Shape and target checks come before the prediction, so bad input is reported in the caller's
    // terms and not from inside the model.
    check_rows(np, x, y, "x", "y");
    vt::slicing::require_finite_targets(np, y, "y");

    py::object estimator = self.attr("estimator");
    py::object scoring = self.attr("scoring");
    py::object xa = np.attr("asarray")(x), ya = np.attr("asarray")(y);
    py::object pred = estimator.attr("predict")(vt::slicing::rows_to_predict(estimator, x, xa));
    // Both sides are flattened first: a target of shape (n, 1) against predictions of shape (n,)
    // would otherwise broadcast to an n by n result.
    py::object scores = scoring(np.attr("ravel")(y), np.attr("ravel")(pred));
    vt::slicing::require_finite_scores(np, scores, self.attr("score_name"), "given");
    self.attr("scores") = scores;

    vt::F64Array xf = vantrel::slicing::slicing_numbers(x);
    // The mask starts with every row selected and each condition can only remove rows. The order
    // of the conditions therefore does not matter, and an empty slice_config keeps all rows.
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(xf.shape(0)), 1);
    // An unknown name makes the list lookup raise a ValueError, and a name that occurs twice
    // resolves to its first column.
    py::object lookup = self.attr("feature_names").attr("index");
    for (auto entry : slice_config.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        const auto idx = lookup(pair[0]).cast<py::ssize_t>();
        py::object box = pair[1];
        // With lb 0 and ub 0.2, the values 0 and 0.1 stay and 0.2 is dropped. A lower bound of
        // minus infinity leaves that side open.
        narrow_to_box(vt::column(xf, idx), box["lb"].cast<double>(), box["ub"].cast<double>(), mask);
    }
    std::vector<std::int64_t> rows = selected_rows(mask);
    const auto support = static_cast<py::ssize_t>(rows.size());
    // An empty slice has no mean score; the estimator is not asked to
    // predict zero rows.
    if (support == 0)
        return py::make_tuple(np.attr("nan"), 0);
    // The positions are copied into an integer array so that numpy can index the targets with
    // them.
    py::array_t<std::int64_t> slice_idx(support);
    std::copy(rows.begin(), rows.end(), slice_idx.mutable_data());
    py::object score =
        scoring(ya[slice_idx], estimator.attr("predict")(vt::slicing::rows_to_predict(estimator, x, xa, slice_idx)))
            .attr("mean")();
    return py::make_tuple(score, support);
}

py::object analyze(vt::Call &c) {
    py::object self = c.self();
    // Both target vectors are checked before either is evaluated, under the
    // names the caller gave them.
    vt::slicing::require_finite_targets(c.global("np"), c.arg("test_y"), "test_y");
    vt::slicing::require_finite_targets(c.global("np"), c.arg("train_y"), "train_y");
    // Calling evaluate through the object lets a Python subclass replace it. Each call overwrites
    // the stored scores, so after test and then train the object holds the training scores.
    py::tuple test = self.attr("evaluate")(c.arg("test_x"), c.arg("test_y"), c.arg("slice_config"));
    py::tuple train = self.attr("evaluate")(c.arg("train_x"), c.arg("train_y"), c.arg("slice_config"));
    std::string name = py::str(self.attr("score_name"));
    // Insertion order becomes the order of the Series: for MSE it reads #Train, #Test, train_MSE,
    // test_MSE.
    py::dict results;
    results["#Train"] = train[1];
    results["#Test"] = test[1];
    results[py::str("train_" + name)] = train[0];
    results[py::str("test_" + name)] = test[0];
    return c.global("pd").attr("Series")(results);
}

}  // namespace

void register_manual_slicing(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "ManualSlicing")
        .doc(vt::lines({"",
                        "    Specify a weak region by manually specifying a slice condition.",
                        "",
                        "    Example",
                        "    ----------",
                        "    score_config = {\"score_name\": \"FP rate\",",
                        "                \"greater_is_better\": False,",
                        "                \"score_func\": lambda label, pred: np.logical_and(label.ravel() == 0, pred.ravel() == 1).astype(int)}",
                        "    analy = ManualSlicing(estimator=clf, score_config=score_config) # here clf is a clasifier.",
                        "    analy.analyze(train_x, train_y, test_x, test_y,",
                        "              slice_config={\"X2\":{\"lb\":0, \"ub\":0.2}, \"X5\":{\"lb\":-np.inf, \"ub\":0.8}})",
                        "    "}))
        .method("__init__", {"self", "estimator", {"feature_names", none}, {"score_config", none}}, init)
        .method("evaluate", {"self", "x", "y", "slice_config"}, evaluate)
        .method("analyze", {"self", "train_x", "train_y", "test_x", "test_y", "slice_config"}, analyze)
        .build();
}

}  // namespace frailscan
