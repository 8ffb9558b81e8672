"""Diagnostics of registered models through the engines.

Every analysis runs on the split the model was registered with: the engines
are fitted on the pipeline's training rows and assess its test rows.  The
accuracy, residual and robustness results are small classes of this module;
weak spots, overfit and underfit regions, resilience and reliability are the
engines of :mod:`vantrel.diagnoser`, called as they are.
"""

import html
import numbers
import warnings
from contextlib import contextmanager

import numpy as np
from sklearn import metrics
from sklearn.base import is_regressor
from sklearn.exceptions import UndefinedMetricWarning

from vantrel._charts import chart, chart_text, chart_texts
from vantrel._process_settings import capped_cpu_count, native_threads
from vantrel.workflow.stacking import most_rows_of, stacked_predictions

WEAKSPOT_METHODS = ("histogram", "hdr", "tree", "xgb")
GAP_METHODS = ("histogram", "tree")
# Noise levels of a robustness result: 0 to ten times the step.
ROBUST_LEVELS = 11
# Repeats per noise level, each with its own seed.
ROBUST_REPEATS = 5
# Training rows a regressor's reliability test needs: a tenth (at least
# one) becomes the calibration rows, and LightGBM fits the quantile models
# on no fewer than two.
RELIABILITY_MIN_TRAIN_ROWS = 3
NO_FEATURE_TO_PERTURB = ("There is no numerical feature to perturb: noise is added to numerical features "
                         "only, so every noise level scores the test rows as they are.")
# Thread count for the boosted-tree libraries inside the engines: their
# default pools stall on a machine whose cores are all busy.
ENGINE_THREADS = 2


@contextmanager
def engine_threads():
    """Run the engines' native thread pools (OpenMP, BLAS) on a few threads.

    LightGBM sets its own OpenMP thread count on every fit, from the core
    count that joblib reports, so that count is capped as well. Both are
    the process's: engines run in several threads at once leave them as
    the first one in found them."""
    with capped_cpu_count(ENGINE_THREADS), native_threads(ENGINE_THREADS):
        yield


class _ModelData:
    """The arrays of one registered model: its estimator, features and split."""

    def __init__(self, experiment, name):
        pipeline = experiment.get_pipeline(name)
        data = experiment.data
        self.name = name
        self.pipeline = pipeline
        # what the analyses and engines call, with arrays of the features
        self.estimator = pipeline.array_estimator
        self.feature_names = list(pipeline.feature_names or data.feature_names)
        self.regression = bool(is_regressor(self.estimator))
        self.train_x, self.train_y = pipeline.train_data(data)
        self.test_x, self.test_y = pipeline.test_data(data)
        self.handed_rows = experiment._handed_rows()

    def column(self, feature, argument):
        if not isinstance(feature, str) or feature not in self.feature_names:
            raise ValueError("%s: %r is not a feature of model %r; its features are %s"
                             % (argument, feature, self.name, self.feature_names))
        return self.feature_names.index(feature)

    def require_proba(self, what):
        if self.regression:
            return
        if not hasattr(self.estimator, "predict_proba"):
            raise ValueError("%s needs class probabilities, but model %r (%s) has no predict_proba"
                             % (what, self.name, type(self.pipeline.estimator).__name__))

    def require_two_test_classes(self, what):
        if self.regression:
            return
        classes = np.unique(self.test_y)
        if classes.size < 2:
            raise ValueError("%s needs two classes in the test split, but the test split of model %r "
                             "holds the class %s only" % (what, self.name, classes.tolist()))

    def require_binary(self, what):
        if self.regression:
            return
        # The model's own classes count: a three-class model's second
        # probability column is not the positive class of a two-class task.
        classes = getattr(self.estimator, "classes_", None)
        if classes is None:
            classes = np.unique(np.concatenate([np.unique(self.train_y), np.unique(self.test_y)]))
        classes = np.asarray(classes)
        if classes.size != 2:
            raise ValueError("%s of a classifier needs two classes, model %r has %d: %s"
                             % (what, self.name, classes.size, classes.tolist()))

    def classes(self):
        """The model's classes, in the column order of its probabilities."""
        return list(getattr(self.estimator, "classes_", np.unique(self.train_y)))

    def positive_proba(self, x):
        """Probability of the second class (the positive one of a binary task)."""
        return np.asarray(self.estimator.predict_proba(x))[:, 1]


