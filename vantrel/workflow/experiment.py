"""The experiment object: owns a data set and the model registries, and
builds each dashboard on them.

Each concern lives in its own module as a mixin of steps; this module only
assembles them and holds what every concern shares (the data set, the
registries and model registration)."""

from collections import OrderedDict

from .data_steps import DataSteps
from .diagnostics import DiagnosticsSteps
from .explanation import ExplanationSteps
from .interpretation import InterpretationSteps
from .pipeline import ModelPipeline
from .training import TrainingSteps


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

        A name already taken by another pipeline is refused unless
        ``replace=True``: registering must not silently drop a model.
        Registering the very same pipeline again under its name is a no-op."""
        if _mlflow:
            raise ValueError("Registering to MLflow is not available: no tracking server is configured.")
        if not isinstance(pipeline, ModelPipeline):
            pipeline = ModelPipeline(pipeline, name=name or "model", prefitted=True).fit(self.data)
        if name is None:
            name = pipeline.name
        if not isinstance(name, str) or not name:
            raise ValueError("name must be a non-empty string, got %r" % (name,))
        taken = self.registered_pipeline.get(name)
        if taken is not None and taken is not pipeline and not replace:
            raise ValueError("a model is already registered as %r; choose another name or pass replace=True"
                             % (name,))
        if pipeline.te_idx is None:
            # fit a copy: a fit that fails must leave the caller's pipeline untouched
            pipeline = ModelPipeline(pipeline.estimator, name=name, prefitted=pipeline.prefitted).fit(self.data)
        pipeline.name = name
        if taken is not None and taken is not pipeline:
            # the interpretation prepared for the replaced model no longer holds
            self.res_inter.pop(name, None)
        self.registered_pipeline[name] = pipeline
        return pipeline

    def get_pipeline(self, name):
        """The registered pipeline ``name``; a clear error for an unknown name."""
        try:
            return self.registered_pipeline[name]
        except KeyError:
            known = list(self.registered_pipeline) or "none"
            raise KeyError("model %r is not registered; registered models: %s" % (name, known)) from None
