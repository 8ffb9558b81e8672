// Model kind, predictions, residuals and scores, and the small checks the
// three classes share.
#include "support.hpp"

#include <vantrel/model_rows.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace resilience {

std::string text(py::handle obj) { return py::str(obj); }

// The result is whatever Python's == returns, so arrays give an array of booleans rather than one
// truth value. Callers must not treat it as a plain bool.
py::object elementwise_eq(py::handle a, py::handle b) {
    // A null return means a Python exception is already set, and it is rethrown as such. A
    // non-null result is a new reference, which is why the return below steals it: borrowing
    // instead would leak one reference per comparison.
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

std::string type_name(py::handle obj) {
    return py::str(py::type::handle_of(obj).attr("__name__"));
}

ModelKind model_kind(const vt::Call &c, py::handle model) {
    // scikit-learn's kind tests raise an obscure AttributeError on objects
    // that are not estimators; None and a dict are the usual mistakes.
    if (model.is_none() || PyDict_Check(model.ptr()))
        throw py::type_error("the estimator must be a fitted scikit-learn regressor or classifier, got " +
                             type_name(model));
    if (c.global("is_regressor")(model).cast<bool>())
        return ModelKind::Regressor;
    if (c.global("is_classifier")(model).cast<bool>())
        return ModelKind::Classifier;
    throw py::type_error("the estimator must be a fitted scikit-learn regressor or classifier, got " +
                         type_name(model));
}

const char *score_name(ModelKind kind) { return kind == ModelKind::Regressor ? "MSE" : "AUC"; }

std::pair<std::ptrdiff_t, std::ptrdiff_t> matrix_shape(py::handle x, const std::string &what) {
    py::module_ np = py::module_::import("numpy");
    // numpy.shape also accepts nested lists and other array-likes. A flat vector gives a
    // one-element tuple and is refused instead of being taken for one row or one column.
    py::tuple shape = np.attr("shape")(x);
    if (shape.size() != 2)
        throw py::value_error(what + " must be a two-dimensional array (rows by features), got shape " +
                              text(shape));
    return {shape[0].cast<std::ptrdiff_t>(), shape[1].cast<std::ptrdiff_t>()};
}

// The Column carries a data pointer, a size and a stride but no reference to the array, so `a` has
// to outlive every use of it.
Column as_column(const vt::F64Array &a) {
    vt::VecView v = vt::view(a);
    return {v.data, v.size, v.stride};
}

Column matrix_column(const vt::F64Array &a, std::ptrdiff_t j) {
    vt::VecView v = vt::column(a, j);
    return {v.data, v.size, v.stride};
}

Scored score_model(const vt::Call &c, py::handle model, py::handle test_x, py::handle test_y) {
    py::object np = c.global("np");
    Scored s;
    s.kind = model_kind(c, model);
    // The rows are counted before the model is called, so an empty test set is refused without a
    // prediction. The count is also the length that both predictions and labels must match further
    // down.
    const auto rows = matrix_shape(test_x, "test_x").first;
    if (rows == 0)
        throw py::value_error("test_x has no rows");
    // A frame goes to a model fitted on an array as its values.
    py::object called_with = vt::rows_as_fitted(model, test_x);
    py::object raw;
    if (s.kind == ModelKind::Regressor) {
        raw = model.attr("predict")(called_with);
        s.score = c.global("mean_squared_error");
    } else {
        py::object proba = np.attr("asarray")(model.attr("predict_proba")(called_with));
        if (proba.attr("ndim").cast<int>() != 2)
            throw py::value_error("predict_proba of " + type_name(model) +
                                  " must return one column per class, got shape " +
                                  text(proba.attr("shape")));
        // The score is the ROC AUC of the last class's probability, a measure
        // of two classes: with more, scikit-learn stops on its multi-class
        // settings, or scores one class against the rest when the labels
        // hold only two of them.
        const auto classes = proba.attr("shape")[py::int_(1)].cast<std::ptrdiff_t>();
        // The check looks at the columns the model returns, not at the labels, so a three-class
        // model is refused even when test_y holds only two of its classes.
        if (classes > 2)
            throw py::value_error(type_name(model) + " is a classifier of " + std::to_string(classes) +
                                  " classes: resilience scores classifiers of two classes, by ROC AUC, "
                                  "and regressors, by MSE");
        // This is proba[:, -1], which keeps one dimension as the shape check below demands.
        raw = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)];
        s.score = c.global("roc_auc_score");
    }
    vt::F64Array pred = vt::as_f64(raw);
    // A model that returns its predictions as an n by 1 matrix is refused here. Everything after
    // this point pairs prediction i with label i in one dimension.
    if (pred.ndim() != 1 || pred.shape(0) != rows)
        throw py::value_error("the predictions of " + type_name(model) +
                              " must hold one value per row of test_x (" + std::to_string(rows) +
                              " rows), got shape " + text(pred.attr("shape")));
    s.pred = pred;

    // Two forms of the labels are kept: score_rows and score_all hand the unflattened array to the
    // scoring function, while lone_class and the residual work on the flat one.
    s.labels = np.attr("asarray")(test_y);
    py::object flat = s.labels.attr("ravel")();
    s.flat_labels = flat;
    const auto nlabels = flat.attr("size").cast<std::ptrdiff_t>();
    if (nlabels != rows)
        throw py::value_error("test_y has " + std::to_string(nlabels) + " values but test_x has " +
                              std::to_string(rows) + " rows");
    py::object target = flat;
    // For a classifier the target becomes 1 where the label equals the last entry of classes_ and
    // 0 elsewhere, matching the probability column picked above. With a probability of 0.3, a row
    // of the last class gets the residual |1 - 0.3| = 0.7 and a row of the other class |0 - 0.3| =
    // 0.3. A model without classes_ has its labels used as numbers directly.
    if (s.kind == ModelKind::Classifier) {
        py::object classes = py::getattr(model, "classes_", py::none());
        if (!classes.is_none())
            target = elementwise_eq(flat, classes[py::int_(-1)]);
    }
    vt::F64Array label = vt::as_f64(target);
    label = vt::as_f64(label.attr("ravel")());
    // Residuals must not be NaN, because the comparison that ranks rows in worst_rows would then
    // no longer be a consistent order and the sort would be undefined. This check and the one on
    // the predictions rule out both NaN and the difference of two infinities.
    if (!all_finite(as_column(label)))
        throw py::value_error("test_y holds NaN or infinite values");
    // The AUC of rows of a single class is undefined: every score would be NaN.
    if (s.kind == ModelKind::Classifier && !has_two_values(as_column(label)))
        throw py::value_error("test_y holds a single class (" +
                              text(flat[py::int_(0)]) +
                              "): the AUC of a classifier needs test rows of at least two classes");
    if (!all_finite(as_column(pred)))
        throw py::value_error("the predictions of " + type_name(model) + " hold NaN or infinite values");
    s.residual = vt::new_f64(rows);
    // absolute_residual takes its length from the label and reads the prediction at the same index
    // without a bounds check. Both were shown above to hold `rows` values, which is also the size
    // of the buffer written.
    absolute_residual(as_column(label), as_column(pred), s.residual.mutable_data());
    return s;
}