def _auc(y, proba, classes):
    """ROC AUC of class probabilities: the second column for two classes,
    one-vs-rest over all columns otherwise. NaN, with a warning, where the
    rows lack one of the model's classes: that class's AUC, and so their
    mean, is undefined (scikit-learn's releases differ there: NaN or an
    error)."""
    classes = np.asarray(classes)
    labels = np.unique(y)
    missing = classes[~np.isin(classes, labels)]
    if missing.size and np.isin(labels, classes).all():
        warnings.warn(UndefinedMetricWarning(
            "ROC AUC is undefined: the rows scored hold no row of class %s of the model's classes %s"
            % (", ".join(map(str, missing.tolist())), classes.tolist())), stacklevel=2)
        return np.nan
    if proba.shape[1] == 2:
        return metrics.roc_auc_score(y, proba[:, 1])
    return metrics.roc_auc_score(y, proba, multi_class="ovr", labels=classes)


def _one_class_note(ratios):
    """What a resilience curve leaves out: the worst-sample ratios whose worst
    rows hold one class only, where AUC is undefined."""
    texts = [str(float(r)) for r in ratios]
    listed = texts[0] if len(texts) == 1 else ", ".join(texts[:-1]) + " and " + texts[-1]
    return ("At the worst sample ratio%s %s the worst rows hold one class only: their AUC is undefined, "
            "so the curve has no point there." % ("" if len(texts) == 1 else "s", listed))


def _undefined_ratios(resilience):
    """The ratios of a fitted one-model resilience sweep that have no score."""
    return [r for r, v in zip(resilience.res_index, resilience.res_list) if np.isnan(v)]


def _f1(y, pred, classes):
    """F1 of the positive (second) class, as the leaderboard's "F1" scores a
    two-class task; the macro average only for a model of more classes."""
    if len(classes) == 2:
        return metrics.f1_score(y, pred, pos_label=classes[1])
    return metrics.f1_score(y, pred, average="macro", labels=classes)


def _score_rows(md, x, y):
    """The metric names of the model's task and their values on (x, y)."""
    est = md.estimator
    if md.regression:
        pred = np.asarray(est.predict(x)).ravel()
        return [("MSE", metrics.mean_squared_error(y, pred)),
                ("MAE", metrics.mean_absolute_error(y, pred)),
                ("R2", metrics.r2_score(y, pred))]
    pred = np.asarray(est.predict(x)).ravel()
    proba = np.asarray(est.predict_proba(x))
    classes = md.classes()
    return [("ACC", metrics.accuracy_score(y, pred)),
            ("AUC", _auc(y, proba, classes)),
            ("F1", _f1(y, pred, classes)),
            ("LogLoss", metrics.log_loss(y, proba, labels=classes))]


