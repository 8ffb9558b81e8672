import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from vantrel.workflow import DataSet, ModelPipeline


class _Failing(LinearRegression):
    def fit(self, X, y):
        raise RuntimeError("no fit today")


def _prepared():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(60, 3)), columns=["a", "b", "y"])
    data = DataSet(frame)
    data.data_prepare([], "y", "Regression")
    data.prepare_splits(0.25, 5, 0)
    return data


def test_fit_records_the_split_and_feature_names():
    data = _prepared()
    pipe = ModelPipeline(LinearRegression(), name="lin").fit(data)
    assert pipe.get_feature_names() == ["a", "b"]
    np.testing.assert_array_equal(pipe.te_idx, data.test_idx)
    np.testing.assert_allclose(pipe.predict(data.test_x),
                               LinearRegression().fit(data.train_x, data.train_y).predict(data.test_x))


def test_failed_fit_leaves_the_pipeline_unfitted():
    data = _prepared()
    pipe = ModelPipeline(_Failing(), name="bad")
    with pytest.raises(RuntimeError, match="no fit today"):
        pipe.fit(data)
    assert pipe.te_idx is None and pipe.tr_idx is None
    with pytest.raises(AttributeError, match="not fitted"):
        pipe.get_feature_names()