py::array_t<std::int64_t> positions_array(const Positions &rows) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    std::int64_t *p = out.mutable_data();
    for (size_t i = 0; i < rows.size(); ++i)
        p[i] = rows[i];
    return out;
}

py::list positions_list(const Positions &rows) {
    py::list out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        out[i] = py::int_(rows[i]);
    return out;
}

namespace {

// Values near the largest double square to infinity in the MSE; such a
// score says nothing and is refused rather than reported.
py::object finite_score(const Scored &s, py::object score) {
    // The double serves only for the test; the score object itself is returned, so its Python type
    // is kept. As an example, a prediction 1e160 away from its label squares to 1e320, beyond the
    // largest double of about 1.8e308. NaN is refused too, so a caller that wants to record a gap
    // has to consult lone_class before scoring.
    const double v = py::float_(score).cast<double>();
    if (!std::isfinite(v))
        throw py::value_error(std::string("the ") + score_name(s.kind) + " of the test rows is " + text(score) +
                              ": the predictions and test_y are too large or too far apart to be scored");
    return score;
}

}  // namespace

// Labels and predictions are picked with the same index array, so the pairs stay aligned whatever
// order the positions are in. A position listed twice would count twice in the score.
py::object score_rows(const Scored &s, const Positions &rows) {
    py::array_t<std::int64_t> idx = positions_array(rows);
    return finite_score(s, s.score(s.labels[idx], s.pred[idx]));
}