class AccuracyResult:
    """Performance of one registered model on its training and test rows.

    ``get_scoring`` fills ``scoring`` (one row per split: its label, then one
    value per metric), ``get_metric`` fills ``metrics_list`` (the metric
    names) and ``show`` draws the prediction charts of the test rows.
    """

    def __init__(self, model_data):
        self._md = model_data
        self.scoring = None
        self.metrics_list = None

    def get_scoring(self):
        md = self._md
        train = _score_rows(md, md.train_x, md.train_y)
        test = _score_rows(md, md.test_x, md.test_y)
        self._names = [k for k, _ in test]
        self.scoring = [["Train"] + [round(float(v), 6) for _, v in train],
                        ["Test"] + [round(float(v), 6) for _, v in test]]
        return self.scoring

    def get_metric(self):
        if self.scoring is None:
            self.get_scoring()
        self.metrics_list = list(self._names)
        return self.metrics_list

    @chart
    def show(self, figsize=(12, 5)):
        import matplotlib.pyplot as plt

        md = self._md
        fig, (ax1, ax2) = plt.subplots(1, 2, figsize=figsize)
        if md.regression:
            for ax, x, y, label in ((ax1, md.train_x, md.train_y, "Train"),
                                    (ax2, md.test_x, md.test_y, "Test")):
                pred = np.asarray(md.estimator.predict(x)).ravel()
                ax.scatter(y, pred, s=8, alpha=0.6)
                lo, hi = float(min(y.min(), pred.min())), float(max(y.max(), pred.max()))
                ax.plot([lo, hi], [lo, hi], color="red", linestyle="--")
                ax.set_title("Predicted vs Actual (%s)" % label, fontsize=15)
                ax.set_xlabel("Actual", fontsize=12)
                ax.set_ylabel("Predicted", fontsize=12)
        else:
            est = md.estimator
            proba = np.asarray(est.predict_proba(md.test_x))
            classes = md.classes()
            for k, cls in enumerate(classes):
                if proba.shape[1] == 2 and k == 0:
                    continue
                fpr, tpr, _ = metrics.roc_curve(md.test_y == cls, proba[:, k])
                ax1.plot(fpr, tpr, label=chart_text(cls))
            ax1.plot([0, 1], [0, 1], color="grey", linestyle="--")
            ax1.set_title("ROC Curve (Test)", fontsize=15)
            ax1.set_xlabel("False Positive Rate", fontsize=12)
            ax1.set_ylabel("True Positive Rate", fontsize=12)
            ax1.legend(title="Class")
            cm = metrics.confusion_matrix(md.test_y, np.asarray(est.predict(md.test_x)).ravel(),
                                          labels=classes)
            ax2.imshow(cm, cmap="Blues")
            for (i, j), v in np.ndenumerate(cm):
                ax2.text(j, i, str(v), ha="center", va="center")
            ax2.set_xticks(range(len(classes)))
            ax2.set_xticklabels(chart_texts(classes))
            ax2.set_yticks(range(len(classes)))
            ax2.set_yticklabels(chart_texts(classes))
            ax2.set_title("Confusion Matrix (Test)", fontsize=15)
            ax2.set_xlabel("Predicted", fontsize=12)
            ax2.set_ylabel("True", fontsize=12)
        fig.tight_layout()
        plt.show()


class ResidualData(dict):
    """Residuals of the test rows against one feature: keys "x" (the
    feature's values), "residual" (one residual per row) and "response"
    (the true response of each row), all in the same row order.

    For a regressor "response" is the target. For a classifier the
    residual is the 0/1 indicator of the second class minus its predicted
    probability, and "response" is that indicator: the residual's sign does
    not tell the class, since a row of the first class predicted with
    probability exactly 0 has residual 0."""


