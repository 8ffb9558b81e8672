"""The modelling workflow behind the dashboards: a data set, model pipelines
and the experiment object that ties them together.

One module per concern:

- ``dataset``: :class:`DataSet`, the table, its feature types, preparation,
  scaling and splits;
- ``pipeline``: :class:`ModelPipeline`, one estimator fitted on a data set's
  training split;
- ``experiment``: :class:`Experiment`, built from the steps in ``data_steps``
  (data summary and exploration), ``training`` (model families, training,
  tuning, registration), ``explanation``, ``interpretation`` and
  ``diagnostics``.
"""

from .dataset import DataSet
from .pipeline import ModelPipeline
from .experiment import Experiment

__all__ = ["DataSet", "ModelPipeline", "Experiment"]
