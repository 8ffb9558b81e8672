"""Fixtures the workflow's tests share."""

import pytest


@pytest.fixture(scope="module")
def diabetes():
    """scikit-learn's diabetes table, min-max scaled, a fifth for testing."""
    from vantrel.workflow import DataSet

    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data