class RobustnessResult:
    """Scores of a model on test rows whose chosen features carry Gaussian
    noise of growing standard deviation (``noise_levels``: 0, step, 2 step,
    ...), each level repeated on ``ROBUST_REPEATS`` seeded draws."""

    def __init__(self, model_data, feature_list, step, truncated_columns_dict=None):
        self._md = model_data
        self.feature_list = list(feature_list)
        self.step = float(step)
        self._columns = [model_data.column(f, "feature_list") for f in self.feature_list]
        self._tcd = truncated_columns_dict
        self.noise_levels = [float(np.round(self.step * i, 5)) for i in range(ROBUST_LEVELS)]
        md = model_data
        self.score_name = "MSE" if md.regression else ("AUC" if hasattr(md.estimator, "predict_proba")
                                                       else "ACC")
        # Level 0 adds no noise: its repeats score the test rows as they are,
        # as does every level when there is nothing to perturb.
        self.scores = np.full((ROBUST_LEVELS, ROBUST_REPEATS), self._score(self.noisy_test_x(0.0)))
        draws = [(i, seed) for i, level in enumerate(self.noise_levels) if level > 0 and self._columns
                 for seed in range(ROBUST_REPEATS)]
        for (i, seed), score in zip(draws, self._scores_of(draws)):
            self.scores[i, seed] = score

    def _scores_of(self, draws):
        """The score of the noisy copy of each (level position, seed) of
        ``draws``, the copies predicted many at a time where the model pays
        for each call (see :func:`stacked_predictions`)."""
        def add_noise(rows, draw):
            rows[...] = self.noisy_test_x(self.noise_levels[draw[0]], draw[1])

        x = np.asarray(self._md.test_x, dtype=float)
        estimator = self._md.estimator
        predict = estimator.predict_proba if self.score_name == "AUC" else estimator.predict
        most_rows = most_rows_of(estimator, self._md.handed_rows)
        for predicted in stacked_predictions(predict, x, draws, add_noise, most_rows=most_rows):
            yield self._score_predicted(predicted)

    def noisy_test_x(self, level, seed=0):
        """A copy of the test features, the chosen columns with noise added."""
        x = np.array(self._md.test_x, dtype=float, copy=True)
        if level > 0 and self._columns:
            rng = np.random.RandomState(seed)
            x[:, self._columns] += rng.normal(0.0, level, size=(x.shape[0], len(self._columns)))
        return x

    def _score(self, x):
        return self._score_predicted(self._predict(x))

    def _predict(self, x):
        if self.score_name == "AUC":
            return np.asarray(self._md.estimator.predict_proba(x))
        return np.asarray(self._md.estimator.predict(x))

    def _score_predicted(self, predicted):
        md = self._md
        if md.regression:
            return metrics.mean_squared_error(md.test_y, predicted.ravel())
        if self.score_name == "AUC":
            return _auc(md.test_y, predicted, md.classes())
        return metrics.accuracy_score(md.test_y, predicted.ravel())

    def _what(self):
        if len(self.feature_list) == 1:
            return self.feature_list[0]
        return "%d Features" % len(self.feature_list)

    def _say_nothing_to_perturb(self):
        """Show, in place of a chart, that no feature takes noise: a chart of
        unchanged scores would read as a model that noise cannot move."""
        from IPython.display import HTML, display

        display(HTML("<p class='notification info'>%s</p>" % html.escape(NO_FEATURE_TO_PERTURB)))

    @chart
    def plot_robust(self, figsize=(8, 6)):
        import matplotlib.pyplot as plt

        if not self.feature_list:
            self._say_nothing_to_perturb()
            return
        mean = self.scores.mean(axis=1)
        plt.figure(figsize=figsize)
        plt.boxplot(self.scores.T, positions=range(len(self.noise_levels)))
        plt.plot(range(len(self.noise_levels)), mean, color="red", marker="o")
        plt.xticks(range(len(self.noise_levels)), [str(v) for v in self.noise_levels], rotation=45)
        plt.title("Robustness Test: Noise on %s" % chart_text(self._what()), fontsize=15)
        plt.xlabel("Noise Level (Std)", fontsize=12)
        plt.ylabel(self.score_name, fontsize=12)
        plt.tight_layout()
        plt.show()

    @chart
    def plot_resilience(self, std_=0.0, figsize=(8, 6)):
        """The resilience curve of the model on the test rows under noise of
        standard deviation ``std_`` (seed 0)."""
        from vantrel.diagnoser.resilience import Resilience
        import matplotlib.pyplot as plt

        level = float(std_)
        if not np.isfinite(level) or level < 0:
            raise ValueError("std_ must be a non-negative number, got %r" % (std_,))
        if level > 0 and not self.feature_list:
            self._say_nothing_to_perturb()
            return
        md = self._md
        md.require_proba("The resilience test")
        md.require_two_test_classes("The resilience test")
        res = Resilience(estimator=md.estimator, feature_names=list(md.feature_names),
                         truncated_columns_dict=self._tcd)
        with engine_threads():
            res.fit(self.noisy_test_x(level, 0), md.test_y)
        plt.figure(figsize=figsize)
        plt.plot(list(res.res_index), list(res.res_list), marker="o")
        plt.axhline(res.none_performance, color="red", linestyle="--")
        plt.title("Resilience under Noise Std %s" % level, fontsize=15)
        plt.xlabel("Worst Sample Ratio", fontsize=12)
        plt.ylabel("MSE" if md.regression else "AUC", fontsize=12)
        plt.tight_layout()
        plt.show()
        undefined = _undefined_ratios(res)
        if undefined:
            from IPython.display import HTML, display

            display(HTML("<p class='notification info'>%s</p>" % html.escape(_one_class_note(undefined))))


