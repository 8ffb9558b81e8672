// The thin layer between the interpreter and the kernels: model kind and
// predictions, residuals as float64 buffers, scores on a set of rows,
// feature lookup and argument checks shared by the three classes.
#pragma once

#include <vantrel/vantrel.hpp>

#include "kernels.hpp"

#include <deque>
#include <string>
#include <utility>

namespace resilience {

namespace py = pybind11;
namespace vt = vantrel;

enum class ModelKind { Regressor, Classifier };

// scikit-learn's is_regressor is asked first, then is_classifier; a model of
// neither kind (a dict included) is refused with TypeError.
ModelKind model_kind(const vt::Call &c, py::handle model);
const char *score_name(ModelKind kind);

// What one model gives on one test set: the predictions that are scored,
// the scoring function and the absolute residual of every row.
struct Scored {
    ModelKind kind;
    py::object score;           // mean_squared_error or roc_auc_score
    py::array_t<double> pred;   // predict(X), or the last class's probability
    py::object labels;          // test_y as an array, not flattened
    py::object flat_labels;     // the same labels in one dimension
    py::array_t<double> residual;
    mutable py::object full_score;  // the score on every row, once computed
    // Every row, worst first, once sorted: kept when several ratios read the
    // same residuals, whose worst rows are then prefixes of this order.
    bool shared = false;
    mutable Positions order;
};

// The k worst rows of `s` over all rows.
Positions worst_of(const Scored &s, std::ptrdiff_t k);

// The scores of the models of one fit, kept while several worst-sample
// ratios are taken from the same predictions.  Models are told apart by
// their name in the estimator dict (None for a single model); each entry
// predicts once.  Entries never move, so references stay valid.
struct ScoreCache {
    std::deque<std::pair<py::object, Scored>> entries;
    const Scored &of(const vt::Call &c, py::handle model_name, py::handle model, py::handle test_x,
                     py::handle test_y);
};

// ResilienceSingle.fit on `self`, scoring through `cache` when one is given.
// A worst sample of one class has no AUC: a sweep over ratios (`gaps`)
// records NaN for it and goes on, a lone analysis refuses it.
void fit_single_analysis(const vt::Call &c, py::handle self, py::handle test_x, py::handle test_y,
                         py::handle feature_name, py::handle feature_id, ScoreCache *cache, bool gaps);

// Predicts `model` on test_x and computes the residuals.  The classifier's
// residual is taken against the indicator of its last class, which is the
// class whose probability is scored.
Scored score_model(const vt::Call &c, py::handle model, py::handle test_x, py::handle test_y);

// The scoring function on the rows at `rows` (labels first).
py::object score_rows(const Scored &s, const Positions &rows);
// The class every row at `rows` belongs to when a classifier's rows there
// hold one class only, so that their AUC is undefined; None otherwise.
py::object lone_class(const vt::Call &c, const Scored &s, const Positions &rows);
// The NaN a sweep records where the score is undefined.
py::object undefined_score();
// True when some score of `scores` (numbers) is NaN.
bool has_undefined(py::handle scores);
// The keyword arguments of a score-per-ratio curve: marked points where
// some curve of the chart has gaps (`gaps`), a plain line otherwise.
py::dict curve_style(bool gaps);
// The scoring function on every row.
py::object score_all(const Scored &s);
// score_all, computed once per Scored.
py::object cached_full_score(const Scored &s);

py::array_t<std::int64_t> positions_array(const Positions &rows);
py::list positions_list(const Positions &rows);

// Python's `value is exactly a dict`.
inline bool is_dict(py::handle h) { return PyDict_CheckExact(h.ptr()); }

// numpy array of the names "x0", "x1", ... for the columns of `x`.
py::object default_feature_names(const vt::Call &c, py::handle x);
// A list becomes a numpy array of its elements; anything else is kept.
py::object feature_names_setting(const vt::Call &c, py::handle names);

// First position at which the feature names equal `name`; IndexError naming
// the feature when none does.
std::ptrdiff_t feature_position(const vt::Call &c, py::handle feature_names, py::handle name);

// The (rows, columns) shape of a two-dimensional test array; ValueError
// naming `what` otherwise.
std::pair<std::ptrdiff_t, std::ptrdiff_t> matrix_shape(py::handle x, const std::string &what);

// A positive, non-NaN worst-sample ratio as a double; ValueError otherwise.
double checked_ratio(py::handle alpha, const char *what);

// AttributeError when `attr` is missing: the object has not been fitted.
void require_fitted(py::handle self, const char *attr, const char *method);

// The plain dict a sweep's diagnose returns: ratios, scores per ratio and the
// score on the untouched test data.
py::dict sweep_summary(py::handle self, const char *method);

// "Resilience Test" title (naming a held feature) and the axis labels.
void title_and_labels(const vt::Call &c, py::handle feature_name, const char *score);

// The score-per-ratio curve of one model, drawn and shown.
void draw_single_model_curve(const vt::Call &c, py::handle self, py::handle figsize);

// What the show of a sweep draws: its ratios and its scores per ratio, and
// for a dict of models the models and the score name of the last one, with
// a new figure of `figsize` opened.  A single model's curve is drawn and
// shown at once (`drawn`).
struct SweepChart {
    bool drawn = false;
    py::object index, scores;
    py::dict models;
    const char *score = nullptr;
};
SweepChart open_sweep_chart(const vt::Call &c, py::handle self, const char *method, py::handle figsize);

// Tightens the layout of the current figure and shows it.
void show_figure(const vt::Call &c);

// a == b as Python evaluates it (element by element for arrays).
py::object elementwise_eq(py::handle a, py::handle b);
// The name of the object's type.
std::string type_name(py::handle obj);

// The text Python's str gives for `obj`.
std::string text(py::handle obj);

// numpy's round(value, decimals) made through the interpreter, so its type
// and its text are numpy's.
py::object np_round(const vt::Call &c, py::handle value, int decimals);

// Kernel views of a float64 vector and of one column of a float64 matrix.
Column as_column(const vt::F64Array &a);
Column matrix_column(const vt::F64Array &a, std::ptrdiff_t j);

}  // namespace resilience
