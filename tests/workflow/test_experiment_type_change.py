"""A feature type changed after the data were prepared: the models, the
training page and the analyses go on reading the prepared values by the
types they were prepared with until the data are prepared again."""

import numpy as np
import pandas as pd
import pytest

import vantrel.dashboard.checkboard as checkboard
from vantrel.workflow import DataSet, Experiment


def cars(n=200):
    rng = np.random.default_rng(0)
    cylinders = rng.choice([3, 4, 5, 6, 8], n)
    displacement = cylinders * 40 + rng.normal(0, 20, n)
    mpg = 45 - 0.05 * displacement - 0.8 * cylinders + rng.normal(0, 2, n)
    return pd.DataFrame({"Cylinders": cylinders, "Displacement": displacement, "Miles_per_Gallon": mpg})


def changed_after_preparing(prepared, now):
    """An experiment on the cars, "Cylinders" prepared as ``prepared`` and
    typed ``now`` afterwards (as the summary panel's OK types it)."""
    data = DataSet(cars())
    data.set_meta_info("Cylinders", prepared)
    data.data_prepare(target_feature="Miles_per_Gallon")
    data.preprocessing("minmax")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    data.set_meta_info("Cylinders", now)
    return exp


CHANGES = [("numerical", "categorical"), ("categorical", "numerical")]


@pytest.mark.parametrize("prepared, now", CHANGES)
def test_the_training_pages_models_and_their_interpretation_read_the_prepared_types(prepared, now):
    exp = changed_after_preparing(prepared, now)
    entries = exp.model_prepare()
    ebm = entries["ebm"]["pipeline"].estimator
    gaminet = entries["gaminet"]["pipeline"].estimator
    assert list(ebm.feature_types) == ["nominal" if prepared == "categorical" else "continuous", "continuous"]
    assert gaminet.categorical_features == (["Cylinders"] if prepared == "categorical" else [])
    ebm.set_params(outer_bags=2, interactions=0).fit(exp.data.train_x, exp.data.train_y)
    exp.register_model(ebm, name="EBM")
    effect = exp.interpret_single("EBM").main_effect_["Cylinders"]
    if prepared == "categorical":
        assert effect["type"] == "categorical" and effect["input_labels"] == ["3", "4", "5", "6", "8"]
    else:
        # scaled numbers are never labelled as levels
        assert effect["type"] == "continuous" and not effect.get("input_labels")


@pytest.mark.parametrize("prepared, now", CHANGES)
def test_monotone_features_are_checked_by_the_prepared_types(prepared, now):
    exp = changed_after_preparing(prepared, now)
    if prepared == "categorical":
        with pytest.raises(ValueError, match=r"categorical features cannot be monotone: \['Cylinders'\]"):
            exp.model_config_setting(gami_mono_inc=["Cylinders"])
    else:
        assert exp.model_config_setting(gami_mono_inc=["Cylinders"])["gaminet"]["mono_increasing_list"] == [
            "Cylinders"]


@pytest.mark.parametrize("prepared, now", CHANGES)
def test_the_robustness_list_holds_the_features_prepared_as_numbers(prepared, now, monkeypatch):
    import IPython.display
    from sklearn.linear_model import Ridge

    boards = []

    class Recorded(checkboard.Checkboard):
        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            boards.append(kwargs)

    monkeypatch.setattr(checkboard, "Checkboard", Recorded)
    monkeypatch.setattr(IPython.display, "display", lambda *a, **k: None)
    exp = changed_after_preparing(prepared, now)
    exp.register_model(Ridge().fit(exp.data.train_x, exp.data.train_y), name="ridge")
    exp.model_diagnose("ridge")
    assert boards[0]["numer_feature_lis"] == (["Displacement"] if prepared == "categorical"
                                              else ["Cylinders", "Displacement"])