class DiagnosticsSteps:
    """Steps of :class:`Experiment`: Diagnostics of registered models through the engines."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""

    def _model_data(self, name):
        return _ModelData(self, name)

    # ---- performance ---------------------------------------------------
    def get_accuracy(self, model_name):
        """The :class:`AccuracyResult` of registered model ``model_name``."""
        md = self._model_data(model_name)
        md.require_proba("The accuracy table (AUC, LogLoss)")
        md.require_two_test_classes("The accuracy table (AUC)")
        return AccuracyResult(md)

    def get_residual(self, feature, model_name):
        """:class:`ResidualData` of registered model ``model_name`` against
        ``feature`` on its test rows."""
        md = self._model_data(model_name)
        j = md.column(feature, "feature")
        x = np.asarray(md.test_x[:, j], dtype=float)
        if md.regression:
            response = np.asarray(md.test_y, dtype=float)
            residual = response - np.asarray(md.estimator.predict(md.test_x), dtype=float).ravel()
        else:
            md.require_proba("The residual chart")
            md.require_binary("The residual chart")
            positive = md.estimator.classes_[1]
            response = (np.asarray(md.test_y) == positive).astype(float)
            residual = response - md.positive_proba(md.test_x)
        return ResidualData(x=x, residual=residual, response=response)

    # ---- regions -------------------------------------------------------
    def _region_engine(self, engine_cls, methods, model_name, fidx1, fidx2, method,
                       threshold_ratio, min_support, **settings):
        md = self._model_data(model_name)
        md.column(fidx1, "fidx1")
        if fidx2 is not None:
            md.column(fidx2, "fidx2")
        if method not in methods:
            raise ValueError("method must be one of %s, got %r" % (list(methods), method))
        engine = engine_cls(md.estimator, feature_names=list(md.feature_names),
                            threshold_ratio=threshold_ratio, method=method,
                            min_support=min_support, **settings)
        with engine_threads():
            engine.fit(md.train_x, md.train_y, md.test_x, md.test_y)
            engine.show(feature_name0=fidx1, feature_name1=fidx2)
        return engine

    def frailscan(self, model_name, fidx1=None, fidx2=None, method="tree", threshold_ratio=1.2,
                  min_support=20):
        """Weak regions of registered model ``model_name`` over feature
        ``fidx1`` (and ``fidx2``), found by :class:`WeakSpot` with ``method``
        ("histogram", "hdr", "tree" or "xgb"); draws and prints the result and
        returns the fitted :class:`WeakSpot`."""
        from vantrel.diagnoser.frailscan import WeakSpot

        return self._region_engine(WeakSpot, WEAKSPOT_METHODS, model_name, fidx1, fidx2, method,
                                   threshold_ratio, min_support)

    def overfitting_detection(self, model_name, fidx1=None, fidx2=None, method="tree",
                              threshold_ratio=1.2, min_support=20):
        """Overfit regions of registered model ``model_name`` (:class:`OverFit`,
        method "histogram" or "tree"); draws the result and returns the engine."""
        from vantrel.diagnoser.gapprobe import OverFit

        return self._region_engine(OverFit, GAP_METHODS, model_name, fidx1, fidx2, method,
                                   threshold_ratio, min_support)

    def underfitting_detection(self, model_name, fidx1=None, fidx2=None, method="tree",
                               threshold_ratio=1.2, min_support=20):
        """Underfit regions of registered model ``model_name`` (:class:`UnderFit`,
        method "histogram" or "tree"); draws the result and returns the engine."""
        from vantrel.diagnoser.gapprobe import UnderFit

        return self._region_engine(UnderFit, GAP_METHODS, model_name, fidx1, fidx2, method,
                                   threshold_ratio, min_support)

    # ---- resilience, reliability, robustness ---------------------------
    def get_resilience(self, model_name, feature=None):
        """A fitted :class:`Resilience` of registered model ``model_name`` on
        its test rows, the worst rows chosen with ``feature`` held (or over
        all rows when ``feature`` is None)."""
        from vantrel.diagnoser.resilience import Resilience

        md = self._model_data(model_name)
        if feature is not None:
            md.column(feature, "feature")
        md.require_proba("The resilience test")
        md.require_two_test_classes("The resilience test")
        res = Resilience(estimator=md.estimator, feature_names=list(md.feature_names),
                         truncated_columns_dict=self._display_names(md))
        with engine_threads():
            res.fit(md.test_x, md.test_y, feature_name=feature)
        return res

    def _display_names(self, md):
        short = self.data.truncated_columns_dict[10]
        return {f: short.get(f, f) for f in md.feature_names}

    def get_reliability(self, model_name, alpha=0.1, depth=7):
        """A fitted :class:`Reliability` (conformal prediction at miscoverage
        ``alpha``; quantile models of depth ``depth`` for a regressor)."""
        from vantrel.diagnoser.trustband import Reliability

        md = self._model_data(model_name)
        if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real):
            raise ValueError("alpha must be a number strictly between 0 and 1 (coverage 1 - alpha), got %r"
                             % (alpha,))
        a = float(alpha)
        if not 0 < a < 1:
            raise ValueError("alpha must lie strictly between 0 and 1 (coverage 1 - alpha), got %r"
                             % (alpha,))
        if isinstance(depth, bool) or not isinstance(depth, numbers.Real) or int(depth) != depth \
                or int(depth) < 1:
            raise ValueError("depth must be a positive whole number, got %r" % (depth,))
        md.require_proba("The reliability test")
        md.require_two_test_classes("The reliability test")
        n_train = len(md.train_y)
        if md.regression and n_train < RELIABILITY_MIN_TRAIN_ROWS:
            raise ValueError("The reliability test of a regressor needs at least %d training rows: it holds a "
                             "tenth of them (at least one) out for calibration and fits its quantile models "
                             "on the rest (at least two), but the training split of model %r holds %d. Use "
                             "more data or a smaller test ratio."
                             % (RELIABILITY_MIN_TRAIN_ROWS, md.name, n_train))
        rel = Reliability(md.estimator, alpha=a, depth=int(depth), feature_names=list(md.feature_names))
        with engine_threads():
            rel.fit(md.train_x, md.train_y, md.test_x, md.test_y)
        return rel

    def get_robust(self, model_name, feature_list, step):
        """A :class:`RobustnessResult`: scores of registered model
        ``model_name`` with Gaussian noise on the features of
        ``feature_list``, levels 0, ``step``, 2 ``step``, ..."""
        md = self._model_data(model_name)
        if isinstance(feature_list, str) or not hasattr(feature_list, "__iter__"):
            raise ValueError("feature_list must be a list of feature names, got %r" % (feature_list,))
        feature_list = list(feature_list)
        unknown = [f for f in feature_list if f not in md.feature_names]
        if unknown:
            raise ValueError("feature_list: %s not features of model %r; its features are %s"
                             % (unknown, model_name, md.feature_names))
        # Noise on level codes would score levels between and beyond the
        # real ones, which no row can hold. The codes are those of the
        # preparation: a type changed since takes effect at the next one.
        prepared = dict(zip(self.data.feature_names, self.data.feature_types))
        categorical = [f for f in feature_list if prepared.get(f) == "categorical"]
        if categorical:
            raise ValueError("feature_list: %s are categorical features of model %r; the robustness test adds "
                             "Gaussian noise to numerical features only" % (categorical, model_name))
        s = float(step)
        if not np.isfinite(s) or s < 0:
            raise ValueError("step must be a non-negative number, got %r" % (step,))
        if hasattr(md.estimator, "predict_proba"):
            md.require_two_test_classes("The robustness test (AUC)")
        return RobustnessResult(md, feature_list, s, self._display_names(md))

    # ---- the dashboard -------------------------------------------------
    def model_diagnose(self, model_name):
        """Display the diagnostics dashboard of registered model ``model_name``."""
        from IPython.display import display

        from vantrel.dashboard.checkboard import Checkboard

        md = self._model_data(model_name)
        prepared = dict(zip(self.data.feature_names, self.data.feature_types))
        numeric = [f for f in md.feature_names if prepared.get(f) == "numerical"]
        board = Checkboard(experiment=self, reg_model_name=model_name, feature_lis=list(md.feature_names),
                           numer_feature_lis=numeric, task_type=self.data.task_type or "Regression",
                           platform=self.platform)
        display(board.diagnose_all_panel())