py::object score_all(const Scored &s) { return finite_score(s, s.score(s.labels, s.pred)); }

// None has three causes: a regressor, an empty selection, or at least two classes present. An
// empty selection is therefore not reported here and needs its own handling by the caller. The
// class comes back as it stands in test_y, not as the 0/1 indicator, so a message can name it.
py::object lone_class(const vt::Call &c, const Scored &s, const Positions &rows) {
    if (s.kind != ModelKind::Classifier || rows.empty())
        return py::none();
    // The labels as roc_auc_score reads them: it needs two distinct ones.
    py::object distinct = c.global("np").attr("unique")(s.flat_labels[positions_array(rows)]);
    if (py::len(distinct) >= 2)
        return py::none();
    return distinct[py::int_(0)];
}

py::object undefined_score() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

bool has_undefined(py::handle scores) {
    for (py::handle v : scores)
        if (std::isnan(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>()))
            return true;
    return false;
}

py::dict curve_style(bool gaps) {
    py::dict style;
    // Ratios without a score leave gaps in the line; markers keep a score
    // between two gaps visible.
    if (gaps)
        style["marker"] = "o";
    return style;
}

// Without sharing, only the k worst rows are selected. With sharing, the first call sorts all rows
// and later calls copy a prefix. Both agree because ties are broken by position: residuals 0.1,
// 0.9, 0.9, 0.4 give the order 2, 1, 3, 0, and k = 2 yields 2, 1 either way. A k above the row
// count is cut to it, but a negative k is not handled.
Positions worst_of(const Scored &s, std::ptrdiff_t k) {
    const std::ptrdiff_t n = s.residual.shape(0);
    if (!s.shared)
        return worst_rows(s.residual.data(), n, k);
    if (s.order.empty() && n > 0)
        s.order = worst_rows(s.residual.data(), n, n);
    return Positions(s.order.begin(), s.order.begin() + std::min(k, n));
}

py::object cached_full_score(const Scored &s) {
    // A default-constructed py::object is a null handle and tests false, which marks the score as
    // not computed yet. If score_all throws, the field stays unset and the next call tries again.
    if (!s.full_score)
        s.full_score = score_all(s);
    return s.full_score;
}

py::object default_feature_names(const vt::Call &c, py::handle x) {
    const auto cols = matrix_shape(x, "test_x").second;
    py::list names(cols);
    for (std::ptrdiff_t j = 0; j < cols; ++j)
        names[j] = py::str("x" + std::to_string(j));
    return c.global("np").attr("array")(names);
}

py::object feature_names_setting(const vt::Call &c, py::handle names) {
    // The test is for exactly a list, so None, tuples, arrays and list subclasses pass through as
    // they are.
    if (PyList_CheckExact(names.ptr()))
        return c.global("np").attr("array")(names);
    return py::reinterpret_borrow<py::object>(names);
}

std::ptrdiff_t feature_position(const vt::Call &c, py::handle feature_names, py::handle name) {
    py::object np = c.global("np");
    py::object names = np.attr("asarray")(feature_names);
    // Names x0, x1, x2 compared with "x1" give False, True, False, so the hits are [1] and the
    // result is 1. When a name occurs twice, the first position wins.
    py::object hits = np.attr("flatnonzero")(elementwise_eq(names, name));
    if (hits.attr("size").cast<std::ptrdiff_t>() == 0)
        throw py::index_error("feature '" + text(name) + "' is not one of the feature names " +
                              text(names.attr("tolist")()));
    return hits[py::int_(0)].cast<std::ptrdiff_t>();
}

double checked_ratio(py::handle alpha, const char *what) {
    const double v = py::float_(py::reinterpret_borrow<py::object>(alpha)).cast<double>();
    // Written as a negation so that NaN, which fails every comparison, is refused as well. There
    // is no upper limit: share_count turns a ratio of 1 or more into the whole count.
    if (!(v > 0.0))
        throw py::value_error(std::string(what) + " must be a positive number, got " + text(alpha));
    return v;
}

