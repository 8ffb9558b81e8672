"""The experiment object: owns a data set and the model registries, and
builds each dashboard on them.

Each concern lives in its own module as a mixin of steps; this module only
assembles them and holds what every concern shares (the data set, the
registries and model registration)."""

from collections import OrderedDict

import numpy as np
from sklearn.base import is_classifier, is_regressor
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted

from .data_steps import DataSteps
from .diagnostics import DiagnosticsSteps
from .explanation import ExplanationSteps
from .fit_signs import warn_if_fitted_before_scaling, warn_if_levels_read_as_numbers
from .interpretation import InterpretationSteps
from .pipeline import ModelPipeline, lightgbm_names as _lightgbm_names, taking_arrays
from .training import TrainingSteps


def _placeholder_names(count):
    """The names libraries give the columns of data that came without names:
    positional, so they claim nothing about what the columns hold."""
    return (
        ["feature_%04d" % i for i in range(count)],  # interpret-core's EBM fitted on an array
        ["Column_%d" % i for i in range(count)],  # LightGBM fitted on an array
        [str(i) for i in range(count)],  # a frame built from an array, its columns numbered by pandas
    )


def _names_stand_for(names, features, columns):
    """Whether feature names reported by a fitted model stand for the
    prepared features, in their order: the very names, the names as a
    library rewrote them, or positional names a library made up. Positional
    names that are all names of the data set's own columns (the numbers of a
    data set built from ``pd.DataFrame(array)``) name those columns, not
    positions: a model fitted on ``df[[0, 1, 2]]`` of such a frame reports the
    same names as one fitted on the first three prepared features, and only
    the first may have read the target or an excluded column."""
    if names == features or names == _lightgbm_names(features):
        return True
    return names in _placeholder_names(len(features)) and not _own_columns(names, columns)


def _own_columns(names, columns):
    """Whether every reported name (as text) is the name of a column of the
    data set; the data set names its columns by the text of their labels,
    so the labels 0, numpy's int64(0) and "0" all name the column "0"."""
    own = set(columns)
    return all(name in own for name in names)