void require_fitted(py::handle self, const char *attr, const char *method) {
    if (!py::hasattr(self, attr))
        throw py::attribute_error(std::string(method) + " needs a fitted object: call fit first");
}

py::object np_round(const vt::Call &c, py::handle value, int decimals) {
    // numpy rounds halves to the even digit, so 0.125 at two decimals gives 0.12.
    return c.global("np").attr("round")(value, decimals);
}

py::dict sweep_summary(py::handle self, const char *method) {
    require_fitted(self, "res_list", method);
    py::dict out;
    // The values are the objects stored on `self`, not copies, so changing a returned list changes
    // the fitted object as well. The key strings are part of what diagnose returns and have to
    // keep their exact spelling.
    out["alpha"] = self.attr("res_index");
    out["performace"] = self.attr("res_list");
    out["non_performance"] = self.attr("none_performance");
    return out;
}

void title_and_labels(const vt::Call &c, py::handle feature_name, const char *score) {
    py::object plt = c.global("plt");
    std::string title = "Resilience Test";
    // "All Features" is the marker sweep_fit stores when neither a feature name nor an id was
    // given. The two strings must stay identical, or an ordinary sweep would be titled as if it
    // held a feature.
    if (!feature_name.equal(py::str("All Features")))
        title += " s.t. Immutable \"" + vt::chart_text(text(feature_name)) + "\"";
    plt.attr("title")(title, py::arg("fontsize") = 15);
    plt.attr("xlabel")("Worst Sample Ratio", py::arg("fontsize") = 12);
    plt.attr("ylabel")(score, py::arg("fontsize") = 12);
}

// The score-per-ratio curve of one model, with the unperturbed score as a
// dashed line; shared by the worst-sample and the perturbation sweeps.
void draw_single_model_curve(const vt::Call &c, py::handle self, py::handle figsize) {
    py::object plt = c.global("plt");
    // The score name is worked out before the figure is opened, so an unsuitable estimator raises
    // without leaving an empty figure behind.
    const char *score = score_name(model_kind(c, self.attr("estimator")));
    plt.attr("figure")(py::arg("figsize") = figsize);
    py::object scores = self.attr("res_list");
    plt.attr("plot")(self.attr("res_index"), scores, **curve_style(has_undefined(scores)));
    plt.attr("axhline")(self.attr("none_performance"), py::arg("color") = "red", py::arg("linestyle") = "--");
    title_and_labels(c, self.attr("feature_name"), score);
    show_figure(c);
}

SweepChart open_sweep_chart(const vt::Call &c, py::handle self, const char *method, py::handle figsize) {
    require_fitted(self, "res_list", method);
    SweepChart chart;
    py::object estimator = self.attr("estimator");
    // Only an exact dict counts as several models. An instance of a dict subclass takes the
    // single-model path, where model_kind refuses it with a TypeError.
    if (!is_dict(estimator)) {
        draw_single_model_curve(c, self, figsize);
        chart.drawn = true;
        return chart;
    }
    chart.models = py::reinterpret_borrow<py::dict>(estimator);
    // Without this check the loop below would leave last_model a null handle, which model_kind
    // would then dereference.
    if (chart.models.empty())
        throw py::value_error("estimator is an empty dict: there is no model to chart");
    py::object last_model;
    for (auto item : chart.models)
        last_model = py::reinterpret_borrow<py::object>(item.second);
    // One axis label serves all curves, so the last model in the dict's insertion order decides
    // between MSE and AUC.
    chart.score = score_name(model_kind(c, last_model));
    chart.index = self.attr("res_index");
    chart.scores = self.attr("res_list");
    c.global("plt").attr("figure")(py::arg("figsize") = figsize);
    return chart;
}

void show_figure(const vt::Call &c) {
    py::object plt = c.global("plt");
    // Both calls act on pyplot's current figure, so titles, labels and the legend have to be in
    // place before this runs.
    plt.attr("tight_layout")();
    plt.attr("show")();
}

}  // namespace resilience