class Experiment(DataSteps, TrainingSteps, ExplanationSteps, InterpretationSteps, DiagnosticsSteps):
    """A modelling experiment on one :class:`DataSet`.

    Parameters
    ----------
    data : DataSet
        The data set; prepare and split it (``data.data_prepare``,
        ``data.prepare_splits``) before training models.
    platform : str
        The notebook front end, "jupyter" or "colab".
    """

    def __init__(self, data, platform="jupyter"):
        from .dataset import DataSet

        if not isinstance(data, DataSet):
            raise TypeError("data must be a DataSet, got %s" % type(data).__name__)
        self.data = data
        self.platform = platform
        self.custom_model_dict = OrderedDict()
        self.model_dict = OrderedDict()
        self.registered_pipeline = OrderedDict()
        self.res_inter = {}
        for base in type(self).__mro__[1:]:
            init = base.__dict__.get("_init_steps")
            if init is not None:
                init(self)

    # ---- registration shared by every concern ---------------------------
    def register_model(self, pipeline, name=None, _mlflow=False, replace=False):
        """Register a fitted :class:`ModelPipeline` (or a fitted estimator)
        under ``name``; the dashboards address it by that name.

        The model must be one every analysis can read on the data set as it
        is prepared now: a fitted scikit-learn estimator of the prepared task
        (a regressor for "Regression", a classifier of the data set's two
        classes for "Classification"), fitted on the prepared features, as
        an array or as a frame of them: their number and, when the model kept
        names, those names in order. Names a library made up for an unnamed
        array (LightGBM's ``Column_0``, the EBM's ``feature_0000``) or
        rewrote (LightGBM writes a blank as ``_``) stand for the prepared
        features too, unless they are names of the data set's own columns
        (the ``0``, ``1``, ... of a data set built from
        ``pd.DataFrame(array)``): those stand for the columns so named. Fit the model on the current training rows
        (``data.train_x``, ``data.train_y``): an estimator carries no record
        of the rows it saw, so one fitted before the data was scaled or split
        again cannot be told apart and would be scored on rows it does not
        read as it learnt them. A pipeline that was fitted on an earlier
        preparation of the data is refused; an unfitted pipeline is fitted,
        as a copy, on the training rows.

        A name already taken by another pipeline is refused unless
        ``replace=True``: registering must not silently drop a model. A model
        left over from an earlier preparation, which no analysis can read any
        more, may be replaced without it. Registering the very same pipeline
        again under its name is a no-op. How many copies of rows its analyses
        predict in one call follows what the model is, read at each analysis
        (:mod:`vantrel.workflow.row_memory`).

        Two signs of a model that reads the prepared features otherwise than
        they are meant are warned about, naming the model: a model brought
        fitted that scores its training rows clearly better as they were
        before scaling than as prepared (most likely fitted on the unscaled
        columns), and an EBM that reads a categorical feature of more than
        two levels as continuous (see :mod:`.fit_signs`)."""
        if _mlflow:
            raise ValueError("Registering to MLflow is not available: no tracking server is configured.")
        if name is None:
            name = pipeline.name if isinstance(pipeline, ModelPipeline) else "model"
        if not isinstance(name, str) or not name:
            raise ValueError("name must be a non-empty string, got %r" % (name,))
        estimator = pipeline.estimator if isinstance(pipeline, ModelPipeline) else pipeline
        self._check_model_task(name, estimator)
        if not isinstance(pipeline, ModelPipeline):
            pipeline = ModelPipeline(pipeline, name=name, prefitted=True)
        elif pipeline.te_idx is not None and not pipeline.fitted_on(self.data):
            raise ValueError("model %r cannot be registered: it was fitted on another preparation of the "
                             "data (features, scaling or train/test split have changed since); fit it again "
                             "on the current training rows" % (name,))
        taken = self.registered_pipeline.get(name)
        if taken is not None and taken is not pipeline and not replace and taken.fitted_on(self.data):
            raise ValueError("a model is already registered as %r; choose another name or pass replace=True"
                             % (name,))
        if pipeline.te_idx is None:
            # fit a copy: a fit that fails must leave the caller's pipeline untouched
            pipeline = ModelPipeline(pipeline.estimator, name=name, prefitted=pipeline.prefitted).fit(self.data)
        self._check_model_fit(name, pipeline.estimator)
        if pipeline.prefitted:
            # a model fitted here learnt on the prepared rows; one brought
            # fitted may have learnt on anything of the same shape
            warn_if_fitted_before_scaling(name, pipeline.estimator, self.data)
        warn_if_levels_read_as_numbers(name, pipeline.estimator, self.data)
        pipeline.name = name
        if taken is not None and taken is not pipeline:
            # the interpretation prepared for the replaced model no longer holds
            self.res_inter.pop(name, None)
        self.registered_pipeline[name] = pipeline
        return pipeline

    def _check_model_task(self, name, estimator):
        """Refuse an estimator of the other task than the one the data set is
        prepared for: every score, chart and explanation would treat its
        output as the wrong kind of prediction."""
        kind = type(estimator).__name__
        try:
            regressor, classifier = is_regressor(estimator), is_classifier(estimator)
        except AttributeError:
            raise TypeError("model %r (%s) cannot be registered: it is not a scikit-learn estimator, so it "
                            "cannot tell whether it is a regressor or a classifier" % (name, kind)) from None
        task = self.data.task_type
        if task == "Regression" and not regressor:
            raise ValueError("model %r (%s) cannot be registered: the data set is prepared for regression and "
                             "the model is %s; register a regressor"
                             % (name, kind, "a classifier" if classifier else "not a regressor"))
        if task == "Classification" and not classifier:
            raise ValueError("model %r (%s) cannot be registered: the data set is prepared for classification "
                             "and the model is %s; register a classifier"
                             % (name, kind, "a regressor" if regressor else "not a classifier"))

    def _check_model_fit(self, name, estimator):
        """Refuse an estimator that is not fitted, or fitted on other
        classes or other features than the prepared ones: it would be
        scored on rows and labels it does not read."""
        kind = type(estimator).__name__
        try:
            check_is_fitted(estimator)
        except NotFittedError:
            raise ValueError("model %r (%s) cannot be registered: it is not fitted; fit it on the prepared "
                             "training rows first" % (name, kind)) from None
        except TypeError:
            raise TypeError("model %r (%s) cannot be registered: it is not a scikit-learn estimator (it has "
                            "no fit method)" % (name, kind)) from None
        data = self.data
        classes = getattr(estimator, "classes_", None)
        if data.task_type == "Classification" and classes is not None:
            expected = np.unique(data.y).tolist()
            if np.asarray(classes).tolist() != expected:
                raise ValueError("model %r (%s) cannot be registered: it was fitted on the classes %s, but the "
                                 "prepared target's classes are %s (the labels %s of %r)"
                                 % (name, kind, np.asarray(classes).tolist(), expected, data.class_labels,
                                    data.target_feature))
        features = list(data.feature_names)
        count = getattr(estimator, "n_features_in_", None)
        if count is not None and int(count) != len(features):
            raise ValueError("model %r (%s) cannot be registered: it was fitted on %d features, but the data "
                             "set has %d prepared features: %s" % (name, kind, int(count), len(features), features))
        names = getattr(estimator, "feature_names_in_", None)
        names = None if names is None else [str(f) for f in names]
        if names is not None and not _names_stand_for(names, features, data.columns):
            hint = ""
            if names in _placeholder_names(len(features)):
                # a numbered frame's own names: say why they are not read as positions
                held = ["the target %r" % (data.target_feature,)] if data.target_feature in names else []
                excluded = [n for n in names if n not in features and n != data.target_feature]
                if excluded:
                    held.append("the excluded column%s %s" % ("s" if len(excluded) > 1 else "",
                                                              ", ".join(repr(n) for n in excluded)))
                among = " (%s among them)" % " and ".join(held) if held else ""
                hint = ("; those are names of the data set's own columns and stand for those columns%s: fit the "
                        "model on data.train_x, or on a frame of it whose columns are named by "
                        "data.feature_names" % among)
            raise ValueError("model %r (%s) cannot be registered: it was fitted on the features %s, but the "
                             "prepared features are %s, in this order%s"
                             % (name, kind, names, features, hint))
        self._check_model_reads_features(name, estimator)

    def _check_model_reads_features(self, name, estimator):
        """Refuse a model that cannot predict the prepared features as every
        analysis gives them (an array, or a frame named by them for a model
        fitted on one): it would fail in each of them, far from the cause."""
        data = self.data
        try:
            taking_arrays(estimator, data.feature_names).predict(np.asarray(data.x[:2]))
        except Exception as reason:
            raise ValueError("model %r (%s) cannot be registered: it cannot predict the prepared features, which "
                             "is what every analysis gives it (%s: %s); fit it on data.train_x, or on a frame of "
                             "it whose columns are named by data.feature_names and hold its numbers as they are "
                             "(categorical features as their level codes, not as category columns)"
                             % (name, type(estimator).__name__, type(reason).__name__, reason)) from None

    def get_pipeline(self, name):
        """The registered pipeline ``name``, for an analysis of it: a clear
        error for an unknown name, and for a model registered on another
        preparation of the data, whose recorded rows no longer exist as it
        saw them."""
        try:
            pipeline = self.registered_pipeline[name]
        except KeyError:
            known = list(self.registered_pipeline) or "none"
            raise KeyError("model %r is not registered; registered models: %s" % (name, known)) from None
        if not pipeline.fitted_on(self.data):
            raise ValueError("model %r was registered on another preparation of the data (features, scaling or "
                             "train/test split have changed since); fit it on the current training rows and "
                             "register it again" % (name,))
        return pipeline
